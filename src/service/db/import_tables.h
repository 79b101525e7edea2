#pragma once
// Reading the tables of an export file of format version 2 and the files of the legacy file
// database, which share one line format: one JSON record after the other, separated by line
// breaks (the export writes "}\n{" where the JSON array of its records had "},{").
//
// A table is read record by record, so that a large table never stands in memory as one JSON
// document. The legacy files are append-only logs: a later record with the "_id" of an earlier
// one replaces it, and a record {"$$deleted": true, "_id": ...} removes it; tables written by
// the export never repeat an "_id", so both read alike.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace db {

// The text of every record of the contents, in order. Between records only white space
// holding a line break, or a comma, may stand. Fails with the first syntax error found
// between records.
support::Result<std::vector<std::string_view>> TableRecords(std::string_view contents);

// Parses one record's text; "}" and "{" around a line break inside it are the export's "},{"
// and read as such (a line break can stand in no JSON text value).
support::Result<support::json::Value> ParseTableRecord(std::string_view record);

// The "_id" of a record, and whether the record is a deletion marker.
struct TableRecordKey {
  std::optional<std::string> id;
  bool deleted = false;
};
TableRecordKey tableRecordKey(const support::json::Value& record);

// The records of a table decoded with the JSON decoding rules, the latest record of each
// "_id" in the place of the first, deleted ones left out. The first error fails the whole
// table, leaving `records` as it was.
template <class Record>
support::Status DecodeTable(std::string_view contents, std::vector<Record>& records) {
  auto texts = TableRecords(contents);
  if (!texts) return texts.error();
  std::vector<Record> decoded;
  decoded.reserve(texts->size());  // never grown: a large table is held once
  std::vector<bool> removed;
  std::unordered_map<std::string, std::size_t> slotOfId;
  for (std::string_view text : *texts) {
    auto value = ParseTableRecord(text);
    if (!value) return value.error();
    const TableRecordKey key = tableRecordKey(*value);
    const auto earlier = key.id ? slotOfId.find(*key.id) : slotOfId.end();
    if (key.deleted) {
      if (earlier != slotOfId.end()) removed[earlier->second] = true;
      continue;
    }
    Record record{};
    if (support::Status read = support::json::decode(*value, record); !read) return read;
    if (earlier != slotOfId.end()) {
      decoded[earlier->second] = std::move(record);
      removed[earlier->second] = false;
    } else {
      if (key.id) slotOfId.emplace(*key.id, decoded.size());
      decoded.push_back(std::move(record));
      removed.push_back(false);
    }
  }
  std::size_t kept = 0;
  for (std::size_t at = 0; at < decoded.size(); ++at)
    if (!removed[at]) {
      if (kept != at) decoded[kept] = std::move(decoded[at]);
      ++kept;
    }
  decoded.erase(decoded.begin() + static_cast<std::ptrdiff_t>(kept), decoded.end());
  records = std::move(decoded);
  return {};
}

}  // namespace db
