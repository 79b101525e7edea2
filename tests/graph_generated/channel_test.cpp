/*
 * Checks how generated::Channel hands values from a producer jthread to a consumer: send blocks
 * until receive takes the value, and a stop token or close() ends a waiting side with false or
 * nullopt.
 */
#include "graph/generated/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using generated::Channel;

TEST(Channel, SendWaitsUntilTheValueIsTakenAndKeepsOrder) {
  Channel<int> channel;
  std::atomic<int> delivered = 0;
  // send returns true only once the consumer has taken the value, so after the join delivered must
  // hold 3, the last value sent.
  std::jthread producer([&](std::stop_token stop) {
    for (int i = 1; i <= 3; ++i)
      if (channel.send(i, stop)) delivered = i;
  });
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(channel.receive({}), i);
  producer.join();
  EXPECT_EQ(delivered, 3);
}

// A producer whose consumer is gone must end instead of waiting for ever, and a consumer
// whose producer ended must not wait either.
TEST(Channel, EitherSideStopsWaitingWhenTheStreamEnds) {
  {
    Channel<int> channel;
    std::jthread producer([&](std::stop_token stop) { EXPECT_FALSE(channel.send(1, stop)); });
    // Nobody receives here, so only the stop request lets send return false; leaving the block
    // then joins the jthread.
    producer.request_stop();
  }
  {
    Channel<int> channel;
    std::jthread producer([&](std::stop_token stop) { EXPECT_FALSE(channel.send(1, stop)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    channel.close();
  }
  {
    Channel<int> channel;
    std::stop_source consumerStop;
    std::jthread canceller([&] { consumerStop.request_stop(); });
    EXPECT_EQ(channel.receive(consumerStop.get_token()), std::nullopt);
  }
  {
    Channel<int> channel;
    channel.close();
    EXPECT_EQ(channel.receive({}), std::nullopt);
    EXPECT_FALSE(channel.send(1, {}));
  }
}

}  // namespace
