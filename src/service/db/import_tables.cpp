#include "service/db/import_tables.h"

namespace db {
namespace {

namespace json = support::json;

constexpr const char* kDeletedMarker = "$$deleted";
constexpr const char* kIdMember = "_id";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the white space starting at `at`; `sawLineBreak` tells whether it held one.
std::size_t skipSpace(std::string_view text, std::size_t at, bool& sawLineBreak) {
  sawLineBreak = false;
  while (at < text.size() && isSpace(text[at])) {
    if (text[at] == '\n') sawLineBreak = true;
    ++at;
  }
  return at;
}

support::Error syntaxError(std::string_view what, std::size_t offset) {
  return support::makeError(std::string(what) + " at offset " + std::to_string(offset));
}

// The end of the JSON object that starts at `start`, strings and nesting respected; npos
// when the text ends first.
std::size_t objectEnd(std::string_view text, std::size_t start) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// One record's text with every "}" + white space holding a line break + "{" read as "},{".
std::string restoreSeparators(std::string_view record) {
  std::string out;
  out.reserve(record.size());
  for (std::size_t i = 0; i < record.size(); ++i) {
    out += record[i];
    if (record[i] != '}') continue;
    bool sawLineBreak = false;
    const std::size_t next = skipSpace(record, i + 1, sawLineBreak);
    if (sawLineBreak && next < record.size() && record[next] == '{') {
      out += ',';
      i = next - 1;
    }
  }
  return out;
}

}  // namespace

support::Result<std::vector<std::string_view>> TableRecords(std::string_view contents) {
  std::vector<std::string_view> records;
  bool sawLineBreak = false;
  std::size_t at = skipSpace(contents, 0, sawLineBreak);
  while (at < contents.size()) {
    if (contents[at] != '{') return syntaxError("a record must begin with '{'", at);
    const std::size_t end = objectEnd(contents, at);
    if (end == std::string_view::npos) return syntaxError("unexpected end of a record", at);
    records.push_back(contents.substr(at, end - at));
    at = skipSpace(contents, end, sawLineBreak);
    if (at < contents.size() && contents[at] == ',') {
      at = skipSpace(contents, at + 1, sawLineBreak);
      if (at >= contents.size()) return syntaxError("a record must follow ','", at);
    } else if (at < contents.size() && !sawLineBreak) {
      return syntaxError("records must be separated by a line break", at);
    }
  }
  return records;
}

support::Result<json::Value> ParseTableRecord(std::string_view record) {
  return record.find('\n') == std::string_view::npos ? json::parse(record) : json::parse(restoreSeparators(record));
}

TableRecordKey tableRecordKey(const json::Value& record) {
  TableRecordKey key;
  if (!record.isObject()) return key;
  if (const json::Value* id = record.find(kIdMember); id && id->isString()) key.id = id->text();
  if (const json::Value* deleted = record.find(kDeletedMarker); deleted && deleted->isBool()) key.deleted = deleted->asBool();
  return key;
}

}  // namespace db
