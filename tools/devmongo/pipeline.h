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

class Stage {
 public:
  virtual ~Stage() = default;
  virtual void apply(std::vector<Value>& documents, const Deadline& deadline) const = 0;
};
using StagePtr = std::shared_ptr<const Stage>;

using StageParser = StagePtr (*)(const Value& spec);
StageParser findStage(std::string_view name);

class Pipeline {
 public:
  explicit Pipeline(const Value& stages);
  std::vector<Value> run(std::vector<Value> documents, const Deadline& deadline) const;

 private:
  std::vector<StagePtr> stages_;
};

}  // namespace devmongo
