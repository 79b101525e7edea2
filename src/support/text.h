#pragma once
// Text helpers that work on UTF-8 independently of the process locale.
#include <string>
#include <string_view>

namespace support::text {

// Lower-cases every character by the simple Unicode case mapping ("MÜLLER" gives "müller",
// "ÉTÉ" gives "été"); bytes that are not valid UTF-8 are kept as they are.
std::string lowerUtf8(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace support::text
