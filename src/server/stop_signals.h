#pragma once
// SIGINT and SIGTERM as a request to stop the service. A service that the desktop
// application starts and stops must end cleanly on them, also when it was started in the
// background of a shell (which leaves SIGINT ignored).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace server {

class StopSignals {
 public:
  // What a signal does until onSignal() is called: end the process at once with exit
  // status 0 (nothing is under way before the service serves).
  [[noreturn]] static void exitNow();

  // Blocks both signals in the calling thread and in every thread it starts afterwards (so it
  // must come before any other thread exists) and waits for them on a thread of its own.
  StopSignals();
  // Stops waiting. The signals stay blocked: one that arrives later is left pending and
  // cannot cut the orderly end short.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Each signal is logged; from now on it then runs `action` with the signal's name on the
  // waiting thread, which must return promptly. An empty action restores exitNow.
  void onSignal(std::function<void(const std::string&)> action);

 private:
  void wait();

  std::mutex mutex_;
  std::function<void(const std::string&)> action_;
  bool done_ = false;
  std::thread waiter_;
};

// The end of a stop, once the service stopped serving, is bounded: closing the store's clients
// ends their sessions on the server, and a store that is gone or does not answer would hold that
// for its server selection or socket time-out (half a minute and more) before the process ends.
// Declared before what it bounds, so that it outlives it.
class StopDeadline {
 public:
  StopDeadline() = default;
  // Once the end was over in time: no longer waits.
  ~StopDeadline();
  StopDeadline(const StopDeadline&) = delete;
  StopDeadline& operator=(const StopDeadline&) = delete;

  // From now on, when `deadline` passes before this is destroyed, logs that the store's clients
  // were left open and ends the process at once with exit status 0.
  void arm(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable over_;
  bool ended_ = false;
  std::thread watcher_;
};

}  // namespace server
