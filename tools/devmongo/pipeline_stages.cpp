// The aggregation stages, one small unit each, registered by name in kStages; the $group
// accumulators are registered the same way in kAccumulators.
#include <algorithm>
#include <climits>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "bson_codec.h"
#include "compare.h"
#include "errors.h"
#include "expression.h"
#include "matcher.h"
#include "memory.h"
#include "pipeline.h"
#include "projection.h"

namespace devmongo {

namespace {

class MatchStage : public Stage {
 public:
  explicit MatchStage(const Document& filter) : matcher_(filter) {}
  std::unique_ptr<DocumentStep> step() const override {
    struct Step : DocumentStep {
      const Matcher& matcher;
      explicit Step(const Matcher& m) : matcher(m) {}
      bool pass(Value& document) override { return matcher.matches(document); }
    };
    return std::make_unique<Step>(matcher_);
  }
  const Matcher* filter() const override { return &matcher_; }

 private:
  Matcher matcher_;
};

StagePtr parseMatch(const Value& spec) {
  if (!spec.isDocument()) fail(15959, "the match filter must be an expression in an object");
  return std::make_shared<MatchStage>(spec.doc());
}

class ProjectionStage : public Stage {
 public:
  explicit ProjectionStage(Projection projection) : projection_(std::move(projection)) {}
  const Projection& projection() const { return projection_; }
  std::unique_ptr<DocumentStep> step() const override {
    struct Step : DocumentStep {
      const Projection& projection;
      Projection::Scratch scratch;
      explicit Step(const Projection& p) : projection(p) {}
      bool pass(Value& document) override {
        document = projection.apply(std::move(document), scratch);
        return true;
      }
    };
    return std::make_unique<Step>(projection_);
  }

 private:
  Projection projection_;
};

StagePtr parseAddFields(const Value& spec) {
  return std::make_shared<ProjectionStage>(Projection::addFields(spec, "$addFields"));
}
StagePtr parseSet(const Value& spec) { return std::make_shared<ProjectionStage>(Projection::addFields(spec, "$set")); }
StagePtr parseProject(const Value& spec) {
  return std::make_shared<ProjectionStage>(Projection::project(spec, "$project"));
}

StagePtr parseUnset(const Value& spec) {
  std::vector<std::string> paths;
  if (spec.isString()) {
    paths.emplace_back(spec.str());
  } else if (spec.isArray()) {
    for (const Value& p : spec.arr()) {
      if (!p.isString()) fail(31120, "$unset specification must be a string or an array containing only string values");
      paths.emplace_back(p.str());
    }
  } else {
    fail(31002, "$unset specification must be a string or an array");
  }
  return std::make_shared<ProjectionStage>(Projection::unset(paths));
}

// A blocking sort holds the documents it answers with; followed by a $limit it keeps only
// that many (as MongoDB's does), and only those count against its memory limit.
class SortStage : public Stage {
 public:
  explicit SortStage(SortPattern pattern, std::optional<size_t> kept = std::nullopt)
      : pattern_(std::move(pattern)), kept_(kept) {}
  const SortPattern& pattern() const { return pattern_; }
  void apply(std::vector<Value>& docs, const Deadline& deadline) const override {
    deadline.check();
    sortValues(docs, pattern_);
    size_t held = 0;
    for (size_t i = 0; i < std::min(docs.size(), kept_.value_or(docs.size())); ++i) held += valueBytes(docs[i]);
    checkSortMemory(held);
    noteBuilt(held);
    // What reading the keys decoded is not kept while later stages wait.
    for (Value& document : docs) document.shed();
  }

