#include "support/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace support::text {
namespace {

// The lead byte of each multi-byte form: its mask and tag, the sequence length and the smallest
// code point the form may carry (anything smaller is an overlong form).
struct Form {
  unsigned char mask, tag;
  std::size_t length;
  char32_t smallest;
};
constexpr Form multiByteForms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};

// The length of the valid UTF-8 sequence at `at` with its code point, or 0 when the bytes there
// are not one (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t decodeAt(std::string_view text, std::size_t at, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  for (const Form& form : multiByteForms) {
    if ((lead & form.mask) != form.tag) continue;
    if (at + form.length > text.size()) return 0;
    char32_t value = lead & static_cast<unsigned char>(~form.mask);
    for (std::size_t i = 1; i < form.length; ++i) {
      if ((byte(at + i) & 0xC0) != 0x80) return 0;
      value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < form.smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return form.length;
  }
  return 0;
}

char32_t lower(char32_t c) {
  // The C library's UTF-8 character classes carry the Unicode case mapping; without them only
  // ASCII letters are mapped.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8) {
    const wint_t mapped = towlower_l(static_cast<wint_t>(c), utf8);
    // A mapping that would leave valid UTF-8 is not taken.
    if (mapped <= 0x10FFFF && !(mapped >= 0xD800 && mapped <= 0xDFFF)) return static_cast<char32_t>(mapped);
    return c;
  }
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

}  // namespace

std::size_t decodeUtf8At(std::string_view text, std::size_t at, char32_t& codePoint) {
  return decodeAt(text, at, codePoint);
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view text) {
  char32_t c = 0;
  std::size_t length = 0;
  while (!text.empty() && (length = decodeAt(text, 0, c)) != 0 && isSpace(c)) text.remove_prefix(length);
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (decodeAt(text, start, c) != text.size() - start || !isSpace(c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string lowerUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = decodeAt(text, at, codePoint);
    if (length == 0) {
      out += text[at++];
      continue;
    }
    appendUtf8(out, lower(codePoint));
    at += length;
  }
  return out;
}

}  // namespace support::text
