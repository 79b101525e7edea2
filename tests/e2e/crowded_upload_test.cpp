// A large upload from Node's fetch while slow senders hold every connection the service may
// keep: the service makes room by closing the senders that trickle, never the upload, which
// pauses briefly after its first bytes and then sends at full speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/devmongo_fixture.h"
#include "common/loopback.h"
#include "node_upload.h"
#include "running_service.h"
#include "slow_senders.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The service under an open-file limit of its own: 1,024 descriptors, of which it keeps 896 for
// client connections.
constexpr rlim_t kOpenFiles = 1024;
constexpr int kSlowSenders = 1000;
constexpr int kUploadMegabytes = 20;

// The service with its own devmongo, started under the open-file limit.
class LimitedService {
 public:
  LimitedService()
      : store_(testcommon::spawnDevmongo({"--inMemory"})),
        folder_(fs::temp_directory_path() / ("crowded-" + std::to_string(::getpid()))),
        port_(testcommon::freeLoopbackPort()) {
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "static");
    const char* binary = std::getenv("OV_SERVER_BINARY");
    std::vector<std::string> args = {binary && *binary ? binary : SERVER_BINARY,
                                     "-gqlPort=" + std::to_string(port_),
                                     "-mongoUri=" + store_.uri(),
                                     "-tempPath=" + (folder_ / "static" / "temp").string(),
                                     "-imagePath=" + (folder_ / "static" / "images").string(),
                                     "-staticFileServerPath=" + (folder_ / "static").string(),
                                     "-neDbPath=" + folder_.string(),
                                     "-versionServerUrl=http://127.0.0.1:1/api"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log = (folder_ / "stderr").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, STDERR_FILENO);
      const rlimit limit{kOpenFiles, kOpenFiles};
      ::setrlimit(RLIMIT_NOFILE, &limit);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 600 && !listens(); ++i) std::this_thread::sleep_for(100ms);
  }
  ~LimitedService() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    store_.stop(SIGTERM);
    fs::remove_all(folder_);
  }
  unsigned short port() const { return port_; }

 private:
  bool listens() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  testcommon::SpawnedServer store_;
  fs::path folder_;
  unsigned short port_;
  pid_t pid_ = -1;
};

TEST(CrowdedUpload, NodesFetchUploadsWhileSlowSendersHoldEveryConnection) {
  const auto node = http::testing::nodeBinary();
  if (!node) GTEST_SKIP() << "node is not installed";
  // The slow senders are this process's descriptors.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < kSlowSenders + 256) GTEST_SKIP() << "the open-file limit leaves no room for the slow senders";
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);

  LimitedService service;
  http::testing::SlowSenders crowd(service.port(), kSlowSenders);
  // They outnumber the connections the service keeps: it is closing them to make room.
  for (int i = 0; i < 600 && crowd.closedByServer() == 0; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GT(crowd.closedByServer(), 0) << "the slow senders never filled the service's connections";

  EXPECT_EQ(commandOutput(http::testing::nodeUploadCommand(*node, service.port(), kUploadMegabytes), 180),
            http::testing::kNodeUploadAnswered);
}

}  // namespace
}  // namespace e2e
