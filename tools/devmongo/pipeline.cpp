#include "pipeline.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "bson_codec.h"
#include "errors.h"
#include "parallel.h"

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
  setFieldsAfterFirst(stages_);
  limitSorts(stages_);
}

void Stage::apply(std::vector<Value>&, const Deadline&) const {
  throw std::logic_error("a per-document or collecting stage applied to a whole set");
}

void Collector::merge(Collector&) { throw std::logic_error("a collector that cannot be merged was merged"); }

namespace {

// Checks the deadline every so many documents, not on each one.
constexpr size_t kDeadlineStride = 256;

// How many documents apart the levels of a document's memory are asked for ahead of use.
constexpr size_t kPrefetchDistance = 4;

// Takes the documents [begin, end) through the steps in turn, then into the collector or
// back into their vector (compacted from `begin`); returns how many were kept.
size_t flowRange(std::vector<Value>& documents, size_t begin, size_t end,
                 const std::vector<std::unique_ptr<DocumentStep>>& steps, Collector* collector, const Deadline& deadline) {
  size_t kept = begin;
  for (size_t i = begin; i < end; ++i) {
    if ((i - begin) % kDeadlineStride == 0) deadline.check();
    for (int level = 0; level < 3; ++level)
      if (size_t ahead = i + kPrefetchDistance * (3 - level); ahead < end) documents[ahead].prefetch(level);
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
  return kept - begin;
}

// A run of per-document stages and the stage that collects their output.
struct Segment {
  std::vector<const Stage*> steps;
  const Stage* collecting = nullptr;

  std::vector<std::unique_ptr<DocumentStep>> makeSteps() const {
    std::vector<std::unique_ptr<DocumentStep>> made;
    for (const Stage* stage : steps) made.push_back(stage->step());
    return made;
  }
  std::unique_ptr<Collector> makeCollector() const { return collecting ? collecting->collector() : nullptr; }
};

std::vector<Value> flow(std::vector<Value> documents, const Segment& segment, std::unique_ptr<Collector> collector,
                        const Deadline& deadline) {
  auto steps = segment.makeSteps();
  size_t kept = flowRange(documents, 0, documents.size(), steps, collector.get(), deadline);
  if (collector) return collector->finish();
  documents.resize(kept);
  return documents;
}

// Below this many documents a segment runs on the calling thread; above, each thread takes
// at least this many.
constexpr size_t kDocumentsPerThread = 1024;

// The same as flow for a segment whose collector merges: consecutive runs of the documents
// go through steps and collectors of their own side by side, and the collectors are merged
// in the order of their runs, which gives the answer of one collector taking every document
// in turn (a failure too: the one of the earliest run that fails, as documents go in order).
// `first` may hold the documents before `begin` already.
std::vector<Value> flowSideBySide(std::vector<Value> documents, const Segment& segment,
                                  std::unique_ptr<Collector> first, const Deadline& deadline, unsigned threads,
                                  size_t begin = 0) {
  std::vector<std::unique_ptr<Collector>> collectors(threads);
  collectors[0] = std::move(first);
  for (unsigned t = 1; t < threads; ++t) {
    collectors[t] = segment.makeCollector();
    collectors[t]->shareLimitWith(*collectors[0]);
  }
  size_t n = documents.size() - begin;
  runSideBySide(threads, [&](size_t t) {
    auto steps = segment.makeSteps();
    flowRange(documents, begin + n * t / threads, begin + n * (t + 1) / threads, steps, collectors[t].get(), deadline);
  });
  for (unsigned t = 1; t < threads; ++t) {
    collectors[0]->merge(*collectors[t]);
    collectors[t].reset();
  }
  return collectors[0]->finish();
}

// Per-document stages alone keep documents apart from one another, so a segment without a
// collecting stage that has run this long on the calling thread shares out what is left; so
// does one whose collector merges, when there are too few documents to share out by count
// (a few hundred large documents can take as long as thousands of small ones).
constexpr auto kSerialTime = std::chrono::milliseconds(2);

// A thread that shares out a segment's documents takes at least this much work, as far as
// the documents taken so far tell.
constexpr auto kWorkPerThread = std::chrono::milliseconds(1);

// A segment whose collector merges, over fewer documents than kDocumentsPerThread per thread:
// in turn on the calling thread for kSerialTime, then what is left side by side.
std::vector<Value> flowThenShare(std::vector<Value> documents, const Segment& segment,
                                 std::unique_ptr<Collector> collector, const Deadline& deadline) {
  auto steps = segment.makeSteps();
  size_t n = documents.size();
  size_t taken = 0;
  auto started = std::chrono::steady_clock::now();
  for (; taken < n && std::chrono::steady_clock::now() - started < kSerialTime; ++taken)
    flowRange(documents, taken, taken + 1, steps, collector.get(), deadline);
  if (taken < n) {
    auto workLeft = (std::chrono::steady_clock::now() - started) * (n - taken) / std::max<size_t>(taken, 1);
    if (unsigned threads = usefulThreads(static_cast<size_t>(workLeft / kWorkPerThread)); threads > 1)
      return flowSideBySide(std::move(documents), segment, std::move(collector), deadline, threads, taken);
  }
  flowRange(documents, taken, n, steps, collector.get(), deadline);
  return collector->finish();
}

// What becomes of a document that passed the last per-document stage of a run.
enum class Kept {
  // It waits for a later stage: what looking at it decoded is let go of where it is unchanged.
  Shed,
  // It is an answer: it is packed into BSON at once (see DocumentPacker), so that the answer
  // is held as the bytes it sends, never as decoded values.
  Encoded,
};

// Takes the documents through the steps, each on its own: in turn until that has taken
// kSerialTime, then the rest side by side, each thread taking the next document not yet
// taken. Documents keep their order; of several that fail, the earliest one's failure is
// rethrown, as every document before it has been taken by a thread that goes on until it
// fails itself.
std::vector<Value> flowEach(std::vector<Value> documents, const Segment& segment, const Deadline& deadline, Kept kept) {
  size_t n = documents.size();
  auto passes = [&](Value& document, const std::vector<std::unique_ptr<DocumentStep>>& steps, DocumentPacker& packer) {
    for (const auto& step : steps)
      if (!step->pass(document)) return false;
    if (kept == Kept::Encoded)
      document = packer.pack(std::move(document));
    else
      document.shed();
    return true;
  };
  auto steps = segment.makeSteps();
  DocumentPacker packer;
  auto started = std::chrono::steady_clock::now();
  size_t first = 0;
  for (; first < n && std::chrono::steady_clock::now() - started < kSerialTime; ++first) {
    if (first % kDeadlineStride == 0) deadline.check();
    if (!passes(documents[first], steps, packer)) documents[first] = Value();
  }
  std::atomic<size_t> next{first};
  std::mutex failureMutex;
  size_t failedAt = n;
  std::exception_ptr failure;
  runSideBySide(usefulThreads(n - first), [&](size_t) {
    auto own = segment.makeSteps();
    DocumentPacker ownPacker;
    size_t i = 0;
    try {
      while ((i = next.fetch_add(1, std::memory_order_relaxed)) < n) {
        if (i % kDeadlineStride == 0) deadline.check();
        if (!passes(documents[i], own, ownPacker)) documents[i] = Value();
      }
    } catch (...) {
      std::lock_guard lock(failureMutex);
      if (i < failedAt) failedAt = i, failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  std::erase_if(documents, [](const Value& document) { return document.isMissing(); });
  return documents;
}

}  // namespace

std::vector<Value> Pipeline::run(std::vector<Value> documents, const Deadline& deadline, Answer answer) const {
  size_t next = 0;
  bool encoded = false;
  while (next < stages_.size()) {
    deadline.check();
    Segment segment;
    for (; next < stages_.size() && stages_[next]->step(); ++next) segment.steps.push_back(stages_[next].get());
    std::unique_ptr<Collector> collector = next < stages_.size() ? stages_[next]->collector() : nullptr;
    if (collector) segment.collecting = stages_[next++].get();
    if (segment.steps.empty() && !collector) {
      stages_[next++]->apply(documents, deadline);
      continue;
    }
    bool mergeable = collector && collector->mergeable();
    unsigned threads = mergeable ? usefulThreads(documents.size() / kDocumentsPerThread) : 1;
    if (!collector) {
      encoded = next == stages_.size() && answer == Answer::Packed;
      documents = flowEach(std::move(documents), segment, deadline, encoded ? Kept::Encoded : Kept::Shed);
    } else if (threads > 1)
      documents = flowSideBySide(std::move(documents), segment, std::move(collector), deadline, threads);
    else if (mergeable)
      documents = flowThenShare(std::move(documents), segment, std::move(collector), deadline);
    else
      documents = flow(std::move(documents), segment, std::move(collector), deadline);
  }
  if (answer == Answer::Packed && !encoded) documents = flowEach(std::move(documents), Segment(), deadline, Kept::Encoded);
  return documents;
}

}  // namespace devmongo