 private:
  SortPattern pattern_;
  std::optional<size_t> kept_;
};

StagePtr parseSort(const Value& spec) {
  if (!spec.isDocument()) fail(15973, "the $sort key specification must be an object");
  if (spec.doc().empty()) fail(15976, "$sort stage must have at least one sort key");
  SortPattern pattern;
  for (const auto& [path, direction] : spec.doc()) {
    int64_t d = 0;
    if (!direction.isNumber() || !direction.asInt64(d) || (d != 1 && d != -1))
      fail(15975, "$sort key ordering must be 1 (for ascending) or -1 (for descending)");
    std::vector<std::string> parts = splitPath(path);
    for (const std::string& part : parts) validateFieldName(part);
    pattern.push_back({std::move(parts), d == 1});
  }
  return std::make_shared<SortStage>(std::move(pattern));
}

int64_t nonNegativeCount(const Value& spec, const char* stage, int errorCode) {
  int64_t n = 0;
  if (!spec.isNumber() || !spec.asInt64(n))
    fail(errorCode, std::string("invalid argument to ") + stage + " stage: Expected an integer: " + toDisplayString(spec));
  if (n < 0) fail(errorCode, std::string("invalid argument to ") + stage + " stage: Expected a non-negative number");
  return n;
}

class SliceStage : public Stage {
 public:
  SliceStage(int64_t skip, int64_t limit) : skip_(skip), limit_(limit) {}
  // How many documents the stage passes on from the front, when it skips none.
  std::optional<size_t> limitFromFront() const {
    return skip_ == 0 && limit_ >= 0 ? std::optional<size_t>(static_cast<size_t>(limit_)) : std::nullopt;
  }
  void apply(std::vector<Value>& docs, const Deadline&) const override {
    auto skip = static_cast<size_t>(std::min<int64_t>(skip_, static_cast<int64_t>(docs.size())));
    docs.erase(docs.begin(), docs.begin() + static_cast<long>(skip));
    if (limit_ >= 0 && static_cast<size_t>(limit_) < docs.size()) docs.resize(static_cast<size_t>(limit_));
  }

 private:
  int64_t skip_;
  int64_t limit_;
};

StagePtr parseLimit(const Value& spec) {
  int64_t n = nonNegativeCount(spec, "$limit", 15957);
  if (n == 0) fail(15958, "the limit must be positive");
  return std::make_shared<SliceStage>(0, n);
}

StagePtr parseSkip(const Value& spec) { return std::make_shared<SliceStage>(nonNegativeCount(spec, "$skip", 15956), -1); }

class CountStage : public Stage {
 public:
  explicit CountStage(std::string field) : field_(std::move(field)) {}
  void apply(std::vector<Value>& docs, const Deadline&) const override {
    if (docs.empty()) return;
    auto n = static_cast<int64_t>(docs.size());
    Value count = n <= INT32_MAX ? Value(static_cast<int32_t>(n)) : Value(n);
    docs.assign(1, Value(Document{{field_, count}}));
  }

 private:
  std::string field_;
};

StagePtr parseCount(const Value& spec) {
  if (!spec.isString()) fail(40156, "the count field must be a non-empty string");
  std::string name(spec.str());
  if (name.empty()) fail(40157, "the count field must be a non-empty string");
  if (name[0] == '$') fail(40158, "the count field cannot be a $-prefixed path");
  if (name.find('.') != std::string::npos) fail(40160, "the count field cannot contain '.'");
  return std::make_shared<CountStage>(name);
}

// --- $group and its accumulators ---------------------------------------------------------

class Accumulator {
 public:
  virtual ~Accumulator() = default;
  virtual void add(const Value& v) = 0;
  // Takes in what an accumulator of the same kind took from the values that followed this
  // one's, as if they had been added here (only for the kinds marked mergeable).
  virtual void merge(Accumulator& later) = 0;
  // Asked once, when the group is done.
  virtual Value result() = 0;
  // The bytes of the values it holds, as the group's memory limit counts them.
  size_t heldBytes() const { return held_; }

