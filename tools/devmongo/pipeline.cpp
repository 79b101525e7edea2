#include "pipeline.h"

#include <stdexcept>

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

void Stage::apply(std::vector<Value>&, const Deadline&) const {
  throw std::logic_error("a per-document or collecting stage applied to a whole set");
}

namespace {

// Checks the deadline every so many documents, not on each one.
constexpr size_t kDeadlineStride = 256;

// Takes each document through the steps in turn, then into the collector or the result.
std::vector<Value> flow(std::vector<Value> documents, const std::vector<std::unique_ptr<DocumentStep>>& steps,
                        Collector* collector, const Deadline& deadline) {
  size_t kept = 0;
  for (size_t i = 0; i < documents.size(); ++i) {
    if (i % kDeadlineStride == 0) deadline.check();
    Value document = std::move(documents[i]);
    bool keep = true;
    for (const auto& step : steps)
      if (!(keep = step->pass(document))) break;
    if (!keep) continue;
    if (collector)
      collector->add(std::move(document));
    else
      documents[kept++] = std::move(document);
  }
  if (collector) return collector->finish();
  documents.resize(kept);
  return documents;
}

}  // namespace

std::vector<Value> Pipeline::run(std::vector<Value> documents, const Deadline& deadline) const {
  size_t next = 0;
  while (next < stages_.size()) {
    deadline.check();
    std::vector<std::unique_ptr<DocumentStep>> steps;
    for (; next < stages_.size(); ++next) {
      auto step = stages_[next]->step();
      if (!step) break;
      steps.push_back(std::move(step));
    }
    std::unique_ptr<Collector> collector = next < stages_.size() ? stages_[next]->collector() : nullptr;
    if (collector) ++next;
    if (steps.empty() && !collector)
      stages_[next++]->apply(documents, deadline);
    else
      documents = flow(std::move(documents), steps, collector.get(), deadline);
  }
  return documents;
}

}  // namespace devmongo
