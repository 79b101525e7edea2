#pragma once
// Whether the items of a list whose work only computes (the elements of an answer, the leakages
// of a conversion) are worth sharing out over the shared pool. A task costs a queue, a lock and
// a wake-up of another thread, and a list of cheap items shared out costs several times the CPU
// of doing it on the calling thread, while it gains little time. So the calling thread takes the
// items in order for a short while first; the items left after that go out in runs long enough
// to pay for their tasks, judged by how long the items taken so far took. A list that takes less
// than that short while never makes a task, however many items it has.
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace support {

class ShareOut {
 public:
  using Clock = std::chrono::steady_clock;
  // What the calling thread takes on before it shares out what is left.
  static constexpr std::chrono::microseconds kSerialStart{200};
  // The least work worth a task of its own.
  static constexpr std::chrono::microseconds kLeastRun{1000};

  ShareOut() : started_(Clock::now()) {}

  // Whether the calling thread takes the next item itself: while the serial start lasts.
  bool takesNext() const { return Clock::now() - started_ < kSerialStart; }

  // How many runs the `left` items after the `taken` ones are worth: at least one, at the most
  // `mostRuns`; one run means that the calling thread takes them on too.
  std::size_t runsFor(std::size_t taken, std::size_t left, std::size_t mostRuns) const {
    if (taken == 0 || left < 2) return 1;
    const std::chrono::duration<double> spent = Clock::now() - started_;
    const double leftWork = spent.count() * static_cast<double>(left) / static_cast<double>(taken);
    const double worth = leftWork / std::chrono::duration<double>(kLeastRun).count();
    const std::size_t most = std::min(left, std::max<std::size_t>(mostRuns, 1));
    return worth >= static_cast<double>(most) ? most : std::max<std::size_t>(static_cast<std::size_t>(worth), 1);
  }

 private:
  Clock::time_point started_;
};

// Takes the items [0, count) in order: take(i) on the calling thread while the serial start
// lasts, and the rest too when they are not worth sharing out; otherwise the rest in runs,
// `sideBySide(runs, body)` running body(run) for each run (on the pool, say), which hands the
// run's items [begin, end) to takeRun(run, begin, end). Runs hold consecutive items, run 0 the
// first of them. What a run writes to belongs best to it alone until it ends (on its own stack,
// say): runs that write next to each other in memory slow each other down.
template <class Take, class TakeRun, class SideBySide>
void takeInOrder(std::size_t count, std::size_t mostRuns, const Take& take, const TakeRun& takeRun,
                 const SideBySide& sideBySide) {
  const ShareOut share;
  std::size_t next = 0;
  for (; next < count && (next == 0 || share.takesNext()); ++next) take(next);
  const std::size_t left = count - next;
  const std::size_t runs = left ? share.runsFor(next, left, mostRuns) : 0;
  if (runs <= 1) {
    for (; next < count; ++next) take(next);
    return;
  }
  sideBySide(runs, [&, next, left, runs](std::size_t run) {
    takeRun(run, next + left * run / runs, next + left * (run + 1) / runs);
  });
}

}  // namespace support
