#pragma once
// The update engine: "$set" with dotted paths, and the document an upsert inserts.
#include <map>
#include <optional>
#include <string>

#include "value.h"

namespace devmongo {

// The set paths as a tree, children in byte order of their names: MongoDB applies them in
// that order, so new fields are appended sorted while existing ones are replaced in place.
struct SetTree {
  std::map<std::string, SetTree> children;
  std::optional<Value> value;
};

class Updater {
 public:
  // Validates the update document; throws CommandError with MongoDB's code and message.
  explicit Updater(const Value& update);

  // The updated document; throws CommandError when a path cannot be created.
  Document apply(const Document& document) const;
  // The document an upsert inserts when the filter matched nothing: _id, the filter's
  // equality fields, then the set paths.
  Document upsertDocument(const Document& filter) const;

 private:
  SetTree set_;
};

}  // namespace devmongo
