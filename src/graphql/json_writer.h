#pragma once
// Writing JSON text for responses.
#include <string>
#include <string_view>

namespace graphql {

// Appends `text` as a JSON string: quotes, `"` and `\` escaped, TAB, LF and CR as \t, \n and
// \r, every other character below U+0020 as \u00XX. Other characters are copied as they are;
// a byte that is not part of valid UTF-8 is written as \ufffd so that the response stays
// valid JSON whatever a stored text holds.
void appendJsonString(std::string& out, std::string_view text);
std::string jsonString(std::string_view text);

// Length of the valid UTF-8 sequence that starts at text[at], or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

}  // namespace graphql
