#include "support/base64.h"

#include <array>

namespace support::base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char padding = '=';
constexpr int notInAlphabet = -1;

constexpr std::array<int, 256> makeReverse() {
  std::array<int, 256> table{};
  for (int& entry : table) entry = notInAlphabet;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}
constexpr std::array<int, 256> reverse = makeReverse();

Error illegalAt(std::size_t offset) { return makeError("illegal base64 data at input byte " + std::to_string(offset)); }

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : padding;
    out += padding;
  }
  return out;
}

Result<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned group = 0;        // bits gathered for the current quantum
  int inGroup = 0;           // characters of the current quantum, padding included
  int padded = 0;            // padding characters seen in the current quantum
  bool finished = false;     // a padded quantum ended the data
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (finished) return illegalAt(i);
    if (c == padding) {
      if (inGroup < 2) return illegalAt(i);
      ++padded;
      ++inGroup;
    } else {
      int bits = reverse[static_cast<unsigned char>(c)];
      if (bits == notInAlphabet || padded > 0) return illegalAt(i);
      group = (group << 6) | static_cast<unsigned>(bits);
      ++inGroup;
    }
    if (inGroup == 4) {
      group <<= 6 * padded;
      out += static_cast<char>((group >> 16) & 0xFF);
      if (padded < 2) out += static_cast<char>((group >> 8) & 0xFF);
      if (padded < 1) out += static_cast<char>(group & 0xFF);
      finished = padded > 0;
      group = 0;
      inGroup = 0;
      padded = 0;
    }
  }
  if (inGroup != 0) return illegalAt(text.size());
  return out;
}

}  // namespace support::base64
