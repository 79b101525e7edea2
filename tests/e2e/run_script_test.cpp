// scripts/run.sh as a user runs it: started, stopped with Ctrl-C or SIGTERM, failing to
// listen, asked for help. It runs what the build folder holds (SKIP_BUILD) in a home of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "common/devmongo_fixture.h"
#include "running_service.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A loopback port: taken by this object, or free once it is gone.
class LoopbackPort {
 public:
  LoopbackPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  unsigned short port() const { return port_; }

  static sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }
  // True when nothing listens on `port` (connections waiting to time out do not count).
  static bool isFree(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
  }
  static bool accepts(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// The CPU time that process `pid` and its reaped children used, in seconds.
double cpuSeconds(const std::string& pid) {
  std::string stat = readFile("/proc/" + pid + "/stat");
  size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 2));
  std::string skipped;
  for (int i = 3; i < 14; ++i) fields >> skipped;  // state up to majflt
  long long utime = 0, stime = 0, cutime = 0, cstime = 0;
  fields >> utime >> stime >> cutime >> cstime;
  return static_cast<double>(utime + stime + cutime + cstime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct ScriptOptions {
  std::string script = RUN_SCRIPT;
  // Installs and builds into an empty build folder, where the tests' build is run otherwise.
  bool emptyBuild = false;
  std::vector<std::pair<std::string, std::string>> environment = {};  // set last
  // Programs left out of the PATH, and stand-ins (shell script bodies) for others.
  std::set<std::string> missing = {};
  std::map<std::string, std::string> stubs = {};
};

// A folder of links to every program on this process's PATH but `missing`, and the stubs.
std::string pathWith(const fs::path& folder, const std::set<std::string>& missing,
                     const std::map<std::string, std::string>& stubs) {
  fs::create_directories(folder);
  for (const auto& [name, body] : stubs) {
    std::ofstream(folder / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(folder / name, fs::perms::owner_all);
  }
  std::istringstream path(std::getenv("PATH"));
  for (std::string entry; std::getline(path, entry, ':');) {
    std::error_code error;
    for (const auto& program : fs::directory_iterator(entry, error)) {
      const fs::path link = folder / program.path().filename();
      if (missing.contains(program.path().filename()) || fs::exists(fs::symlink_status(link))) continue;
      fs::create_symlink(program.path(), link, error);
    }
  }
  return folder.string();
}

// One run of the script in a process group of its own, with a fresh home. Every process it
// starts, also one in a session of its own, carries a mark in its environment.
class ScriptRun {
 public:
  explicit ScriptRun(const std::vector<std::string>& args, const ScriptOptions& options = {}) {
    static int counter = 0;
    folder_ = fs::temp_directory_path() / ("run-sh-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    mark_ = "OV_RUN_SH_TEST=" + folder_.string();
    fs::remove_all(folder_);
    fs::create_directories(home());
    fs::create_directories(emptyBuild());
    std::vector<std::string> argv = {"/bin/bash", options.script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::pair<std::string, std::string>> environment = options.environment;
    if (!options.missing.empty() || !options.stubs.empty())
      environment.emplace_back("PATH", pathWith(folder_ / "bin", options.missing, options.stubs));
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      int out = ::open((folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open((folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::setenv("HOME", home().c_str(), 1);
      ::putenv(mark_.data());
      ::setenv("SKIP_BUILD", options.emptyBuild ? "" : "1", 1);
      ::setenv("BUILD_DIR", options.emptyBuild ? emptyBuild().c_str() : BUILD_FOLDER, 1);
      ::unsetenv("DEVMONGO_PORT");
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> raw;
      for (auto& arg : argv) raw.push_back(arg.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);  // also here, so that the group exists whichever runs first
  }

  ~ScriptRun() {
    // Whatever the test saw, nothing of this run outlives it.
    ::kill(-pid_, SIGKILL);
    for (const auto& process : processes()) ::kill(std::stoi(process), SIGKILL);
    if (!status_) ::waitpid(pid_, nullptr, 0);
    for (int i = 0; i < 100 && groupAlive(); ++i) std::this_thread::sleep_for(50ms);
    fs::remove_all(folder_);
  }

  fs::path folder() const { return folder_; }
  fs::path home() const { return folder_ / "home"; }
  fs::path emptyBuild() const { return folder_ / "build"; }
  fs::path appData() const { return home() / "Library" / "Application Support" / "data-vp-v2-ov-development"; }
  std::string err() const { return readFile(folder_ / "stderr"); }
  std::string out() const { return readFile(folder_ / "stdout"); }

  // Waits until standard error holds `text` or the script ended.
  bool awaitLog(const std::string& text, std::chrono::seconds timeout = 120s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (err().find(text) != std::string::npos) return true;
      if (exitStatus(0s)) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void signal(int number) { ::kill(pid_, number); }
  // As a terminal's Ctrl-C: to every process of the script's group.
  void signalGroup(int number) { ::kill(-pid_, number); }

  // The running processes of this run (not counting the unreaped dead), by id.
  std::vector<std::string> processes() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string environment = readFile(entry.path() / "environ");
      std::replace(environment.begin(), environment.end(), '\0', '\n');
      if (("\n" + environment).find("\n" + mark_ + "\n") == std::string::npos) continue;
      std::string stat = readFile(entry.path() / "stat");
      size_t end = stat.rfind(')');
      if (end != std::string::npos && stat.size() > end + 2 && (stat[end + 2] == 'Z' || stat[end + 2] == 'X')) continue;
      found.push_back(pid);
    }
    return found;
  }
  // The service's process id, once the script started it within `timeout`.
  std::optional<std::string> awaitService(std::chrono::seconds timeout = 120s) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      // The script also runs the program for its usage (with -h only).
      for (const auto& pid : processes())
        if (readFile("/proc/" + pid + "/comm") == "server\n" &&
            readFile("/proc/" + pid + "/cmdline").find("-gqlPort=") != std::string::npos)
          return pid;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // The CPU time of every process of this run but `except`, in seconds.
  double cpuSecondsExcept(const std::string& except) const {
    double total = 0;
    for (const auto& pid : processes())
      if (pid != except) total += cpuSeconds(pid);
    return total;
  }

  // The script's exit status, once it has ended within `timeout`; -1 after a signal.
  std::optional<int> exitStatus(std::chrono::seconds timeout = 90s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(50ms);
    }
    return status_;
  }

  // True while a process of this run is alive.
  bool groupAlive() const { return !processes().empty(); }

  // True once every process of this run has ended (waited for a minute at most: a busy machine
  // may take a while to end them).
  bool groupEnds() const {
    for (int i = 0; i < 1'200 && groupAlive(); ++i) std::this_thread::sleep_for(50ms);
    return !groupAlive();
  }

 private:
  fs::path folder_;
  std::string mark_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct StopCase {
  const char* name;
  int signal;
  bool ownStore;    // with -mongoUri: no devmongo of the script's own
  bool wholeGroup;  // as a terminal sends Ctrl-C: to the script and everything in its group
};

size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

TEST(RunScriptTest, CtrlCAndSigtermStopTheServiceAndDevmongo) {
  const StopCase cases[] = {{"SIGINT, devmongo started by the script", SIGINT, false, false},
                            {"SIGTERM, a store of its own", SIGTERM, true, false},
                            {"Ctrl-C in the terminal", SIGINT, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = c.ownStore ? std::optional(testcommon::spawnDevmongo({"--inMemory"})) : std::nullopt;
    LoopbackPort port;
    port.release();
    std::vector<std::string> args = {"-gqlPort=" + std::to_string(port.port())};
    if (store) args.push_back("-mongoUri=" + store->uri());
    ScriptRun run(args);
    ASSERT_TRUE(run.awaitLog("for GraphQL playground")) << run.err();
    for (int i = 0; i < 600 && !LoopbackPort::accepts(port.port()); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(LoopbackPort::accepts(port.port())) << run.err();

    c.wholeGroup ? run.signalGroup(c.signal) : run.signal(c.signal);
    EXPECT_EQ(run.exitStatus(), 0) << run.err();
    // The service hears of the stop once, whoever got the signal.
    EXPECT_EQ(count(run.err(), "msg=\"stopping on signal\""), 1u) << run.err();
    EXPECT_TRUE(run.groupEnds()) << "the service or devmongo is still running";
    EXPECT_TRUE(LoopbackPort::isFree(port.port()));
    EXPECT_NE(run.err().find("msg=\"service stopped\""), std::string::npos) << run.err();
    // The folders of the service's defaults exist on a fresh home, so none failed.
    for (const char* folder : {"temp", "images"}) EXPECT_TRUE(fs::is_directory(run.appData() / folder)) << folder;
    EXPECT_EQ(fs::is_directory(run.appData() / "database"), !c.ownStore);
    EXPECT_EQ(run.err().find("Error creating directory"), std::string::npos) << run.err();
    if (store) store->stop(SIGTERM);
  }
}

TEST(RunScriptTest, APortAlreadyTakenEndsTheScriptWithTheReasonAndNoDevmongoLeft) {
  LoopbackPort taken;
  ScriptRun run({"-gqlPort=" + std::to_string(taken.port())});
  auto status = run.exitStatus();
  ASSERT_TRUE(status) << run.err();
  EXPECT_NE(*status, 0);
  EXPECT_NE(run.err().find("run.sh: the service ended before it listened"), std::string::npos) << run.err();
  EXPECT_NE(run.err().find("Address already in use"), std::string::npos) << run.err();
  EXPECT_TRUE(run.groupEnds()) << "devmongo is still running";
}

TEST(RunScriptTest, HelpOnlyPrintsTheUsage) {
  for (const char* flag : {"--help", "-h"}) {
    ScriptRun run({"-gqlPort=1", flag});
    EXPECT_EQ(run.exitStatus(), 0) << flag;
    EXPECT_NE(run.out().find("usage: scripts/run.sh"), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("SKIP_BUILD"), std::string::npos);
    EXPECT_NE(run.out().find("  -mongoUri string"), std::string::npos) << "the service's options";
    EXPECT_TRUE(fs::is_empty(run.home())) << "nothing may be created";
    EXPECT_TRUE(run.groupEnds());
  }
}

// Every option the service knows, one "-name=x" each, as its usage lists them.
std::vector<std::string> everyServiceOption() {
  std::vector<std::string> options;
  std::istringstream usage(commandOutput(std::string(SERVER_BINARY) + " -h 2>&1", 30));
  for (std::string line; std::getline(usage, line);)
    if (line.starts_with("  -") && line.ends_with(" string")) options.push_back(line.substr(2, line.size() - 9) + "=x");
  return options;
}

// A mistyped command line is refused before anything is installed, built, started or made,
// also when nothing is built yet: unknown options, options without a value, and arguments that
// the service would ignore.
TEST(RunScriptTest, RefusesAMistypedCommandLineAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  };
  std::vector<Case> cases = {
      {{"-gqlPort"}, "run.sh: option -gqlPort needs a value\n"},
      {{"-excelPath=/x", "--gqlPort"}, "run.sh: option --gqlPort needs a value\n"},
      {{"-gqlPort", "-dbPath=/tmp/x"}, "run.sh: option -gqlPort needs a value\n"},
      {{"-gqlport=1"}, "run.sh: unknown option -gqlport=1 "},
      {{"-nope", "-gqlPort=1"}, "run.sh: unknown option -nope "},
      {{"-colour"}, "run.sh: unknown option -colour "},
      {{"--colour", "red"}, "run.sh: unknown option --colour "},
      {{"-gqlPort=1", "-colour=red"}, "run.sh: unknown option -colour=red "},
      {{"-gqlPort="}, "run.sh: option -gqlPort needs a value\n"},
      {{"-dbPath=/tmp/x", "--excelPath="}, "run.sh: option --excelPath needs a value\n"},
      {{"-gqlPort", ""}, "run.sh: option -gqlPort needs a value\n"},
      {{"colour"}, "run.sh: unexpected argument colour: "},
      {{"-gqlPort=1", "colour"}, "run.sh: unexpected argument colour: "},
      {{"-gqlPort", "1", "-"}, "run.sh: unexpected argument -: "},
      {{"-gqlPort=1", "--", "-dbPath=/tmp/x"}, "run.sh: unexpected argument -dbPath=/tmp/x after --"},
  };
  // Each option the service knows passes; the unknown one after them is named.
  cases.push_back({everyServiceOption(), "run.sh: unknown option -colour "});
  ASSERT_GE(cases.back().args.size(), 9u) << "the service's usage lists its options";
  cases.back().args.push_back("-colour");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    ScriptRun run(c.args, {.emptyBuild = true});
    EXPECT_EQ(run.exitStatus(60s), 2) << run.err();
    EXPECT_NE(run.err().find(c.refusal), std::string::npos) << run.err();
    EXPECT_TRUE(fs::is_empty(run.home())) << "nothing may be created";
    EXPECT_TRUE(fs::is_empty(run.emptyBuild())) << "nothing may be built";
    EXPECT_TRUE(run.groupEnds());
  }
}

// The repository's scripts, the service's table of options and the IDE's lock file, with no
// package installed, in a folder of their own: a test may change them.
fs::path copyOfScripts() {
  const fs::path root = fs::temp_directory_path() / ("run-sh-root-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "tools" / "playground");
  fs::create_directories(root / "src" / "server");
  fs::copy(SOURCE_FOLDER "/scripts", root / "scripts");
  fs::copy(SOURCE_FOLDER "/src/server/options.cpp", root / "src" / "server" / "options.cpp");
  for (const char* file : {"package.json", "package-lock.json"})
    fs::copy(fs::path(SOURCE_FOLDER) / "tools" / "playground" / file, root / "tools" / "playground" / file);
  return root;
}

// The service runs without npm. Installing what it needs goes on when npm cannot be installed
// (here apt fails, as without the Debian mirror); the other packages are on this machine.
TEST(RunScriptTest, InstallingWhatTheServiceNeedsGoesOnWhenNpmCannotBeInstalled) {
  ScriptRun run({"--service"}, {.script = SOURCE_FOLDER "/scripts/install-deps.sh",
                                .missing = {"npm", "npx"},
                                .stubs = {{"apt-get", "echo \"apt-get $*\" >&2; exit 100"}, {"sudo", "exec \"$@\""}}});
  EXPECT_EQ(run.exitStatus(), 0) << run.err();
  EXPECT_NE(run.err().find("installing: npm\n"), std::string::npos) << run.err();
  EXPECT_NE(run.err().find("npm could not be installed, so the playground will be the plain page"), std::string::npos)
      << run.err();
}

// The playground's GraphQL IDE is left out, and the script ends with status 0, when npm is
// missing or its registry does not answer: npm alone would wait minutes for each of its
// requests at every start. The service then serves its plain playground page.
TEST(RunScriptTest, ThePlaygroundIdeIsLeftOutWhenNpmIsMissingOrItsRegistryDoesNotAnswer) {
  LoopbackPort silentRegistry;  // accepts connections into its backlog and never answers
  const std::string registry = "http://127.0.0.1:" + std::to_string(silentRegistry.port()) + "/";
  const struct {
    const char* name;
    ScriptOptions options;
    const char* reason;
  } cases[] = {
      {"no npm", {.missing = {"npm", "npx"}}, "npm is missing"},
      {"a registry that does not answer", {.environment = {{"npm_config_registry", registry}}},
       "npm cannot reach its registry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = copyOfScripts();
    ScriptOptions options = c.options;
    options.script = (root / "scripts" / "setup-playground.sh").string();
    ScriptRun run({(root / "static" / "playground").string()}, options);

    EXPECT_EQ(run.exitStatus(), 0) << run.err();
    EXPECT_NE(run.err().find(c.reason), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("the service serves its plain playground page"), std::string::npos) << run.err();
    EXPECT_FALSE(fs::exists(root / "static")) << "no IDE";
    EXPECT_TRUE(run.groupEnds()) << "npm is still running";
    fs::remove_all(root);
  }
}

// Where apt cannot install npm, run.sh tries it once per build folder: later starts neither run
// apt-get nor wait for it, and each start says once what to do. Once npm is there, a start goes
// on as usual. The build is stubbed; the build folder holds links to the programs built.
TEST(RunScriptTest, NpmThatAptCannotInstallIsTriedOncePerBuildFolder) {
  const fs::path root = copyOfScripts();
  std::ofstream(root / "scripts" / "build.sh", std::ios::trunc) << "#!/bin/sh\n";
  const fs::path build = root / "build";
  for (const auto& [link, program] : {std::pair<fs::path, fs::path>{"src/server/server", SERVER_BINARY},
                                      {"tools/devmongo/devmongo", BUILD_FOLDER "/tools/devmongo/devmongo"}}) {
    fs::create_directories((build / link).parent_path());
    fs::create_symlink(program, build / link);
  }
  const fs::path aptCalls = root / "apt-calls";
  const std::string apt = "echo \"apt-get $*\" >>'" + aptCalls.string() +
                          "'; echo 'E: Unable to correct problems, you have held broken packages.' >&2; exit 100";
  const std::string instruction = "install npm, then run scripts/run.sh again";
  const struct {
    const char* name;
    std::map<std::string, std::string> npm;  // a stub, or none: npm missing
    bool triesApt;
    const char* says;
  } starts[] = {
      {"the first start", {}, true, "npm could not be installed"},
      {"a later start", {}, false, "setup-playground: npm is missing;"},
      {"a start once npm is installed", {{"npm", "exit 1"}}, false, "npm cannot reach its registry"},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    fs::remove(aptCalls);
    LoopbackPort taken;  // the service ends at once, after its playground is set up
    ScriptOptions options{.script = (root / "scripts" / "run.sh").string(),
                          .emptyBuild = true,
                          .environment = {{"BUILD_DIR", build.string()}},
                          .missing = {"npm", "npx"},
                          .stubs = {{"apt-get", apt}, {"sudo", "exec \"$@\""}}};
    options.stubs.insert(start.npm.begin(), start.npm.end());
    ScriptRun run({"-gqlPort=" + std::to_string(taken.port())}, options);
    ASSERT_TRUE(run.exitStatus()) << run.err();
    EXPECT_NE(run.err().find("run.sh: the service ended before it listened"), std::string::npos) << run.err();
    EXPECT_EQ(fs::exists(aptCalls), start.triesApt) << readFile(aptCalls);
    EXPECT_NE(run.err().find(start.says), std::string::npos) << run.err();
    EXPECT_EQ(count(run.err(), instruction), 1u) << run.err();
    EXPECT_EQ(count(run.err(), "held broken packages"), start.triesApt ? 1u : 0u) << run.err();
    EXPECT_EQ(fs::exists(build / "npm-install-failed"), start.npm.empty());
    EXPECT_TRUE(run.groupEnds()) << "devmongo is still running";
  }
  fs::remove_all(root);
}

// While the service runs beside a store that does not answer, the script that started it (and
// that watched it come up) takes next to no processor time.
TEST(RunScriptTest, WaitingForTheServiceCostsNoProcessorTime) {
  LoopbackPort silentStore;  // accepts connections into its backlog and never answers
  LoopbackPort port;
  port.release();
  ScriptRun run({"-gqlPort=" + std::to_string(port.port()),
                 "-mongoUri=mongodb://127.0.0.1:" + std::to_string(silentStore.port()) + "/"});
  const auto service = run.awaitService();
  ASSERT_TRUE(service) << run.err();
  std::this_thread::sleep_for(1s);
  const double before = run.cpuSecondsExcept(*service);
  std::this_thread::sleep_for(4s);
  const double used = run.cpuSecondsExcept(*service) - before;
  // A poll every tenth of a second over /proc took about 2.8 s of 4.
  EXPECT_LT(used, 0.4) << "seconds of processor time in 4 s of waiting";
  run.signal(SIGTERM);
  EXPECT_TRUE(run.exitStatus());
  EXPECT_TRUE(run.groupEnds());
}

}  // namespace
}  // namespace e2e
