#pragma once
// GraphQL documents built to be long or deep, as a hostile client would send them.
#include <cstddef>
#include <string>
#include <string_view>

namespace testcommon {

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `top` (which spreads F0), then fragments F0 ... F<length-1> on `type`, each spreading the next
// and the last selecting `last`: "{...F0} fragment F0 on Query{...F1} ... fragment F9 on
// Query{__typename}", some 35 bytes a fragment.
inline std::string fragmentChain(int length, std::string_view type, std::string_view last,
                                 std::string_view top = "{...F0}") {
  std::string query(top);
  for (int i = 0; i < length; ++i) {
    query += " fragment F" + std::to_string(i) + " on ";
    query += type;
    query += "{" + (i + 1 < length ? "...F" + std::to_string(i + 1) : std::string(last)) + "}";
  }
  return query;
}

}  // namespace testcommon
