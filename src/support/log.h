#pragma once
// The process-wide structured logger: one key=value line per entry on standard error,
//   time="2026-03-01T14:05:09+01:00" level=error msg="failed to get companies" error="..."
// with time, level and msg first and the other fields sorted by key. A value stays bare when
// it is non-empty and made only of ASCII letters, digits and - . _ / @ ^ +; otherwise it is
// written as a quoted JSON string. Entries above the set level are dropped.
//
//   support::log::error("failed to get companies", {{"error", cause}});
#include <chrono>
#include <concepts>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/numtext.h"
#include "support/result.h"

namespace support::log {

enum class Level { Panic = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

constexpr Level defaultLevel = Level::Debug;

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view levelName(Level level);

struct Field {
  std::string key;
  std::string value;

  Field(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Field(std::string k, const char* v) : key(std::move(k)), value(v ? v : "") {}
  Field(std::string k, const std::string& v) : key(std::move(k)), value(v) {}
  Field(std::string k, const Error& e) : key(std::move(k)), value(e.message) {}
  Field(std::string k, const std::exception& e) : key(std::move(k)), value(e.what()) {}
  Field(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Field(std::string k, T v) : key(std::move(k)), value(std::to_string(v)) {}
  template <class T>
    requires std::is_floating_point_v<T>
  Field(std::string k, T v) : key(std::move(k)), value(numtext::shortest(static_cast<double>(v))) {}
};

using Fields = std::vector<Field>;

// The level as the settings hold it, 0 (panic) to 6 (trace); other numbers are clamped.
void setLevel(int level);
void setLevel(Level level);
Level level();
bool enabled(Level level);

// Where lines go; nullptr restores standard error. For tests.
void setOutput(std::ostream* out);

// One entry, if the level lets it through.
void write(Level level, std::string_view message, const Fields& fields = {});

// The line of one entry, without the line break.
std::string formatLine(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                       const Fields& fields);
// Appends the value bare or quoted, by the rule above.
void appendValue(std::string& out, std::string_view value);

inline void error(std::string_view message, const Fields& fields = {}) { write(Level::Error, message, fields); }
inline void warn(std::string_view message, const Fields& fields = {}) { write(Level::Warn, message, fields); }
inline void info(std::string_view message, const Fields& fields = {}) { write(Level::Info, message, fields); }
inline void debug(std::string_view message, const Fields& fields = {}) { write(Level::Debug, message, fields); }
inline void trace(std::string_view message, const Fields& fields = {}) { write(Level::Trace, message, fields); }
// Logs and then ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view message, const Fields& fields = {});
// Logs and then throws std::runtime_error with the message.
[[noreturn]] void panic(std::string_view message, const Fields& fields = {});

}  // namespace support::log
