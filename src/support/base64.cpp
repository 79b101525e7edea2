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
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* written = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    written[0] = alphabet[(v >> 18) & 63];
    written[1] = alphabet[(v >> 12) & 63];
    written[2] = alphabet[(v >> 6) & 63];
    written[3] = alphabet[v & 63];
    written += 4;
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = unsigned{in[i]} << 16;
    if (rest == 2) v |= unsigned{in[i + 1]} << 8;
    written[0] = alphabet[(v >> 18) & 63];
    written[1] = alphabet[(v >> 12) & 63];
    written[2] = rest == 2 ? alphabet[(v >> 6) & 63] : padding;
    written[3] = padding;
  }
  return out;
}

Result<std::string> decode(std::string_view text) {
  // Every four characters give three bytes at the most; the size is settled at the end.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* written = out.data();
  unsigned group = 0;        // bits gathered for the current quantum
  int inGroup = 0;           // characters of the current quantum, padding included
  int padded = 0;            // padding characters seen in the current quantum
  bool finished = false;     // a padded quantum ended the data
  auto put = [&written](unsigned bits, int bytes) {
    *written++ = static_cast<char>((bits >> 16) & 0xFF);
    if (bytes > 1) *written++ = static_cast<char>((bits >> 8) & 0xFF);
    if (bytes > 2) *written++ = static_cast<char>(bits & 0xFF);
  };
  for (std::size_t i = 0; i < text.size();) {
    // Four characters of the alphabet at the start of a quantum, as nearly all are: decoded at
    // once. Line breaks, padding and errors take the way below, one character at a time.
    if (inGroup == 0 && !finished) {
      const auto* at = reinterpret_cast<const unsigned char*>(text.data());
      for (; i + 4 <= text.size(); i += 4) {
        int first = reverse[at[i]], second = reverse[at[i + 1]], third = reverse[at[i + 2]], fourth = reverse[at[i + 3]];
        if ((first | second | third | fourth) < 0) break;  // one is notInAlphabet
        unsigned bits = (static_cast<unsigned>(first) << 18) | (static_cast<unsigned>(second) << 12) |
                        (static_cast<unsigned>(third) << 6) | static_cast<unsigned>(fourth);
        written[0] = static_cast<char>(bits >> 16);
        written[1] = static_cast<char>((bits >> 8) & 0xFF);
        written[2] = static_cast<char>(bits & 0xFF);
        written += 3;
      }
      if (i == text.size()) break;
    }
    char c = text[i++];
    if (c == '\r' || c == '\n') continue;
    if (finished) return illegalAt(i - 1);
    if (c == padding) {
      if (inGroup < 2) return illegalAt(i - 1);
      ++padded;
      ++inGroup;
    } else {
      int bits = reverse[static_cast<unsigned char>(c)];
      if (bits == notInAlphabet || padded > 0) return illegalAt(i - 1);
      group = (group << 6) | static_cast<unsigned>(bits);
      ++inGroup;
    }
    if (inGroup == 4) {
      group <<= 6 * padded;
      put(group, 3 - padded);
      finished = padded > 0;
      group = 0;
      inGroup = 0;
      padded = 0;
    }
  }
  if (inGroup != 0) return illegalAt(text.size());
  out.resize(static_cast<std::size_t>(written - out.data()));
  return out;
}

}  // namespace support::base64
