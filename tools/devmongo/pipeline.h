#pragma once
// Aggregation pipelines: stages parsed up front (so a bad stage fails before any work) and
// applied in turn to the whole set of documents. Stages are registered by name in
// pipeline_stages.cpp.
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "value.h"

namespace devmongo {

// The time limit of one command (maxTimeMS); checked while documents are processed.
class Deadline {
 public:
  Deadline() = default;
  static Deadline afterMillis(int64_t millis);
  void check() const;

 private:
  bool active_ = false;
  std::chrono::steady_clock::time_point at_{};
};

class Matcher;

class Stage {
 public:
  virtual ~Stage() = default;
  virtual void apply(std::vector<Value>& documents, const Deadline& deadline) const = 0;
  // The filter of a $match stage; nullptr for every other stage.
  virtual const Matcher* filter() const { return nullptr; }
};
using StagePtr = std::shared_ptr<const Stage>;

using StageParser = StagePtr (*)(const Value& spec);
StageParser findStage(std::string_view name);

class Pipeline {
 public:
  explicit Pipeline(const Value& stages);
  std::vector<Value> run(std::vector<Value> documents, const Deadline& deadline) const;
  // The filter of a first $match stage, which the input may be narrowed by beforehand.
  const Matcher* leadingMatch() const { return stages_.empty() ? nullptr : stages_.front()->filter(); }

 private:
  std::vector<StagePtr> stages_;
};

}  // namespace devmongo