 protected:
  size_t held_ = 0;
};

// The accumulator of the same kind as `self` that a merge hands over.
template <typename Acc>
Acc& sameKind(Accumulator& other) {
  return static_cast<Acc&>(other);
}

class FirstAcc : public Accumulator {
 public:
  void add(const Value& v) override {
    if (!seen_) value_ = v, seen_ = true, held_ = valueBytes(v);
  }
  void merge(Accumulator& later) override {
    auto& other = sameKind<FirstAcc>(later);
    if (!seen_ && other.seen_) value_ = std::move(other.value_), seen_ = true, held_ = other.held_;
  }
  Value result() override { return value_.isMissing() ? Value::null() : std::move(value_); }

 private:
  bool seen_ = false;
  Value value_;
};

class LastAcc : public Accumulator {
 public:
  void add(const Value& v) override { value_ = v, held_ = valueBytes(v); }
  // A group that a later run met took at least one value there.
  void merge(Accumulator& later) override {
    auto& other = sameKind<LastAcc>(later);
    value_ = std::move(other.value_), held_ = other.held_;
  }
  Value result() override { return value_.isMissing() ? Value::null() : std::move(value_); }

 private:
  Value value_;
};

class PushAcc : public Accumulator {
 public:
  void add(const Value& v) override {
    if (v.isMissing()) return;
    values_.push_back(v);
    held_ += valueBytes(v);
  }
  void merge(Accumulator& later) override {
    auto& other = sameKind<PushAcc>(later);
    values_.insert(values_.end(), std::make_move_iterator(other.values_.begin()),
                   std::make_move_iterator(other.values_.end()));
    held_ += other.held_;
  }
  Value result() override { return Value(std::move(values_)); }

 private:
  Array values_;
};

// Keeps distinct values (by MongoDB's comparison) in the order first met. A hash table of
// their positions finds the few values a new one may equal, which are then compared.
class AddToSetAcc : public Accumulator {
 public:
  void add(const Value& v) override {
    if (!v.isMissing()) add(v, equalityHash(v));
  }
  // The later values in their order, each kept unless an earlier one equals it: the values
  // kept and their order are those of adding them all here in turn. Their hashes are known.
  void merge(Accumulator& laterAccumulator) override {
    auto& later = sameKind<AddToSetAcc>(laterAccumulator);
    std::vector<uint64_t> hashes(later.values_.size());
    for (const Slot& slot : later.slots_)
      if (slot.taken) hashes[slot.position] = slot.hash;
    for (size_t i = 0; i < later.values_.size(); ++i) add(std::move(later.values_[i]), hashes[i]);
  }
  Value result() override { return Value(std::move(values_)); }

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t position = 0;
    bool taken = false;
  };
  template <typename V>
  void add(V&& v, uint64_t hash) {
    size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    for (; slots_[at].taken; at = (at + 1) & mask)
      if (slots_[at].hash == hash && valuesEqual(values_[slots_[at].position], v)) return;
    slots_[at] = {hash, values_.size(), true};
    held_ += valueBytes(v);
    values_.push_back(std::forward<V>(v));
    if (values_.size() * 2 > slots_.size()) grow();
  }
  // Keeps the table at most half full.
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.taken) continue;
      size_t at = slot.hash & mask;
      while (slots_[at].taken) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }
  Array values_;
  std::vector<Slot> slots_ = std::vector<Slot>(8);
};

// Sums numbers, ignoring other values: int32 while the sum fits, then int64, and double as
// soon as a double is added.
class SumAcc : public Accumulator {
 public:
  void add(const Value& v) override {
    switch (v.type()) {
      case Type::Int32: addInteger(v.int32()); break;
      case Type::Int64:
        wide_ = true;
        addInteger(v.int64());
        break;
      case Type::Double:
        isDouble_ = true;
        dbl_ += v.dbl();
        break;
      default: break;
    }
  }
  // Not mergeable: where a sum turns into a double depends on the order of the additions.
  void merge(Accumulator&) override { throw std::logic_error("$sum accumulators are not merged"); }
  Value result() override {
    if (isDouble_) return Value(dbl_ + static_cast<double>(integer_));
    if (overflow_) return Value(dbl_ + static_cast<double>(integer_));
    if (!wide_ && integer_ >= INT32_MIN && integer_ <= INT32_MAX) return Value(static_cast<int32_t>(integer_));
    return Value(integer_);
  }

