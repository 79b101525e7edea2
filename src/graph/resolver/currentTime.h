#pragma once
// The currentTime subscription: every subscriber gets a producer of its own that offers the
// current time once a tick and ends when the subscription ends.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "graph/generated/context.h"
#include "graph/generated/resolvers.h"

namespace graph {

inline constexpr const char* kTickLine = "Tick";
inline constexpr const char* kChannelClosedLine = "Channel closed.";

// The instant as the API shows it: whole seconds since 1970 and the RFC 3339 local time.
model::Time timeAt(std::chrono::system_clock::time_point instant);

struct TimeProducerOptions {
  std::chrono::milliseconds tick{std::chrono::seconds(1)};
  // Where "Tick" and "Channel closed." go: standard output unless a test listens.
  std::function<void(std::string_view line)> printLine;
};

// Starts the producer on a task of its own. Each offer waits until the subscriber takes the
// value, so a slow subscriber delays the clock instead of stopping it; the producer ends,
// printing "Channel closed.", once the stream is closed or `stop` is requested.
void startTimeProducer(std::shared_ptr<generated::TimeStream> stream, std::stop_token stop,
                       TimeProducerOptions options = {});

// The subscription's resolver operation.
generated::Result<std::shared_ptr<generated::TimeStream>> CurrentTime(const generated::Context& ctx);

}  // namespace graph
