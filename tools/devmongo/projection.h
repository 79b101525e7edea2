#pragma once
// Field-shaping shared by $addFields/$set, $project, $unset and the projection of find:
// a tree of dotted paths, each included, excluded or computed by an expression.
#include <memory>
#include <string>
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

  Value apply(const Value& document) const;

  struct Node;

 private:
  Projection(Mode mode, std::shared_ptr<const Node> root) : mode_(mode), root_(std::move(root)) {}

  Mode mode_;
  std::shared_ptr<const Node> root_;
};

}  // namespace devmongo
