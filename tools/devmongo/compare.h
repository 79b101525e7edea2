#pragma once
// MongoDB's comparison order of values: first the canonical rank of the type (missing <
// null < numbers < strings < documents < arrays < ...), then the values; numbers compare by
// value across int32, int64 and double, strings by bytes, documents field by field.
#include <cstdint>
#include <string>

#include "value.h"

namespace devmongo {

inline int canonicalRank(Type type) {
  switch (type) {
    case Type::MinKey: return -1;
    case Type::Missing:
    case Type::Undefined: return 0;
    case Type::Null: return 5;
    case Type::Double:
    case Type::Int32:
    case Type::Int64:
    case Type::Decimal128: return 10;
    case Type::String:
    case Type::Symbol: return 15;
    case Type::Document: return 20;
    case Type::Array: return 25;
    case Type::Binary: return 30;
    case Type::ObjectId: return 35;
    case Type::Bool: return 40;
    case Type::Date: return 45;
    case Type::Timestamp: return 47;
    case Type::Regex: return 50;
    case Type::DbPointer: return 55;
    case Type::Code: return 60;
    case Type::CodeWithScope: return 65;
    case Type::MaxKey: return 127;
  }
  return 0;
}
int compareValues(const Value& a, const Value& b);
inline bool valuesEqual(const Value& a, const Value& b) { return compareValues(a, b) == 0; }

// A byte string that is the same for two values exactly when compareValues holds them
// equal (1, 1L and 1.0; {a: 1} and {a: 1.0}): the key of hash indexes.
std::string equalityKey(const Value& value);
// Appends the same bytes to `key`; keys appended one after another stay apart.
void appendEqualityKey(std::string& key, const Value& value);

// A hash that is the same for two values whenever compareValues holds them equal; it reads
// only the first entries of documents and arrays a few levels deep, so values that differ
// further in may share it and callers compare on a match.
uint64_t equalityHash(const Value& value);

struct ValueLess {
  bool operator()(const Value& a, const Value& b) const { return compareValues(a, b) < 0; }
};

// Truthiness of aggregation expressions: false, null, missing, undefined and zero are false.
bool isTruthy(const Value& v);

}  // namespace devmongo

#include <string>
#include <vector>

namespace devmongo {

// Every value a dotted path reaches with MongoDB's query semantics: arrays along the way are
// searched element by element, and a numeric part also indexes an array. `sawMissing` tells
// whether some branch of the path ended at a document without the field.
// The pointers stay valid while `value` lives.
void collectPathValues(const Value& value, const std::vector<std::string>& parts, size_t index,
                       std::vector<const Value*>& out, bool& sawMissing);

// One key of a sort specification; an empty path sorts by the whole value.
struct SortKey {
  std::vector<std::string> path;
  bool ascending = true;
};
using SortPattern = std::vector<SortKey>;

// Stable sort of values by a pattern. The value a document is sorted by for a key: missing
// counts as null, an array as its smallest element in ascending and its largest in
// descending order, an empty array as less than null.
void sortValues(std::vector<Value>& values, const SortPattern& pattern);

}  // namespace devmongo
