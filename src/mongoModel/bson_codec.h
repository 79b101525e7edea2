#pragma once
// BSON encoding and decoding of the stored records.
//
// Encoding writes the declared BSON names in declaration order, leaves absent fields out
// unless the record marks them as always written (then null), and writes whole numbers as
// int32 when they fit. Decoding ignores undeclared fields (the pipelines add helper fields
// such as `sortname`), reads numbers leniently across int32, int64, double and decimal128,
// turns null into an absent field, and overwrites only the fields the document carries, so
// decoding several documents into one record lets later ones win.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mongoModel/bson_document.h"
#include "mongoModel/leakage_document.h"

namespace mongoModel {

// Defined for every record of leakage_document.h; other types fail to link.
template <class Record>
Bson ToBson(const Record& record);

// Decodes `document` into `into`. A field of the wrong BSON type is left as it was and the
// first such problem is returned; the other fields are still decoded.
template <class Record>
std::optional<std::string> FromBson(const bson_t* document, Record& into);

// The fields of each record that a reader never looks at, so that decoding leaves them out:
// nothing of them is copied or allocated, yet they are still checked, so that a field of the
// wrong BSON type gives the same problem as when it is decoded. Named by their BSON names; a
// name the record does not declare is a programming error and throws std::logic_error.
class LeftOut {
 public:
  template <class Record>
  LeftOut& fields(std::initializer_list<const char*> names);
  // Every field of the record but those named.
  template <class Record>
  LeftOut& fieldsBut(std::initializer_list<const char*> kept);
  // Whether the field named `name` of the record is left out.
  template <class Record>
  bool leaves(const char* name) const;
  // The positions in the record's field table of the fields left out, as bits.
  template <class Record>
  std::uint64_t of() const {
    for (const auto& [record, positions] : records_)
      if (record == &kTag<Record>) return positions;
    return 0;
  }

 private:
  template <class Record>
  static constexpr char kTag = 0;  // its address tells the records apart
  std::vector<std::pair<const void*, std::uint64_t>> records_;
};

// FromBson leaving out those fields.
template <class Record>
std::optional<std::string> FromBson(const bson_t* document, Record& into, const LeftOut& leftOut);

// Checks `document` as a record, keeping nothing (the first problem that FromBson would find),
// and appends to `kept` a document of the elements that FromBson leaving out `leftOut` reads: all
// but the record's fields it names, in their order (nested documents whole). Decoded leaving out
// those fields, the kept document gives the same record as `document`; with nothing left out it
// is `document` itself. For documents kept a while to be decoded later, smaller.
template <class Record>
std::optional<std::string> CheckKeepingRead(const bson_t* document, const LeftOut& leftOut, std::string& kept);

// CheckKeepingRead of a document given element by element, as a document put together from the
// parts of others is, without putting it together first: element() takes each in turn, standing
// on it where it lies, under `key` (its own name when null); finish() appends the end of the kept
// document and gives the first problem. Both give what CheckKeepingRead of the whole document
// would.
template <class Record>
class KeptRead {
 public:
  KeptRead(const LeftOut& leftOut, std::string& kept);
  KeptRead(const KeptRead&) = delete;
  KeptRead& operator=(const KeptRead&) = delete;
  // True when the element is kept.
  bool element(const bson_iter_t* value, const char* key = nullptr);
  std::optional<std::string> finish();

 private:
  const LeftOut& leftOut_;
  const std::uint64_t leftOutFields_;
  std::string& kept_;
  const std::size_t start_;
  std::size_t previous_;  // the field found last (none: the table's size)
  std::optional<std::string> first_;
};

}  // namespace mongoModel
