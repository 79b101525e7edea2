#pragma once
// Reading the tables of an export file of format version 2 and the files of the legacy file
// database, which share one line format: one JSON record after the other, separated by line
// breaks (the export writes "}\n{" where the JSON array of its records had "},{").
//
// A table is read record by record, so that a large table never stands in memory as one JSON
// document. The legacy files are append-only logs: a later record with the "_id" of an earlier
// one replaces it, and a record {"$$deleted": true, "_id": ...} removes it; tables written by
// the export never repeat an "_id", so both read alike.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace db {

// Calls `each` with every record of the contents, in order. Between records only white space
// holding a line break, or a comma, may stand; "}" and "{" around a line break inside a record
// are the export's "},{" and read as such (a line break can stand in no JSON text value).
// The first syntax error, or the first error `each` returns, ends the walk with that error.
support::Status ForEachTableRecord(std::string_view contents,
                                   const std::function<support::Status(const support::json::Value&)>& each);

// The "_id" of a record, and whether the record is a deletion marker.
struct TableRecordKey {
  std::optional<std::string> id;
  bool deleted = false;
};
TableRecordKey tableRecordKey(const support::json::Value& record);

// The records of a table decoded with the JSON decoding rules, the latest record of each
// "_id" in the place of the first, deleted ones left out. The first type error fails the
// whole table, leaving `records` as it was.
template <class Record>
support::Status DecodeTable(std::string_view contents, std::vector<Record>& records) {
  std::vector<std::optional<Record>> slots;
  std::unordered_map<std::string, std::size_t> slotOfId;
  support::Status walked = ForEachTableRecord(contents, [&](const support::json::Value& value) -> support::Status {
    const TableRecordKey key = tableRecordKey(value);
    const auto earlier = key.id ? slotOfId.find(*key.id) : slotOfId.end();
    if (key.deleted) {
      if (earlier != slotOfId.end()) slots[earlier->second].reset();
      return {};
    }
    Record record{};
    if (support::Status decoded = support::json::decode(value, record); !decoded) return decoded;
    if (earlier != slotOfId.end()) {
      slots[earlier->second] = std::move(record);
    } else {
      if (key.id) slotOfId.emplace(*key.id, slots.size());
      slots.push_back(std::move(record));
    }
    return {};
  });
  if (!walked) return walked;
  records.clear();
  records.reserve(slots.size());
  for (auto& slot : slots)
    if (slot) records.push_back(std::move(*slot));
  return {};
}

}  // namespace db
