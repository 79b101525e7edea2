// The program itself: exit statuses, the start-up log and serving, through the real binary.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A store address nobody listens on, given up on quickly.
constexpr const char* kNoStore = "-mongoUri=mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=200&connectTimeoutMS=200";

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    dir = fs::temp_directory_path() / ("server-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~ProgramTest() override { fs::remove_all(dir); }

  // Runs the program with the arguments (each quoted for the shell), ending it after `seconds`
  // (only a guard: the runs here end by themselves, on a busy machine later).
  ProgramRun run(const std::vector<std::string>& args, int seconds = 120) {
    std::string command = "timeout -s INT " + std::to_string(seconds) + " " + SERVER_BINARY;
    for (const auto& arg : args) command += " '" + arg + "'";
    command += " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    ProgramRun result;
    int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read(dir / "out");
    result.err = read(dir / "err");
    return result;
  }

  std::vector<std::string> folders() const {
    return {"-tempPath=" + (dir / "temp").string(), "-imagePath=" + (dir / "images").string(),
            "-staticFileServerPath=" + dir.string()};
  }

  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir;
};

TEST_F(ProgramTest, ExitStatusesOfTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  } cases[] = {
      {{"-h"}, 0, "Usage of server:"},
      {{"--help"}, 0, "Usage of server:"},
      {{"-unknown=1"}, 2, "flag provided but not defined: -unknown"},
      {{"-gqlPort"}, 2, "flag needs an argument: -gqlPort"},
  };
  for (const auto& c : cases) {
    ProgramRun result = run(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.firstLine) << c.args[0];
    EXPECT_NE(result.err.find("  -mongoUri string\n    \tmongoDb Uri (default "), std::string::npos) << c.args[0];
    EXPECT_EQ(result.err.find("level="), std::string::npos) << "nothing may run before the options are read";
  }
}

// Holds a loopback port taken.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

TEST_F(ProgramTest, StartsUpInOrderAndEndsWithStatusZeroWhenItCannotListen) {
  TakenPort taken;
  auto args = folders();
  args.push_back(kNoStore);
  args.push_back("-gqlPort=" + std::to_string(taken.port()));
  args.push_back("-mongoUri=mongodb://me:hunter2@127.0.0.1:1/?serverSelectionTimeoutMS=200");
  ProgramRun result = run(args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << "the password must not reach the log";
  std::string port = std::to_string(taken.port());
  const std::string inOrder[] = {
      "msg=\"MongoUri:  mongodb://me:xxxxx@127.0.0.1:1/?serverSelectionTimeoutMS=200\"",
      "msg=\"StaticFileServerUrl:  http://localhost:" + port + "/static\"",
      "msg=\"ExcelPath:  \"",
      "msg=\"connect to http://localhost:" + port + "/ for GraphQL playground\"",
      "level=info msg=\"listen tcp 127.0.0.1:" + port,
  };
  size_t at = 0;
  for (const auto& line : inOrder) {
    size_t found = result.err.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << result.err;
    if (found != std::string::npos) at = found;
  }
  EXPECT_TRUE(fs::is_directory(dir / "temp"));
  EXPECT_TRUE(fs::is_directory(dir / "images"));
  EXPECT_EQ(result.err.find("Error creating directory"), std::string::npos);
}

TEST_F(ProgramTest, AnInvalidPortFailsListeningWithStatusZero) {
  auto args = folders();
  args.push_back(kNoStore);
  args.push_back("-gqlPort=abc");
  ProgramRun result = run(args);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("level=info msg=\"listen tcp: address :abc: invalid port\""), std::string::npos) << result.err;
}

TEST_F(ProgramTest, AFolderThatCannotBeMadeIsLoggedAndStartUpGoesOn) {
  TakenPort taken;
  std::string missingParent = (dir / "missing" / "temp").string();
  ProgramRun result = run({kNoStore, "-gqlPort=" + std::to_string(taken.port()), "-tempPath=" + missingParent,
                    "-imagePath=" + (dir / "images").string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("level=error msg=\"Error creating directory " + missingParent + "\""), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("for GraphQL playground"), std::string::npos);
  EXPECT_FALSE(fs::exists(missingParent));
}

// The soft limit of open files (often 1,024) is raised to the hard limit at start-up: every
// client connection holds a descriptor.
TEST_F(ProgramTest, RaisesTheOpenFileLimitToTheHardLimit) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  int port = 0;
  {
    TakenPort probe;  // a port free a moment ago
    port = probe.port();
  }
  auto args = folders();
  args.push_back(kNoStore);
  args.push_back("-gqlPort=" + std::to_string(port));
  std::vector<std::string> command = {SERVER_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string log = (dir / "err").string();
  const rlimit low{64, own.rlim_max};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, STDERR_FILENO);
    ::dup2(err, STDOUT_FILENO);
    ::setrlimit(RLIMIT_NOFILE, &low);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string limits;
  for (int i = 0; i < 2'400 && read(dir / "err").find("for GraphQL playground") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Max open files")) limits = line;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::istringstream fields(limits.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, std::to_string(own.rlim_max)) << limits << "\n" << read(dir / "err");
  EXPECT_EQ(hard, std::to_string(own.rlim_max));
}

}  // namespace