 private:
  void addInteger(int64_t x) {
    int64_t sum;
    if (__builtin_add_overflow(integer_, x, &sum)) {
      overflow_ = true;
      dbl_ += static_cast<double>(x);
    } else {
      integer_ = sum;
    }
    if (integer_ < INT32_MIN || integer_ > INT32_MAX) wide_ = true;
  }
  int64_t integer_ = 0;
  double dbl_ = 0;
  bool wide_ = false;
  bool isDouble_ = false;
  bool overflow_ = false;
};

template <bool Max>
class ExtremeAcc : public Accumulator {
 public:
  void add(const Value& v) override {
    if (v.isNullish()) return;
    if (value_.isMissing() || (Max ? compareValues(v, value_) > 0 : compareValues(v, value_) < 0))
      value_ = v, held_ = valueBytes(v);
  }
  // The later extreme replaces this one only when strictly beyond it, as in add: of equal
  // extremes the first met stays.
  void merge(Accumulator& later) override {
    Value& other = sameKind<ExtremeAcc>(later).value_;
    if (!other.isMissing()) add(other);
  }
  Value result() override { return value_.isMissing() ? Value::null() : std::move(value_); }

 private:
  Value value_;
};

using AccumulatorFactory = std::unique_ptr<Accumulator> (*)();

template <typename T>
std::unique_ptr<Accumulator> make() {
  return std::make_unique<T>();
}

struct AccumulatorSpec {
  std::string_view name;
  AccumulatorFactory factory;
  bool mergeable;
  // Whether what it holds only ever grows (see Groups::shareLimitWith).
  bool grows;
};

constexpr AccumulatorSpec kAccumulators[] = {
    {"$first", make<FirstAcc>, true, true},           {"$last", make<LastAcc>, true, false},
    {"$push", make<PushAcc>, true, true},             {"$addToSet", make<AddToSetAcc>, true, true},
    {"$sum", make<SumAcc>, false, true},              {"$min", make<ExtremeAcc<false>>, true, false},
    {"$max", make<ExtremeAcc<true>>, true, false},
};

struct OutputField {
  std::string name;
  const AccumulatorSpec* spec;
  ExprPtr argument;
};

// The key of a group as MongoDB reads the _id of $group: one expression, whose missing value
// groups as null; or a document of members, each an expression. With one member a missing
// value groups as null too and answers {member: null}; with several, a missing member is
// left out of the key and of the answer, so that it groups apart from a null one. An empty
// document is a constant like any other.
class GroupKey {
 public:
  GroupKey(const Value& spec, ParseScope& scope) {
    bool members = spec.isDocument() && !spec.doc().empty() && spec.doc().front().first[0] != '$';
    if (!members) {
      expressions_.push_back(parseExpression(spec, scope));
      return;
    }
    for (const auto& [name, expression] : spec.doc()) {
      validateFieldName(name);
      names_.push_back(name);
      expressions_.push_back(parseExpression(expression, scope));
    }
  }

  // The key's values for a document (read in place where they can be, so they last only
  // as long as the document and `scratch`), and in `hashKey` bytes that are equal exactly
  // when MongoDB's comparison holds two keys equal.
  struct Parts {
    std::vector<const Value*> values;
    std::vector<Value> scratch;
  };
  void evaluate(EvalContext& ctx, Parts& parts, std::string& hashKey) const {
    static const Value null = Value::null();
    parts.values.clear();
    parts.scratch.resize(expressions_.size());
    hashKey.clear();
    for (size_t i = 0; i < expressions_.size(); ++i) {
      const Value* v = &expressions_[i]->evaluateRef(ctx, parts.scratch[i]);
      if (v->isMissing() && expressions_.size() == 1) v = &null;
      appendEqualityKey(hashKey, *v);
      parts.values.push_back(v);
    }
  }

  void collectReads(Reads& reads) const { collectReadsOf(expressions_, reads); }

