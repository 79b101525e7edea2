#include "graphql/response_buffer.h"

#include <algorithm>
#include <utility>

#include "graphql/json_writer.h"

namespace graphql {

namespace {
// Chunks start small, so that a small answer takes little memory, and double up to a size that
// stays below the allocator's threshold for mapping fresh pages: their memory is reused from
// one response to the next instead of being faulted in anew.
constexpr std::size_t kFirstChunk = 256;
constexpr std::size_t kLargestChunk = 64 * 1024;
// Shorter texts are copied when buffers are joined; longer ones hand their chunks over.
constexpr std::size_t kCopiedWhenJoined = 512;
}  // namespace

ResponseBuffer::ResponseBuffer(ResponseBuffer&& other) noexcept { *this = std::move(other); }

ResponseBuffer& ResponseBuffer::operator=(ResponseBuffer&& other) noexcept {
  chunks_ = std::exchange(other.chunks_, {});
  errors_ = std::exchange(other.errors_, {});
  cursor_ = std::exchange(other.cursor_, nullptr);
  limit_ = std::exchange(other.limit_, nullptr);
  written_ = std::exchange(other.written_, 0);
  return *this;
}

void ResponseBuffer::closeChunk() {
  if (!chunks_.empty()) chunks_.back().used = static_cast<std::size_t>(cursor_ - chunks_.back().bytes.get());
}

void ResponseBuffer::openLast() {
  if (chunks_.empty()) {
    cursor_ = limit_ = nullptr;
    return;
  }
  Chunk& last = chunks_.back();
  cursor_ = last.bytes.get() + last.used;
  limit_ = last.bytes.get() + last.capacity;
}

void ResponseBuffer::grow(std::size_t bytes) {
  closeChunk();
  const std::size_t previous = chunks_.empty() ? 0 : chunks_.back().capacity;
  const std::size_t capacity = std::max(bytes, std::clamp(previous * 2, kFirstChunk, kLargestChunk));
  written_ += chunks_.empty() ? 0 : chunks_.back().used;
  chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
  openLast();
}

void ResponseBuffer::appendLong(std::string_view text) {
  while (!text.empty()) {
    if (cursor_ == limit_) grow(1);
    const std::size_t part = std::min(text.size(), static_cast<std::size_t>(limit_ - cursor_));
    std::memcpy(cursor_, text.data(), part);
    cursor_ += part;
    text.remove_prefix(part);
  }
}

void ResponseBuffer::append(ResponseBuffer&& other) {
  const std::size_t offset = size();
  if (other.size() <= kCopiedWhenJoined) {
    other.closeChunk();
    for (const Chunk& chunk : other.chunks_) append(std::string_view(chunk.bytes.get(), chunk.used));
  } else {
    closeChunk();
    other.closeChunk();
    written_ = offset;  // every chunk of ours is a closed one now
    for (std::size_t i = 0; i + 1 < other.chunks_.size(); ++i) written_ += other.chunks_[i].used;
    // A chunk of ours that nothing was written to would only stand in the way.
    if (!chunks_.empty() && chunks_.back().used == 0) chunks_.pop_back();
    for (Chunk& chunk : other.chunks_) chunks_.push_back(std::move(chunk));
    openLast();
  }
  for (Error& error : other.errors_) errors_.push_back(std::move(error));
  other = ResponseBuffer();
}

void ResponseBuffer::rollback(Mark mark) {
  errors_.resize(std::min(errors_.size(), mark.errors));
  if (mark.size >= size()) return;
  closeChunk();
  // Chunks that begin after the mark go; the one that holds it is cut there.
  while (chunks_.size() > 1 && written_ > mark.size) {
    chunks_.pop_back();
    written_ -= chunks_.back().used;
  }
  chunks_.back().used = mark.size - written_;
  openLast();
}

void ResponseBuffer::copyTo(std::string& out) const {
  // With room for what usually follows (the closing braces of the response), so that writing
  // that does not move the whole text once more.
  const std::size_t needed = out.size() + size();
  if (out.capacity() < needed) out.reserve(needed + needed / 16 + 64);
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    const char* bytes = chunks_[i].bytes.get();
    const std::size_t used = i + 1 == chunks_.size() ? static_cast<std::size_t>(cursor_ - bytes) : chunks_[i].used;
    out.append(bytes, used);
  }
}

std::string ResponseBuffer::str() const {
  std::string text;
  copyTo(text);
  return text;
}

void appendLongJsonString(ResponseBuffer& out, std::string_view text) {
  // A slice at a time, so that the room asked for stays small whatever the text's length.
  constexpr std::size_t kSlice = 1024;
  // The slice's bytes escaped, a UTF-8 sequence that crosses its end, and the quotes.
  const auto room = [](std::size_t bytes) {
    return (bytes + kLongestUtf8Sequence) * kMaxEscapedBytes + kEscapeSlack + 2;
  };
  char* cursor = out.reserve(room(std::min(text.size(), kSlice)));
  *cursor++ = '"';
  for (std::size_t i = 0; i < text.size();) {
    if (i) {
      out.commit(cursor);
      cursor = out.reserve(room(std::min(text.size() - i, kSlice)));
    }
    i = escapeJsonText(text, i, std::min(text.size(), i + kSlice), cursor);
  }
  *cursor++ = '"';
  out.commit(cursor);
}

}  // namespace graphql
