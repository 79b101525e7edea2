#pragma once
// Writing JSON text for responses.
#include <cstddef>
#include <string>
#include <string_view>

namespace graphql {

// Appends `text` as a JSON string: quotes, `"` and `\` escaped, TAB, LF and CR as \t, \n and
// \r, every other character below U+0020 as \u00XX. Other characters are copied as they are;
// a byte that is not part of valid UTF-8 is written as \ufffd so that the response stays
// valid JSON whatever a stored text holds.
void appendJsonString(std::string& out, std::string_view text);
std::string jsonString(std::string_view text);

// The escaping of appendJsonString, without the quotes, for writers of their own: escapes
// text[from, to) into `out` and advances it, and returns where it stopped, which is `to` or, when
// a UTF-8 sequence starts before `to` and ends after it, the end of that sequence. `out` needs
// room for kMaxEscapedBytes per byte read and kEscapeSlack bytes more (plain bytes are copied
// a word at a time, the bytes past the end of the text included).
inline constexpr std::size_t kMaxEscapedBytes = 6;
inline constexpr std::size_t kLongestUtf8Sequence = 4;
inline constexpr std::size_t kEscapeSlack = 8;
std::size_t escapeJsonText(std::string_view text, std::size_t from, std::size_t to, char*& out);

// Length of the valid UTF-8 sequence that starts at text[at], or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

}  // namespace graphql