  Value idOf(const Parts& parts) const {
    if (names_.empty()) return *parts.values.front();
    Document id;
    for (size_t i = 0; i < names_.size(); ++i)
      if (!parts.values[i]->isMissing()) id.emplace_back(names_[i], *parts.values[i]);
    return Value(std::move(id));
  }

 private:
  std::vector<std::string> names_;  // empty: one expression
  std::vector<ExprPtr> expressions_;
};

class GroupStage : public Stage {
 public:
  GroupStage(GroupKey key, std::vector<OutputField> fields) : key_(std::move(key)), fields_(std::move(fields)) {}
  const GroupKey& key() const { return key_; }
  const std::vector<OutputField>& fields() const { return fields_; }

  std::unique_ptr<Collector> collector() const override { return std::make_unique<Groups>(*this); }

 private:
  // The groups in the order they were first met, found by their hashed key; with what they
  // hold counted against the stage's memory limit.
  class Groups : public Collector {
   public:
    explicit Groups(const GroupStage& stage) : stage_(stage) {}
    ~Groups() override { noteBuilt(bytes_); }

    void add(Value document) override {
      EvalContext ctx(document);
      stage_.key_.evaluate(ctx, parts_, hashKey_);
      auto [it, inserted] = index_.try_emplace(hashKey_, groups_.size());
      if (inserted) {
        Group g{stage_.key_.idOf(parts_), {}};
        for (const auto& f : stage_.fields_) g.accumulators.push_back(f.spec->factory());
        bytes_ += hashKey_.size() + valueBytes(g.id);
        groups_.push_back(std::move(g));
      }
      Group& g = groups_[it->second];
      for (size_t f = 0; f < stage_.fields_.size(); ++f) {
        Accumulator& accumulator = *g.accumulators[f];
        const size_t before = accumulator.heldBytes();
        accumulator.add(stage_.fields_[f].argument->evaluateRef(ctx, scratch_));
        bytes_ = bytes_ - before + accumulator.heldBytes();
      }
      if (!shared_) return checkGroupMemory(bytes_);
      if (bytes_ - counted_ < kCountedStep) return;
      checkGroupMemory(shared_->fetch_add(bytes_ - counted_, std::memory_order_relaxed) + bytes_ - counted_);
      counted_ = bytes_;
    }

    // Collectors that take runs of one stage's documents side by side hold them against one
    // limit, as one collector taking them all would: without it, each might come near the limit
    // before their merge finds the sum past it. Only for accumulators whose holdings only grow,
    // so that the sum at any time is at most the one their merge checks, and no answer changes:
    // a group past the limit fails sooner, one within it never fails. What each holds is told
    // in steps, not document by document.
    void shareLimitWith(Collector& firstCollector) override {
      auto& first = static_cast<Groups&>(firstCollector);
      if (!std::all_of(stage_.fields_.begin(), stage_.fields_.end(), [](const OutputField& f) { return f.spec->grows; }))
        return;
      if (!first.shared_) {
        first.shared_ = std::make_shared<std::atomic<size_t>>(first.bytes_);
        first.counted_ = first.bytes_;
      }
      shared_ = first.shared_;
    }

    bool mergeable() const override {
      return std::all_of(stage_.fields_.begin(), stage_.fields_.end(),
                         [](const OutputField& f) { return f.spec->mergeable; });
    }

    // The later groups in the order they were first met there: a group met here too takes in
    // their accumulators (its _id stays the one of its first document, met here); a new one
    // comes after the groups met so far.
    void merge(Collector& laterCollector) override {
      auto& later = static_cast<Groups&>(laterCollector);
      bytes_ += std::exchange(later.bytes_, 0);
      checkGroupMemory(bytes_);
      std::vector<const std::string*> keys(later.groups_.size());
      for (const auto& [key, position] : later.index_) keys[position] = &key;
      for (size_t p = 0; p < later.groups_.size(); ++p) {
        auto [it, inserted] = index_.try_emplace(*keys[p], groups_.size());
        if (inserted) {
          groups_.push_back(std::move(later.groups_[p]));
          continue;
        }
        Group& g = groups_[it->second];
        for (size_t f = 0; f < g.accumulators.size(); ++f) g.accumulators[f]->merge(*later.groups_[p].accumulators[f]);
      }
    }

