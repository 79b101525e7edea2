#include "pipeline.h"

#include "errors.h"

namespace devmongo {

Deadline Deadline::afterMillis(int64_t millis) {
  Deadline d;
  if (millis > 0) {
    d.active_ = true;
    d.at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  }
  return d;
}

void Deadline::check() const {
  if (active_ && std::chrono::steady_clock::now() > at_)
    fail(code::MaxTimeMSExpired, "operation exceeded time limit");
}

Pipeline::Pipeline(const Value& stages) {
  if (!stages.isArray()) fail(code::TypeMismatch, "'pipeline' option must be specified as an array");
  for (const Value& stage : stages.arr()) {
    if (!stage.isDocument() || stage.doc().size() != 1)
      fail(40323, "A pipeline stage specification object must contain exactly one field.");
    const auto& [name, spec] = stage.doc().front();
    StageParser parser = findStage(name);
    if (!parser) fail(40324, "Unrecognized pipeline stage name: '" + name + "'");
    stages_.push_back(parser(spec));
  }
}

std::vector<Value> Pipeline::run(std::vector<Value> documents, const Deadline& deadline) const {
  for (const auto& stage : stages_) {
    deadline.check();
    stage->apply(documents, deadline);
  }
  return documents;
}

}  // namespace devmongo
