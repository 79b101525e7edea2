#pragma once
// A hand-over point between one producer task and one consumer: a value offered by `send`
// is taken by `receive`. Either side stops waiting when the other closes the channel or its
// own stop token is requested, so a producer never waits on a consumer that has gone.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace generated {

template <class T>
class Channel {
 public:
  // Offers `value` and waits until the consumer took it. False when the channel was closed
  // or `stop` was requested first; the value is then dropped.
  bool send(T value, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return closed_ || !slot_; })) return false;
    if (closed_) return false;
    slot_ = std::move(value);
    ++offered_;
    const auto ticket = offered_;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return closed_ || taken_ >= ticket; });
    if (taken_ >= ticket) return true;
    if (slot_ && offered_ == ticket) slot_.reset();  // withdrawn: nobody took it
    return false;
  }

  // The next value, or nullopt once the channel is closed or `stop` was requested.
  std::optional<T> receive(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return closed_ || slot_.has_value(); })) return std::nullopt;
    if (!slot_) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    ++taken_;
    changed_.notify_all();
    return value;
  }

  // Ends the stream for both sides; values not yet taken are dropped.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<T> slot_;
  unsigned long long offered_ = 0;
  unsigned long long taken_ = 0;
  bool closed_ = false;
};

}  // namespace generated