    std::vector<Value> finish() override {
      std::vector<Value> out;
      out.reserve(groups_.size());
      for (Group& g : groups_) {
        Document d;
        d.reserve(stage_.fields_.size() + 1);
        d.emplace_back("_id", std::move(g.id));
        for (size_t f = 0; f < stage_.fields_.size(); ++f)
          d.emplace_back(stage_.fields_[f].name, g.accumulators[f]->result());
        out.emplace_back(std::move(d));
      }
      return out;
    }

   private:
    struct Group {
      Value id;
      std::vector<std::unique_ptr<Accumulator>> accumulators;
    };
    static constexpr size_t kCountedStep = 256 * 1024;
    const GroupStage& stage_;
    std::vector<Group> groups_;
    std::unordered_map<std::string, size_t> index_;
    size_t bytes_ = 0;  // held by the keys, the ids and the accumulators
    // What the collectors sharing a limit hold together, as told; of it, what this one told.
    std::shared_ptr<std::atomic<size_t>> shared_;
    size_t counted_ = 0;
    GroupKey::Parts parts_;
    std::string hashKey_;
    Value scratch_;
  };

  GroupKey key_;
  std::vector<OutputField> fields_;
};

StagePtr parseGroup(const Value& spec) {
  if (!spec.isDocument()) fail(15947, "a group's fields must be specified in an object");
  std::optional<GroupKey> key;
  std::vector<OutputField> fields;
  ParseScope scope;
  for (const auto& [name, value] : spec.doc()) {
    if (name == "_id") {
      key.emplace(value, scope);
      continue;
    }
    if (name.find('.') != std::string::npos) fail(40235, "The field name '" + name + "' cannot contain '.'");
    if (!name.empty() && name[0] == '$') fail(40236, "The field name '" + name + "' cannot be an operator name");
    if (!value.isDocument()) fail(40234, "The field '" + name + "' must be an accumulator object");
    if (value.doc().size() != 1) fail(40238, "The field '" + name + "' must specify one accumulator");
    const auto& [op, argument] = value.doc().front();
    const AccumulatorSpec* found = nullptr;
    for (const auto& a : kAccumulators)
      if (a.name == op) found = &a;
    if (!found) fail(15952, "unknown group operator '" + op + "'");
    if (argument.isArray())
      fail(40237, "The " + op + " accumulator is a unary operator");
    fields.push_back({name, found, parseExpression(argument, scope)});
  }
  if (!key) fail(15955, "a group specification must include an _id");
  return std::make_shared<GroupStage>(std::move(*key), std::move(fields));
}

// --- reordering ---------------------------------------------------------------------------

bool startsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Whether reading `read` may see what setting `set` changes: one path lies on the other
// (reading "a.c" is blind to setting "a.b"; the whole document, the empty path, sees all).
bool overlaps(const std::vector<std::string>& read, const std::vector<std::string>& set) {
  return startsWith(read, set) || startsWith(set, read);
}

bool readsBelowOrAll(const Reads& reads, const std::string& top) {
  return std::any_of(reads.paths.begin(), reads.paths.end(),
                     [&](const auto& path) { return path.empty() || path.front() == top; });
}

// The fields of an $addFields (or $set) stage; nullptr for every other stage.
const Projection* addedFields(const StagePtr& stage) {
  const auto* projecting = dynamic_cast<const ProjectionStage*>(stage.get());
  return projecting && projecting->projection().isAddFields() ? &projecting->projection() : nullptr;
}

