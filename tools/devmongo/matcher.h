#pragma once
// Query filters ({"a.b": {"$in": [...]}, "$expr": ...}) parsed once and tested per document.
#include <memory>

#include "value.h"

namespace devmongo {

class MatchNode {
 public:
  virtual ~MatchNode() = default;
  virtual bool matches(const Value& document) const = 0;
};

class Matcher {
 public:
  explicit Matcher(const Document& filter);
  bool matches(const Value& document) const { return root_->matches(document); }

 private:
  std::shared_ptr<const MatchNode> root_;
};

// The fields a filter fixes to one value ({k: v}, {k: {$eq: v}}, {k: {$in: [v]}}, also
// inside $and), sorted by path: what an upsert seeds a new document with.
std::vector<std::pair<std::string, Value>> equalityFields(const Document& filter);

}  // namespace devmongo
