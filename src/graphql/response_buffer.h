#pragma once
// The JSON text of a response as the executors write it: straight into memory, a value at a
// time, with no tree of values built first. Three things make that work with the rules of
// GraphQL execution:
// - taking back: an object written in part becomes null when one of its non-null fields does,
//   so a writer can roll the text back to a mark it took;
// - joining: the elements of a list are written on several tasks, each into a buffer of its
//   own, and joined in order afterwards by handing over the memory, without copying the text;
// - errors that belong to the text: a Float that is not finite is written null with an error
//   that counts only if the value stays in the response; it is kept with the text, rolled
//   back and joined with it, and added to the response's errors when the text is.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graphql/errors.h"
#include "graphql/json_writer.h"

namespace graphql {

class ResponseBuffer {
 public:
  ResponseBuffer() = default;
  ResponseBuffer(ResponseBuffer&& other) noexcept;
  ResponseBuffer& operator=(ResponseBuffer&& other) noexcept;
  ResponseBuffer(const ResponseBuffer&) = delete;
  ResponseBuffer& operator=(const ResponseBuffer&) = delete;
  ~ResponseBuffer() = default;

  void push(char c) {
    if (cursor_ == limit_) grow(1);
    *cursor_++ = c;
  }
  void append(std::string_view text) {
    // Strictly less, so that an empty buffer (no memory yet) never reaches memcpy.
    if (text.size() < static_cast<std::size_t>(limit_ - cursor_)) {
      std::memcpy(cursor_, text.data(), text.size());
      cursor_ += text.size();
    } else {
      appendLong(text);
    }
  }
  // The same for a literal ("null"): its length is known, so it is copied without a call.
  template <std::size_t N>
  [[gnu::always_inline]] void appendLiteral(const char (&text)[N]) {
    constexpr std::size_t size = N - 1;
    if (size < static_cast<std::size_t>(limit_ - cursor_)) {
      std::memcpy(cursor_, text, size);
      cursor_ += size;
    } else {
      appendLong({text, size});
    }
  }
  // The same for a short text followed by at least kPadding bytes that may be read: copied a
  // block at a time, without a call.
  static constexpr std::size_t kPadding = 32;
  void appendPadded(std::string_view text) {
    if (text.size() <= kPadding && static_cast<std::size_t>(limit_ - cursor_) >= kPadding) {
      std::memcpy(cursor_, text.data(), kPadding);
      cursor_ += text.size();
    } else {
      append(text);
    }
  }
  // Room for `bytes` bytes in a row: write them at the pointer, then commit what was written.
  char* reserve(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(limit_ - cursor_)) grow(bytes);
    return cursor_;
  }
  void commit(char* end) { cursor_ = end; }

  // Appends the text that `other` holds, with its errors, and leaves `other` empty. Its memory
  // is taken over, not copied, unless the text is short.
  void append(ResponseBuffer&& other);

  std::size_t size() const { return written_ + static_cast<std::size_t>(cursor_ - chunkStart()); }
  bool empty() const { return size() == 0; }

  // A point to roll back to: the text and the errors written since are dropped.
  struct Mark {
    std::size_t size = 0;
    std::size_t errors = 0;
  };
  Mark mark() const { return {size(), errors_.size()}; }
  void rollback(Mark mark);

  // An error that belongs to the text written last.
  void addError(Error error) { errors_.push_back(std::move(error)); }
  const std::vector<Error>& errors() const { return errors_; }

  // Appends the whole text to `out`.
  void copyTo(std::string& out) const;
  std::string str() const;

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;  // kept up to date for every chunk but the last
  };

  char* chunkStart() const { return chunks_.empty() ? cursor_ : chunks_.back().bytes.get(); }
  // Starts a new chunk with room for at least `bytes` bytes.
  void grow(std::size_t bytes);
  void appendLong(std::string_view text);
  void closeChunk();  // records how much of the last chunk is used
  void openLast();    // makes the last chunk the one written to

  std::vector<Chunk> chunks_;
  std::vector<Error> errors_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  std::size_t written_ = 0;  // bytes in the chunks before the last
};

// Appends `text` as a JSON string, escaped as appendJsonString(std::string&, ...) does. Most
// texts of an answer are short (identifiers, dates, names): those are escaped in place, without
// a call of their own.
void appendLongJsonString(ResponseBuffer& out, std::string_view text);
inline constexpr std::size_t kShortJsonText = 256;
inline void appendJsonString(ResponseBuffer& out, std::string_view text) {
  if (text.size() > kShortJsonText) return appendLongJsonString(out, text);
  char* cursor = out.reserve((text.size() + kLongestUtf8Sequence) * kMaxEscapedBytes + kEscapeSlack + 2);
  *cursor++ = '"';
  escapeJsonText(text, 0, text.size(), cursor);
  *cursor++ = '"';
  out.commit(cursor);
}
// A whole number in decimal.
inline void appendInt(ResponseBuffer& out, std::int64_t value) {
  constexpr std::size_t kLongestInt = 20;  // -9223372036854775808
  char* cursor = out.reserve(kLongestInt);
  out.commit(std::to_chars(cursor, cursor + kLongestInt, value).ptr);
}

}  // namespace graphql
