#pragma once
// Aggregation pipelines: stages parsed up front (so a bad stage fails before any work), then
// run as MongoDB runs them: each document goes through a run of per-document stages ($match,
// $addFields, $project, ...) and into the stage that follows ($group takes documents one at
// a time too) before the next document starts, so a document is worked on while it is in
// the cache and what it leaves behind is freed at once. A large input whose collecting stage
// can merge partial answers ($group without $sum) goes through in consecutive runs side by
// side, their answers merged in order. Stages that need the whole set ($sort, $limit, ...)
// take it. Stages are registered by name in pipeline_stages.cpp.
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

// A per-document stage during one run, keeping what it reuses from one document to the next.
class DocumentStep {
 public:
  virtual ~DocumentStep() = default;
  // Reshapes the document in place; false when the stage drops it.
  virtual bool pass(Value& document) = 0;
};

// A stage that answers once it has seen every document, taking them one at a time.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void add(Value document) = 0;
  virtual std::vector<Value> finish() = 0;
  // Whether collectors of this stage that each took a run of consecutive documents can be
  // merged into the answer of one that took them all in turn; then a large input is taken
  // side by side in runs.
  virtual bool mergeable() const { return false; }
  // Takes in what `later` collected from the documents that followed this one's.
  virtual void merge(Collector& later);
  // Holds what it collects against the same memory limit as `first`, which takes the run
  // before (for collectors of one stage taking runs side by side).
  virtual void shareLimitWith(Collector& /*first*/) {}
};

class Stage {
 public:
  virtual ~Stage() = default;
  // Each stage is one of three kinds: per-document (step), collecting (collector) or taking
  // the whole set at once (apply).
  virtual std::unique_ptr<DocumentStep> step() const { return nullptr; }
  virtual std::unique_ptr<Collector> collector() const { return nullptr; }
  virtual void apply(std::vector<Value>& documents, const Deadline& deadline) const;
  // The filter of a $match stage; nullptr for every other stage.
  virtual const Matcher* filter() const { return nullptr; }
};
using StagePtr = std::shared_ptr<const Stage>;

using StageParser = StagePtr (*)(const Value& spec);
StageParser findStage(std::string_view name);
// Reorders parsed stages where that gives the same answer with less work.
void setFieldsAfterFirst(std::vector<StagePtr>& stages);
// Tells a $sort that a $limit follows it, so that only the documents it keeps count against
// its memory limit.
void limitSorts(std::vector<StagePtr>& stages);

class Pipeline {
 public:
  explicit Pipeline(const Value& stages);
  // How the answer comes back: as the values the stages made, or packed as BSON as the
  // documents come out of the last stage (see DocumentPacker), for an answer that is held
  // until it is sent.
  enum class Answer { Values, Packed };
  std::vector<Value> run(std::vector<Value> documents, const Deadline& deadline, Answer answer = Answer::Values) const;
  // The filter of a first $match stage, which the input may be narrowed by beforehand.
  const Matcher* leadingMatch() const { return stages_.empty() ? nullptr : stages_.front()->filter(); }

 private:
  std::vector<StagePtr> stages_;
};

}  // namespace devmongo
