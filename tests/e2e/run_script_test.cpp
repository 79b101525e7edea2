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

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "common/devmongo_fixture.h"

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

// One run of the script in a process group of its own, with a fresh home.
class ScriptRun {
 public:
  explicit ScriptRun(const std::vector<std::string>& args) {
    static int counter = 0;
    folder_ = fs::temp_directory_path() / ("run-sh-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(folder_);
    fs::create_directories(home());
    std::vector<std::string> argv = {"/bin/bash", RUN_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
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
      ::setenv("SKIP_BUILD", "1", 1);
      ::setenv("BUILD_DIR", BUILD_FOLDER, 1);
      ::unsetenv("DEVMONGO_PORT");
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
    if (!status_) ::waitpid(pid_, nullptr, 0);
    for (int i = 0; i < 100 && groupAlive(); ++i) std::this_thread::sleep_for(50ms);
    fs::remove_all(folder_);
  }

  fs::path home() const { return folder_ / "home"; }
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

  // True while a process of the script's group is alive (not counting the unreaped dead).
  bool groupAlive() const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string stat = readFile(entry.path() / "stat");
      size_t end = stat.rfind(')');
      if (end == std::string::npos) continue;
      std::istringstream fields(stat.substr(end + 2));
      std::string state;
      long parent = 0, group = 0;
      fields >> state >> parent >> group;
      if (group == pid_ && state != "Z" && state != "X") return true;
    }
    return false;
  }

  bool groupEnds() const {
    for (int i = 0; i < 200 && groupAlive(); ++i) std::this_thread::sleep_for(50ms);
    return !groupAlive();
  }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct StopCase {
  const char* name;
  int signal;
  bool ownStore;  // with -mongoUri: no devmongo of the script's own
};

TEST(RunScriptTest, CtrlCAndSigtermStopTheServiceAndDevmongo) {
  const StopCase cases[] = {{"SIGINT, devmongo started by the script", SIGINT, false},
                            {"SIGTERM, a store of its own", SIGTERM, true}};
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

    run.signal(c.signal);
    EXPECT_EQ(run.exitStatus(), 0) << run.err();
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

}  // namespace
}  // namespace e2e
