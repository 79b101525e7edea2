#include "support/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#ifdef OV_BACKTRACE_HEADER
#include OV_BACKTRACE_HEADER
#endif

namespace support {

namespace {

#ifdef OV_BACKTRACE_HEADER

// "_ZN7graphql..." as "graphql::...", other names as they are.
std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// Paths as the compiler recorded them: relative to the build folder (a folder of the project)
// or absolute, with ".." inside; relative ones are shown from the project's folder on.
std::string readablePath(const char* file) {
  std::filesystem::path path = std::filesystem::path(file).lexically_normal();
  if (path.is_absolute()) return path.string();
  auto part = path.begin();
  while (part != path.end() && *part == "..") ++part;
  std::filesystem::path fromProject;
  for (; part != path.end(); ++part) fromProject /= *part;
  return fromProject.string();
}

std::string hexAddress(std::uintptr_t pc) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[pc % 16]);
    pc /= 16;
  } while (pc);
  return "0x" + text;
}

// One frame as the line tables tell it; calls inlined at a place share its address, the
// function that holds them coming last.
struct Frame {
  std::uintptr_t pc;
  std::string function;
  std::string file;
  int line;
};

struct Trace {
  backtrace_state* state;
  int maxFrames;
  std::vector<Frame> frames;
};

// Made once, on the first failure: the line tables are read then and kept for the process's life.
backtrace_state* sharedState() {
  static backtrace_state* state = backtrace_create_state(nullptr, /*threaded=*/1, nullptr, nullptr);
  return state;
}

void ignoreError(void*, const char*, int) {}

void symbolName(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  if (name) *static_cast<std::string*>(data) = demangled(name);
}

int addFrame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto& trace = *static_cast<Trace*>(data);
  if (pc == static_cast<std::uintptr_t>(-1)) return 1;  // the end of the stack
  trace.frames.push_back({pc, function ? function : "", file ? readablePath(file) : "", line});
  return static_cast<int>(trace.frames.size()) >= trace.maxFrames ? 1 : 0;
}

// The line tables name a function without its namespace and parameters; the symbol table
// names the function that holds an address in full, so it names the last frame of an address.
std::string frameName(const Trace& trace, std::size_t index) {
  const Frame& frame = trace.frames[index];
  const bool holdsTheAddress = index + 1 == trace.frames.size() || trace.frames[index + 1].pc != frame.pc;
  std::string name;
  if (holdsTheAddress) backtrace_syminfo(trace.state, frame.pc, symbolName, ignoreError, &name);
  if (name.empty() && !frame.function.empty()) name = demangled(frame.function.c_str());
  return name.empty() ? hexAddress(frame.pc) : name;
}

std::string written(const Trace& trace) {
  std::string text;
  for (std::size_t i = 0; i < trace.frames.size(); ++i) {
    text += "\t" + frameName(trace, i);
    if (!trace.frames[i].file.empty()) text += " at " + trace.frames[i].file + ":" + std::to_string(trace.frames[i].line);
    text += "\n";
  }
  return text;
}

#endif

}  // namespace

__attribute__((noinline)) std::string stackTrace(int skip, int maxFrames) {
#ifdef OV_BACKTRACE_HEADER
  Trace trace{sharedState(), maxFrames, {}};
  // Frame 0 is this function.
  if (trace.state) backtrace_full(trace.state, skip + 1, addFrame, ignoreError, &trace);
  if (!trace.frames.empty()) return written(trace);
#endif
  // Without line tables: the symbols as the dynamic linker knows them.
  std::string text;
  void* frames[64];
  const int depth = backtrace(frames, std::min(64, skip + 1 + maxFrames));
  if (char** symbols = backtrace_symbols(frames, depth)) {
    for (int i = skip + 1; i < depth; ++i) text += std::string("\t") + symbols[i] + "\n";
    std::free(symbols);
  }
  return text;
}

}  // namespace support
