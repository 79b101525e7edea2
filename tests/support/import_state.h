#pragma once
// What a user sees of the store around an import, for the tests of interrupted imports: every
// row as company, project and leakage tag, the pictures, the profile's first name and how many
// imports are recorded as unfinished.
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace testimport {

struct State {
  std::multiset<std::string> rows;
  std::map<std::string, std::string> pictures;  // file name -> content
  std::string profile;
  std::size_t unfinished = 0;
  bool operator==(const State&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const State& state) {
  out << state.rows.size() << " rows, profile " << state.profile << ", " << state.unfinished << " unfinished, pictures";
  for (const auto& [name, content] : state.pictures) out << " " << name << "=" << content;
  return out;
}

// The row as the state shows it.
inline std::string rowOf(const std::string& company, const std::string& project, const std::string& leakTag) {
  return company + "|" + project + "|" + leakTag;
}

}  // namespace testimport
