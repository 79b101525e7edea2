#include "graphql/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace graphql {

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  return length;
}

namespace {

// Bytes that need no escaping and start no multi-byte sequence.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool isPlain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The escape of one byte that is no part of a UTF-8 sequence.
char* escapeByte(char* out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  switch (c) {
    case '"': return put(out, "\\\"");
    case '\\': return put(out, "\\\\");
    case '\t': return put(out, "\\t");
    case '\n': return put(out, "\\n");
    case '\r': return put(out, "\\r");
    default:  // the other control characters
      out = put(out, "\\u00");
      *out++ = hex[c >> 4];
      *out++ = hex[c & 0xF];
      return out;
  }
}

// The bytes of an 8-byte word (in memory order) up to the first one that is not plain: below
// U+0020, '"', '\\' or 0x80 and above. Borrows can mark bytes after the first such one, never
// before it, and only the first counts.
std::size_t plainPrefix(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const std::uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');
  const std::uint64_t marked =
      ((word - ones * 0x20) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | word) & highs;
  return marked ? static_cast<std::size_t>(std::countr_zero(marked)) / 8 : 8;
}

// The `left` (1 to 7) bytes at text[at] as one word, the rest filled with spaces (which are plain):
// read as the last eight bytes before the end and shifted where the text is that long, so that
// the tail of an identifier or a date costs one load; a text shorter than a word is read in two
// loads that overlap (the bytes read twice land on the same place) or, below four bytes, as its
// first, middle and last byte.
std::uint64_t tailWord(std::string_view text, std::size_t at, std::size_t left) {
  constexpr std::uint64_t spaces = 0x2020202020202020;
  const char* bytes = text.data() + at;
  if (at + left >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + left - 8, 8);
    return (word >> (8 * (8 - left))) | (spaces << (8 * left));
  }
  std::uint64_t word;
  if (left >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + left - 4, 4);
    word = low | (std::uint64_t{high} << (8 * (left - 4)));
  } else {
    const auto byte = [&](std::size_t k) { return std::uint64_t{static_cast<unsigned char>(bytes[k])} << (8 * k); };
    word = byte(0) | byte(left / 2) | byte(left - 1);
  }
  return word | (spaces << (8 * left));
}

}  // namespace

std::size_t escapeJsonText(std::string_view text, std::size_t from, std::size_t to, char*& out) {
  std::size_t i = from;
  char* cursor = out;
  while (i < to) {
    // Copy the run of plain bytes in one go: eight at a time (the room asked for covers eight
    // written however few of them count), the last few as one padded word.
    if (std::endian::native == std::endian::little) {
      std::size_t plain = 8;
      while (plain == 8 && i + 8 <= to) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        std::memcpy(cursor, &word, 8);
        plain = plainPrefix(word);
        cursor += plain;
        i += plain;
      }
      if (plain == 8 && i < to) {
        const std::size_t left = to - i;
        const std::uint64_t word = tailWord(text, i, left);
        std::memcpy(cursor, &word, 8);
        plain = std::min(plainPrefix(word), left);
        cursor += plain;
        i += plain;
      }
    } else {
      std::size_t run = i;
      while (run < to && isPlain(text[run])) ++run;
      std::memcpy(cursor, text.data() + i, run - i);
      cursor += run - i;
      i = run;
    }
    if (i == to) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      cursor = escapeByte(cursor, c);
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      cursor = put(cursor, "\\ufffd");
      ++i;
    } else {
      std::memcpy(cursor, text.data() + i, length);
      cursor += length;
      i += length;
    }
  }
  out = cursor;
  return i;
}

void appendJsonString(std::string& out, std::string_view text) {
  // Escaped a slice at a time through a buffer on the stack, which bounds what the worst case
  // needs without sizing the string for it.
  constexpr std::size_t kSlice = 256;
  char escaped[(kSlice + kLongestUtf8Sequence) * kMaxEscapedBytes + kEscapeSlack];
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    char* end = escaped;
    i = escapeJsonText(text, i, std::min(text.size(), i + kSlice), end);
    out.append(escaped, end);
  }
  out += '"';
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

}  // namespace graphql
