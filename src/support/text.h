#pragma once
// Text helpers that work on UTF-8 independently of the process locale.
#include <string>
#include <string_view>

namespace support::text {

// Lower-cases every character by the simple Unicode case mapping ("MÜLLER" gives "müller",
// "ÉTÉ" gives "été"); bytes that are not valid UTF-8 are kept as they are.
std::string lowerUtf8(std::string_view text);

// The length of the valid UTF-8 sequence that starts at `at`, with its code point, or 0 when
// the bytes there are not one (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t decodeUtf8At(std::string_view text, std::size_t at, char32_t& codePoint);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void appendUtf8(std::string& out, char32_t codePoint);

// Whether a code point is white space by Unicode's White_Space property: tab, line feed, line
// and form feed, carriage return, space, U+0085, U+00A0 (no-break space), U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isSpace(char32_t codePoint);

// The text without the white space (isSpace) at either end.
std::string_view trimSpace(std::string_view text);

}  // namespace support::text