// Whether the fields that `stages[added]` sets below `top` can be set after the $group at
// `stages[group]` instead (the stages between being $addFields too): they are computed from
// `top` alone; no stage between reads or sets `top`; the group's key reads none of them; and
// the group takes `top` only as {top: {$first: "$top"}}. Then the group's `top` is its first
// document's `top` before the fields were set, and setting them there gives what the first
// document would have carried.
bool settableAfterGroup(const std::vector<StagePtr>& stages, size_t added, size_t group, const std::string& top) {
  if (top == "_id") return false;
  const Projection& fields = *addedFields(stages[added]);
  Reads own = fields.readsBelow(top);
  if (std::any_of(own.paths.begin(), own.paths.end(), [&](const auto& p) { return p.empty() || p.front() != top; }))
    return false;
  for (size_t between = added + 1; between < group; ++between) {
    const Projection& next = *addedFields(stages[between]);
    auto set = next.topFields();
    if (std::find(set.begin(), set.end(), top) != set.end() || readsBelowOrAll(next.reads(), top)) return false;
  }
  const auto& grouping = static_cast<const GroupStage&>(*stages[group]);
  Reads keyReads;
  grouping.key().collectReads(keyReads);
  for (const auto& set : fields.pathsSetBelow(top))
    for (const auto& read : keyReads.paths)
      if (overlaps(read, set)) return false;
  bool takenFirst = false;
  for (const OutputField& output : grouping.fields()) {
    Reads reads;
    output.argument->collectReads(reads);
    if (!readsBelowOrAll(reads, top)) continue;
    if (output.name != top || output.spec->name != "$first" || !output.argument->isFieldPath({top})) return false;
    takenFirst = true;
  }
  return takenFirst;
}

}  // namespace

// Fields that $addFields sets below a field which the following $group only keeps as its
// first document's are set after the group: once per group rather than once per document,
// each time on a copy of that field. As with MongoDB's own reordering of stages, an
// expression that would have failed on a document the group does not keep is then not
// evaluated there; every answer that did not fail is the same.
void setFieldsAfterFirst(std::vector<StagePtr>& stages) {
  for (size_t group = 0; group < stages.size(); ++group) {
    if (!dynamic_cast<const GroupStage*>(stages[group].get())) continue;
    for (size_t added = group; added-- > 0 && addedFields(stages[added]);) {
      const Projection& fields = *addedFields(stages[added]);
      std::vector<std::string> moving;
      for (const std::string& top : fields.nestedTopFields())
        if (settableAfterGroup(stages, added, group, top)) moving.push_back(top);
      if (moving.empty()) continue;
      Projection after = fields.only(moving);
      Projection before = fields.without(moving);
      if (before.topFields().empty())
        stages.erase(stages.begin() + static_cast<long>(added)), --group;
      else
        stages[added] = std::make_shared<ProjectionStage>(std::move(before));
      stages.insert(stages.begin() + static_cast<long>(group) + 1, std::make_shared<ProjectionStage>(std::move(after)));
    }
  }
}

void limitSorts(std::vector<StagePtr>& stages) {
  for (size_t i = 0; i + 1 < stages.size(); ++i) {
    const auto* sort = dynamic_cast<const SortStage*>(stages[i].get());
    const auto* slice = dynamic_cast<const SliceStage*>(stages[i + 1].get());
    if (sort && slice && slice->limitFromFront()) stages[i] = std::make_shared<SortStage>(sort->pattern(), slice->limitFromFront());
  }
}

namespace {

struct StageSpec {
  std::string_view name;
  StageParser parse;
};

constexpr StageSpec kStages[] = {
    {"$match", parseMatch},   {"$addFields", parseAddFields}, {"$set", parseSet},     {"$project", parseProject},
    {"$unset", parseUnset},   {"$sort", parseSort},           {"$limit", parseLimit}, {"$skip", parseSkip},
    {"$count", parseCount},   {"$group", parseGroup},
};

}  // namespace

StageParser findStage(std::string_view name) {
  for (const auto& s : kStages)
    if (s.name == name) return s.parse;
  return nullptr;
}

}  // namespace devmongo
