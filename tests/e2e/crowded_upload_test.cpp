// A large upload from Node's fetch while slow senders hold every connection the service may
// keep: the service makes room by closing the senders that trickle, never the upload, which
// pauses briefly after its first bytes and then sends at full speed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "node_upload.h"
#include "running_service.h"
#include "slow_senders.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The service under an open-file limit of its own: 1,024 descriptors, of which it keeps 896 for
// client connections.
constexpr unsigned long kOpenFiles = 1024;
constexpr int kSlowSenders = 1000;
constexpr int kUploadMegabytes = 20;

TEST(CrowdedUpload, NodesFetchUploadsWhileSlowSendersHoldEveryConnection) {
  const auto node = http::testing::nodeBinary();
  if (!node) GTEST_SKIP() << "node is not installed";
  // The slow senders are this process's descriptors.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < kSlowSenders + 256) GTEST_SKIP() << "the open-file limit leaves no room for the slow senders";
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);

  RunningService service({}, {}, kOpenFiles);
  http::testing::SlowSenders crowd(service.port(), kSlowSenders);
  // They outnumber the connections the service keeps: it is closing them to make room.
  for (int i = 0; i < 600 && crowd.closedByServer() == 0; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GT(crowd.closedByServer(), 0) << "the slow senders never filled the service's connections";

  EXPECT_EQ(commandOutput(http::testing::nodeUploadCommand(*node, service.port(), kUploadMegabytes), 180),
            http::testing::kNodeUploadAnswered);
}

}  // namespace
}  // namespace e2e
