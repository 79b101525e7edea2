#pragma once
// Where the tables of an import of format version 2 come from, read as often as the import
// needs them: the entries of an export file on disk, read piece by piece (the file is never
// held whole, and a table's contents reach their reader as they are unescaped), or tables at
// hand (the legacy files of the migration, read from their own files; tables in memory).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/db/export_format.h"
#include "service/db/import_tables.h"

namespace db::imports {

// What reading the tables does with each one.
class TableVisitor {
 public:
  // The reader of the contents of the table numbered `number` (from 0, in order), named
  // `name`; none to pass over them.
  virtual TableRecordReader* open(std::size_t number, std::string_view name) = 0;
  // The table's contents have ended (`read` tells how reading them went); a table that cannot
  // be read spoils no other.
  virtual void close(std::size_t number, support::Status read) = 0;

 protected:
  ~TableVisitor() = default;
};

class TableSource {
 public:
  virtual ~TableSource() = default;
  // Reads every table once, in order. An error of the source itself (a file that cannot be
  // read, an export file that is not one) ends the reading and is returned; the tables read
  // until then have been handed over.
  virtual support::Status read(TableVisitor& visitor) const = 0;
};

// The entries of an export file: {"entries": [{"filename", "contents"}, ...], "appVersion"},
// with the record decoding rules of support/json.h (member names matched without regard to
// letter case, null for an empty value, other members ignored, a wrong type fails the file).
// The text of an entry's contents is held only while its file name is not yet known (it comes
// first in every file the export writes). An entry that names its table twice, or holds its
// contents twice, and a file with two lists of entries, are refused as ambiguous.
std::unique_ptr<TableSource> ExportFileTables(std::string path);
// One table per file, under its name (the files of the legacy file database).
std::unique_ptr<TableSource> FileTables(std::vector<std::pair<std::string, std::string>> namesAndPaths);

// The members of a file whose root is a JSON object (format version 1), read piece by piece: the
// file is never held whole, nor parsed into one document.
class MemberVisitor {
 public:
  // A member of the root begins; `list` when its value is an array, whose elements follow.
  virtual support::Status member(std::string_view name, bool list) = 0;
  // An element of the member's array, or the member's whole value when it is none, as its text.
  virtual support::Status value(std::string_view text) = 0;

 protected:
  ~MemberVisitor() = default;
};
// Reads the file: its syntax is checked as a whole by a JSON parser alongside. An error of the
// syntax, a root that is no object, or an error of the visitor ends the reading.
support::Status ReadObjectMembers(const std::string& path, MemberVisitor& visitor);

}  // namespace db::imports
