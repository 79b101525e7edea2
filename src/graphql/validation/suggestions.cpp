// "Did you mean ...?" hints: the names within a small edit distance of a misspelt one.
#include <algorithm>
#include <cctype>

#include "graphql/validation/context.h"

namespace graphql::validation {

namespace {

// Only the hint text is capped; suggestionList returns every close name.
constexpr std::size_t kMaxSuggestions = 5;

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Edit distance with transpositions, or nothing when it exceeds `threshold`. A name that
// differs only in letter case counts as one edit.
std::optional<std::size_t> distance(std::string_view input, std::string_view option, std::size_t threshold) {
  // An exact match is 0 edits and a case-only difference, such as "name" against "Name", is 1,
  // both decided before any table is built.
  if (input == option) return 0;
  std::string a = lowerCase(option), b = lowerCase(input);
  if (a == b) return 1;
  // With a as the longer string, a length gap above threshold alone rules the pair out.
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > threshold) return std::nullopt;
  // Three rolling rows are kept because a transposition reads the row two above; row i lives at i
  // % 3.
  std::vector<std::vector<std::size_t>> rows(3, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t j = 0; j <= b.size(); ++j) rows[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    auto& upRow = rows[(i - 1) % 3];
    auto& currentRow = rows[i % 3];
    std::size_t smallest = currentRow[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t best = std::min({upRow[j] + 1, currentRow[j - 1] + 1, upRow[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        best = std::min(best, rows[(i - 2) % 3][j - 2] + 1);
      currentRow[j] = best;
      smallest = std::min(smallest, best);
    }
    // Later rows build on this one, so once every cell of a row exceeds threshold the search stops
    // early.
    if (smallest > threshold) return std::nullopt;
  }
  const std::size_t result = rows[a.size() % 3][b.size()];
  if (result > threshold) return std::nullopt;
  return result;
}

}  // namespace

std::vector<std::string_view> suggestionList(std::string_view input, const std::vector<std::string_view>& options) {
  // Allows about 40% of the input's length plus one: "nmae" (4 letters) gets 4*4/10+1 = 2 edits, a
  // 10-letter name gets 5.
  const std::size_t threshold = input.size() * 4 / 10 + 1;
  std::vector<std::pair<std::size_t, std::string_view>> close;
  for (std::string_view option : options)
    if (auto d = distance(input, option, threshold)) close.emplace_back(*d, option);
  // Pairs sort by distance, then by name, so the closest names come first.
  std::stable_sort(close.begin(), close.end());
  std::vector<std::string_view> names;
  for (const auto& entry : close) names.push_back(entry.second);
  // Equal names have equal distances, so after sorting any repeats sit side by side.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string didYouMeanList(const std::vector<std::string_view>& suggestions, std::string_view prefix) {
  if (suggestions.empty()) return {};
  std::string text = " Did you mean ";
  if (!prefix.empty()) text.append(prefix).append(" ");
  const std::size_t count = std::min(suggestions.size(), kMaxSuggestions);
  for (std::size_t i = 0; i < count; ++i) {
    // Two names read A or B; three or more read A, B, or C.
    if (i > 0) text += count == 2 ? " or " : (i + 1 == count ? ", or " : ", ");
    text += quoted(suggestions[i]);
  }
  return text + "?";
}

std::string didYouMean(std::string_view input, const std::vector<std::string_view>& options) {
  return didYouMeanList(suggestionList(input, options));
}

}  // namespace graphql::validation
