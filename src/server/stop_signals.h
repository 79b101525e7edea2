#pragma once
// SIGINT and SIGTERM as a request to stop the service. A service that the desktop
// application starts and stops must end cleanly on them, also when it was started in the
// background of a shell (which leaves SIGINT ignored).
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

}  // namespace server
