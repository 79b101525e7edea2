/*
 * Runs one detached producer thread for each currentTime subscription. CurrentTime creates the
 * stream and hands a shared reference to startTimeProducer, which fills in the default printer and
 * starts produce. produce alternates waitTick and a blocking send until stop is requested, the
 * stream closes or a send fails, and then prints the closing line. timeAt turns an instant into
 * the API's two time fields.
 */
#include "graph/resolver/currentTime.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "support/clock.h"

namespace graph {

namespace {

void printToStandardOutput(std::string_view line) {
  // One mutex serves every producer, so lines from concurrent subscriptions never interleave.
  static std::mutex output;
  std::lock_guard lock(output);
  std::cout << line << std::endl;
}

// Waits one tick; false when the subscription ended meanwhile.
bool waitTick(std::chrono::milliseconds tick, const std::stop_token& stop, const generated::TimeStream& stream) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  // The predicate is always false and nothing notifies this local variable, so the wait ends only
  // when the tick elapses or stop is requested.
  never.wait_for(lock, stop, tick, [] { return false; });
  return !stop.stop_requested() && !stream.closed();
}

void produce(std::shared_ptr<generated::TimeStream> stream, std::stop_token stop, TimeProducerOptions options) {
  while (waitTick(options.tick, stop, *stream)) {
    options.printLine(kTickLine);
    // A false send ends the loop at once; the closing line below is printed on every exit.
    if (!stream->send(timeAt(std::chrono::system_clock::now()), stop)) break;
  }
  options.printLine(kChannelClosedLine);
}

}  // namespace

model::Time timeAt(std::chrono::system_clock::time_point instant) {
  model::Time time;
  // duration_cast truncates toward zero, so an instant 1.9 s after the epoch gives 1.
  time.UnixTime = std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
  // Both fields from the same whole second, so they always describe the same instant.
  time.TimeStamp = support::clock::localRfc3339(static_cast<std::time_t>(time.UnixTime));
  return time;
}

void startTimeProducer(std::shared_ptr<generated::TimeStream> stream, std::stop_token stop,
                       TimeProducerOptions options) {
  if (!options.printLine) options.printLine = printToStandardOutput;
  // The thread is detached and keeps its own reference to the stream.
  std::thread(produce, std::move(stream), std::move(stop), std::move(options)).detach();
}

generated::Result<std::shared_ptr<generated::TimeStream>> CurrentTime(const generated::Context& ctx) {
  auto stream = std::make_shared<generated::TimeStream>();
  startTimeProducer(stream, ctx.stop);
  return stream;
}

}  // namespace graph
