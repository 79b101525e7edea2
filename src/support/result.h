#pragma once
// A value or an error, for the many operations that hand a failure back to their caller
// instead of throwing. Exceptions stay reserved for unexpected failures.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace support {

struct Error {
  std::string message;
};

inline Error makeError(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(state_); }
  // The error text, or "" when the operation succeeded.
  std::string message() const { return ok() ? std::string() : error().message; }

 private:
  std::variant<T, Error> state_;
};

// The result of an operation that gives nothing back but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }
  std::string message() const { return ok() ? std::string() : error_->message; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace support
