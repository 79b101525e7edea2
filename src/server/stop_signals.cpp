/*
 * Turns SIGINT and SIGTERM into calls on a thread of their own. The constructor installs a no-op
 * handler, blocks both signals and starts a thread that takes them with sigwait. Each signal is
 * logged and passed to the action set by onSignal, or ends the process through exitNow if no
 * action is set. The mutex shared by onSignal, wait and the destructor keeps the action from being
 * replaced or destroyed while it runs. StopDeadline's watcher thread ends the process if its
 * deadline passes before the destructor marks the end.
 */
#include "server/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "support/log.h"

namespace server {

namespace {

constexpr const char* kSignalReceived = "stopping on signal";
constexpr const char* kStoreLeftOpen = "store connections left open: the store did not answer in time";

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::string signalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

void ignoreDelivery(int) {}

}  // namespace

void StopSignals::exitNow() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // std::_Exit runs no destructors or atexit handlers and may leave buffers unwritten, which is
  // why all three flushes come first.
  std::_Exit(0);
}

StopSignals::StopSignals() {
  // A handler of our own in place of an inherited "ignore": an ignored signal might be
  // dropped before the waiting thread sees it.
  struct sigaction handler {};
  handler.sa_handler = ignoreDelivery;
  sigemptyset(&handler.sa_mask);
  sigaction(SIGINT, &handler, nullptr);
  sigaction(SIGTERM, &handler, nullptr);
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::thread([this] { wait(); });
}

StopSignals::~StopSignals() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  // This wakes the waiter out of sigwait; done_ is already set under the lock, so the waiter
  // returns instead of running the action.
  pthread_kill(waiter_.native_handle(), SIGTERM);
  waiter_.join();
}

void StopSignals::onSignal(std::function<void(const std::string&)> action) {
  std::lock_guard lock(mutex_);
  action_ = std::move(action);
}

void StopSignals::wait() {
  sigset_t set = stopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    // The action runs under the lock, so that it never outlives what it refers to.
    std::lock_guard lock(mutex_);
    if (done_) return;
    support::log::info(kSignalReceived, {{"signal", signalName(signal)}});
    if (action_)
      action_(signalName(signal));
    else
      exitNow();
  }
}

StopDeadline::~StopDeadline() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  over_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void StopDeadline::arm(std::chrono::steady_clock::time_point deadline) {
  watcher_ = std::thread([this, deadline] {
    std::unique_lock lock(mutex_);
    // With the predicate, wait_until returns true once the destructor has set ended_; a false
    // return means the deadline came first.
    if (over_.wait_until(lock, deadline, [this] { return ended_; })) return;
    support::log::warn(kStoreLeftOpen);
    StopSignals::exitNow();
  });
}

}  // namespace server
