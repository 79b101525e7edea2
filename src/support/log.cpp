/*
 * Formats and writes structured log entries. write checks the atomic level first, builds the whole
 * line with formatLine without holding the lock, and then holds outputMutex only to write and
 * flush to the chosen stream. formatLine puts time, level and msg first and the caller's fields
 * after them, sorted by key. Values pass through appendValue, which writes them bare or
 * JSON-quoted. fatal and panic go through write and then end the process or throw.
 */
#include "support/log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "support/clock.h"
#include "support/json.h"

namespace support::log {
namespace {

// Atomic, so enabled can be checked on every call without taking outputMutex.
std::atomic<int> currentLevel{static_cast<int>(defaultLevel)};
std::mutex outputMutex;
std::ostream* output = nullptr;  // guarded by outputMutex; nullptr means standard error

// Indexed by the Level value, so the order must match the enum from Panic = 0 to Trace = 6.
constexpr std::string_view levelNames[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
// Fields that would collide with the fixed keys are renamed, so no entry has a key twice.
constexpr std::string_view fixedKeys[] = {"time", "level", "msg"};
constexpr std::string_view renamedFieldPrefix = "fields.";

// Accepts ASCII only, so a space, quote, '=' or any non-ASCII byte makes the value quoted.
bool isBareCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// The space goes only between pairs, so a line starts with "time=" and has no trailing space.
void appendPair(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ' ';
  out += key;
  out += '=';
  appendValue(out, value);
}

// A field named "msg" becomes "fields.msg", while a field already named "fields.msg" is left as it
// is.
std::string entryKey(const std::string& key) {
  bool fixed = std::find(std::begin(fixedKeys), std::end(fixedKeys), key) != std::end(fixedKeys);
  return fixed ? std::string(renamedFieldPrefix) + key : key;
}

}  // namespace

std::string_view levelName(Level level) { return levelNames[static_cast<int>(level)]; }

// Out-of-range settings are clamped rather than rejected: 9 becomes 6 (trace) and -1 becomes 0
// (panic).
void setLevel(int level) { currentLevel = std::clamp(level, 0, static_cast<int>(Level::Trace)); }
void setLevel(Level level) { setLevel(static_cast<int>(level)); }
Level level() { return static_cast<Level>(currentLevel.load()); }
// Lower numbers are more severe, so at the default Debug (5) only Trace (6) entries are dropped.
bool enabled(Level level) { return static_cast<int>(level) <= currentLevel.load(); }

void setOutput(std::ostream* out) {
  std::lock_guard lock(outputMutex);
  output = out;
}

void appendValue(std::string& out, std::string_view value) {
  // An empty value is never written bare, so the text after '=' is never blank.
  bool bare = !value.empty() && std::all_of(value.begin(), value.end(), isBareCharacter);
  if (bare)
    out += value;
  else
    json::appendQuoted(out, value);
}

std::string formatLine(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                       const Fields& fields) {
  // Holds pointers to the values instead of copies; they stay valid because fields outlives this
  // call.
  std::vector<std::pair<std::string, const std::string*>> sorted;
  sorted.reserve(fields.size());
  for (const Field& field : fields) sorted.emplace_back(entryKey(field.key), &field.value);
  // Sorting runs on the renamed keys and is stable, so fields with the same key keep the order
  // they were given in.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string line;
  appendPair(line, "time", clock::localRfc3339(when));
  appendPair(line, "level", levelName(level));
  appendPair(line, "msg", message);
  for (const auto& [key, value] : sorted) appendPair(line, key, *value);
  return line;
}

void write(Level level, std::string_view message, const Fields& fields) {
  if (!enabled(level)) return;
  // The line is built before locking, so other threads wait only for the write itself.
  std::string line = formatLine(std::chrono::system_clock::now(), level, message, fields);
  line += '\n';
  std::lock_guard lock(outputMutex);
  std::ostream& out = output ? *output : std::cerr;
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  // Flushing inside the lock matters because fatal ends the process with _Exit, which does not
  // flush a buffered custom stream.
  out.flush();
}

void fatal(std::string_view message, const Fields& fields) {
  write(Level::Fatal, message, fields);
  // Ends at once: running static destructors could wait on worker threads that never finish.
  std::_Exit(1);
}

void panic(std::string_view message, const Fields& fields) {
  write(Level::Panic, message, fields);
  // Unlike fatal, this lets callers catch the error and unwind.
  throw std::runtime_error(std::string(message));
}

}  // namespace support::log
