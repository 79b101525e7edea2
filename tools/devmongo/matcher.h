#pragma once
// Query filters ({"a.b": {"$in": [...]}, "$expr": ...}) parsed once and tested per document.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "value.h"

namespace devmongo {

class MatchNode {
 public:
  virtual ~MatchNode() = default;
  virtual bool matches(const Value& document) const = 0;
};

// A top-level equality of a filter that an index on the path can answer: every matching
// document holds one of the values at the path (scalars only, never null).
struct IndexableEquality {
  std::string path;
  std::vector<Value> values;
};

class Matcher {
 public:
  explicit Matcher(const Document& filter);
  bool matches(const Value& document) const { return root_->matches(document); }
  const std::optional<IndexableEquality>& indexableEquality() const { return equality_; }

 private:
  std::shared_ptr<const MatchNode> root_;
  std::optional<IndexableEquality> equality_;
};

// Whether an index holds values of this type (scalars whose equality the index key decides).
bool isIndexableScalar(const Value& value);

// The fields a filter fixes to one value ({k: v}, {k: {$eq: v}}, {k: {$in: [v]}}, also
// inside $and), sorted by path: what an upsert seeds a new document with.
std::vector<std::pair<std::string, Value>> equalityFields(const Document& filter);

}  // namespace devmongo
