#pragma once
// Field-shaping shared by $addFields/$set, $project, $unset and the projection of find:
// a tree of dotted paths, each included, excluded or computed by an expression.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expression.h"
#include "value.h"

namespace devmongo {

class Projection {
 public:
  enum class Mode { AddFields, Inclusion, Exclusion };

  // `stageName` names the stage in error messages ("$project", "$addFields").
  static Projection addFields(const Value& spec, const std::string& stageName);
  static Projection project(const Value& spec, const std::string& stageName);
  static Projection unset(const std::vector<std::string>& paths);

  // Buffers that one application leaves to the next, so that a stage does not allocate
  // them anew for every document.
  struct Scratch {
    std::vector<char> reached;
    std::vector<Value> values;
  };

  // The document reshaped. It is changed in place where this value is its sole holder, so
  // callers that are done with the input move it in.
  Value apply(Value document, Scratch& scratch) const;
  Value apply(Value document) const {
    Scratch scratch;
    return apply(std::move(document), scratch);
  }

  // For reordering $addFields stages. The top-level fields this projection sets fields
  // below (not whole), in order; for those the paths it sets and what their expressions
  // read; what it reads and sets at the top level as a whole.
  bool isAddFields() const { return mode_ == Mode::AddFields; }
  std::vector<std::string> nestedTopFields() const;
  std::vector<std::vector<std::string>> pathsSetBelow(std::string_view topField) const;
  Reads readsBelow(std::string_view topField) const;
  Reads reads() const;
  std::vector<std::string> topFields() const;
  // The same $addFields setting only the top-level fields named, or all but those.
  Projection only(const std::vector<std::string>& topFields) const;
  Projection without(const std::vector<std::string>& topFields) const;

  struct Node;

 private:
  Projection(Mode mode, std::shared_ptr<const Node> root, size_t computedCount)
      : mode_(mode), root_(std::move(root)), computedCount_(computedCount) {}

  Mode mode_;
  std::shared_ptr<const Node> root_;
  size_t computedCount_;  // computed fields, numbered as the specification gives them
};

}  // namespace devmongo
