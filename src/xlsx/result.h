// Small value-or-error results for the .xlsx layer.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace xlsx {

// Converts implicitly to Status and to Result<T>, so functions can return Error{...} directly.
struct Error {
  std::string message;
};

// Outcome of an operation that yields nothing on success.
class Status {
 public:
  // A default Status is a success: no message.
  Status() = default;
  Status(Error error) : error_(std::move(error.message)) {}
  static Status Ok() { return Status(); }
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // Call only when ok() is false.
  const std::string& message() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

// Holds either a T (index 0) or an Error (index 1); value() and message() on the other alternative
// throw std::bad_variant_access.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const std::string& message() const { return std::get<1>(state_).message; }
  // Copies the message into a Status, for passing an error on from a Result of another type.
  Status status() const { return ok() ? Status() : Status(std::get<1>(state_)); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace xlsx
