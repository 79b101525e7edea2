/*
 * Holds the runtime machinery of execution: a locked error list, cancellation callbacks, an arena
 * that counts values against a budget, marshalers that write JSON, field collection, and argument
 * resolution. Executors collect fields with collectFields, or once per type through
 * collectSubFields. They build marshalers in the context's arena, and they queue child work on a
 * FieldSet that dispatch runs, inline or fanned out over the shared thread pool. Nothing is
 * written until marshal reaches the root. Errors tied to a value (non-finite floats, written
 * buffers) join ResponseErrors only at that point. Failures become a null value plus an error
 * through recoverInto.
 */
#include "graphql/execution.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "graphql/json_writer.h"
#include "support/numtext.h"
#include "support/stack_trace.h"
#include "support/thread_pool.h"

namespace graphql {

// ----- errors ------------------------------------------------------------------------------------

void ResponseErrors::add(Error error) {
  // add can be called by many tasks at once while a FieldSet fans out, so the list and the
  // too-large flag are only touched under this lock.
  std::lock_guard lock(mutex_);
  // Every field still running when the budget ran out fails the same way: say it once.
  if (isBudgetMessage(error.message)) {
    // Only the first budget error is kept. Later ones, with either budget message, are dropped
    // even when their paths differ.
    if (tooLargeReported_) return;
    tooLargeReported_ = true;
  }
  errors_.push_back(std::move(error));
}

void ResponseErrors::add(std::string message, Path path) {
  Error error(std::move(message));
  error.path = std::move(path);
  add(std::move(error));
}

bool ResponseErrors::hasErrorAt(const Path& path) const {
  std::lock_guard lock(mutex_);
  // The whole path must match exactly. An error at ["a",0] does not make hasErrorAt(["a"]) true.
  return std::any_of(errors_.begin(), errors_.end(), [&](const Error& error) { return error.path == path; });
}

bool ResponseErrors::empty() const {
  std::lock_guard lock(mutex_);
  return errors_.empty();
}

ErrorList ResponseErrors::snapshot() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so the caller can read it while other tasks keep adding.
  return errors_;
}

ErrorList ResponseErrors::take() {
  std::lock_guard lock(mutex_);
  // The list is left empty, so the next take returns only the errors added after this one.
  return std::exchange(errors_, {});
}

// ----- cancellation ------------------------------------------------------------------------------

void Cancellation::cancel() {
  // Callbacks are moved out under the lock and run after it is released, so a callback can call
  // onCancel or cancel without deadlocking on the mutex.
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    // exchange returns the earlier value, so only the first cancel runs the callbacks; later calls
    // return at once, and each stored callback runs at most once.
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    callbacks.swap(callbacks_);
  }
  for (auto& callback : callbacks) callback();
}

void Cancellation::onCancel(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    // The check happens under the mutex that cancel also takes. A callback is therefore either
    // stored before cancel swaps the list out, or run below, and none is lost in between.
    if (!cancelled()) {
      callbacks_.push_back(std::move(callback));
      return;
    }
  }
  // When already cancelled, the callback runs synchronously on the caller's thread.
  callback();
}

// ----- field contexts ------------------------------------------------------------------------------

Path FieldContext::path() const {
  // The walk goes from this context up to the root, then the chain is read in reverse, so the path
  // starts at the root.
  std::vector<const FieldContext*> chain;
  for (const FieldContext* context = this; context; context = context->parent) chain.push_back(context);
  Path path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // A context with an index contributes the index instead of its field, and a context with
    // neither contributes nothing. For example, the chain field "users", element 2, field "id"
    // gives ["users",2,"id"].
    if ((*it)->index) path.emplace_back(*(*it)->index);
    else if ((*it)->field) path.emplace_back((*it)->field->responseKey());
  }
  return path;
}

ChildContext FieldContext::child(const Context& ctx, const CollectedField& childField) const {
  // A value with no lookup, such as a leaf, is reported through the returned message rather than
  // by throwing. For example, the message reads: the value at ["a"] has no fields.
  if (!childLookup) return {nullptr, "the value at " + pathJson(path()) + " has no fields"};
  return childLookup(*this, ctx, childField);
}

// A response arena, when one is set, is used in place of the operation's own arena.
Arena& Context::arena() const { return responseArena ? *responseArena : operation->arena; }

void Context::addError(std::string message) const { errors->add(std::move(message), path()); }
bool Context::hasError() const { return errors->hasErrorAt(path()); }
// Without an operation, the context is never cancelled.
bool Context::cancelled() const { return operation && operation->cancellation->cancelled(); }

// ----- marshalers --------------------------------------------------------------------------------

namespace {

class NullMarshaler final : public Marshaler {
 public:
  void marshal(std::string& out) const override { out += "null"; }
};

// Both keep their text in the arena (no destructor needed, no heap block per value).
class TextMarshaler final : public Marshaler {
 public:
  // Only a view is kept, so the text must live as long as the arena. marshalString makes sure of
  // this by copying the text into the arena first.
  explicit TextMarshaler(std::string_view text) : text_(text) {}
  void marshal(std::string& out) const override { appendJsonString(out, text_); }

 private:
  std::string_view text_;
};

// Numbers, booleans and ready JSON: the text is the output.
class LiteralMarshaler final : public Marshaler {
 public:
  explicit LiteralMarshaler(std::string_view json) : json_(json) {}
  void marshal(std::string& out) const override { out += json_; }

 private:
  std::string_view json_;
};

class NonFiniteFloatMarshaler final : public Marshaler {
 public:
  NonFiniteFloatMarshaler(ResponseErrors* errors, Path path) : errors_(errors), path_(std::move(path)) {}
  // The error is added when the value is marshaled, not when it is made. A value that is never
  // written adds no error, and one that is written twice adds it twice.
  void marshal(std::string& out) const override {
    out += "null";
    errors_->add(std::string(kNonFiniteFloatMessage), path_);
  }

 private:
  ResponseErrors* errors_;
  Path path_;
};

// Text written by an executor, with the errors that belong to it.
class WrittenMarshaler final : public Marshaler {
 public:
  WrittenMarshaler(ResponseBuffer text, ResponseErrors* errors) : text_(std::move(text)), errors_(errors) {}
  // The buffer's errors are handed to the response only as its text is written.
  void marshal(std::string& out) const override {
    text_.copyTo(out);
    for (const Error& error : text_.errors()) errors_->add(error);
  }

 private:
  ResponseBuffer text_;
  ResponseErrors* errors_;
};

class ListMarshaler final : public Marshaler {
 public:
  explicit ListMarshaler(std::vector<const Marshaler*> elements) : elements_(std::move(elements)) {}
  void marshal(std::string& out) const override {
    out += '[';
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      // A comma goes before every element but the first, so an empty list gives [] and one element
      // gives [x].
      if (i) out += ',';
      elements_[i]->marshal(out);
    }
    out += ']';
  }

 private:
  std::vector<const Marshaler*> elements_;
};

}  // namespace

const Marshaler* nullMarshaler() {
  // A single static instance serves every caller. It lives outside any arena, so FieldSet can fill
  // its slots with it before any work runs.
  static const NullMarshaler instance;
  return &instance;
}

namespace {
// Ids start at 1 because a thread's LaneCache starts with arena 0, so an untouched cache never
// matches a real arena.
std::atomic<std::uint64_t> nextArenaId{1};

// The lane this thread used last, remembered by the arena's id (ids are never reused, so a
// stale entry can never match a new arena at the same address).
struct LaneCache {
  std::uint64_t arena = 0;
  void* lane = nullptr;
};
// Each thread remembers only the last arena it used. A thread that alternates between two arenas
// goes through the locked search on each switch.
thread_local LaneCache laneCache;
}  // namespace

ResponseTooLarge::ResponseTooLarge() : ResponseTooLarge(kResponseTooLargeMessage) {}
ResponseTooLarge::ResponseTooLarge(std::string_view message) : std::runtime_error(std::string(message)) {}

bool isBudgetMessage(std::string_view message) {
  return message == kResponseTooLargeMessage || message == kRequestTooLargeMessage;
}

// Straight to the shared count, not in a lane's batch: what is held may be given back.
void Arena::hold(std::size_t values) {
  // Once the budget is passed, every later hold fails at once with the same message.
  if (exhausted()) throw ResponseTooLarge(passedBy());
  // Before counting, this thread's lane gives back whatever it had left unreleased, and that
  // amount is set to zero.
  if (Lane& lane = currentLane(); lane.unreleased > 0) giveBack(std::exchange(lane.unreleased, 0));
  // fetch_add returns the earlier total, so the new total is that plus values. For example, with
  // 95 counted, 10 more and a maximum of 100: 105 > 100, so the 10 are given back and exceed
  // throws.
  const std::size_t counted = counted_.fetch_add(values, std::memory_order_relaxed) + values;
  const std::size_t held = held_.fetch_add(values, std::memory_order_relaxed) + values;
  if (counted > maxValues_) {
    giveBack(values);  // never held
    exceed(passedAt(counted, held));
  }
}

Arena::Arena(std::size_t maxValues)
    : id_(nextArenaId.fetch_add(1, std::memory_order_relaxed)), maxValues_(maxValues) {}

void Arena::exceed(Passed by) {
  std::uint8_t within = kWithin;
  // Only the thread whose compare-exchange moves the state away from kWithin records the reason
  // and runs onExhausted_. Every caller, that one included, then throws.
  if (passed_.compare_exchange_strong(within, by, std::memory_order_relaxed) && onExhausted_) onExhausted_();
  throw ResponseTooLarge(passedBy());
}

Arena::~Arena() {
  // In each lane, the registered destructors run in the reverse order of registration; the lanes
  // are visited in the order they were created.
  for (auto& lane : lanes_)
    for (auto it = lane->destructors.rbegin(); it != lane->destructors.rend(); ++it) it->destroy(it->object);
}

Arena::Lane& Arena::currentLane() {
  // The fast path takes no lock: it works when this thread last used this same arena.
  if (laneCache.arena == id_) return *static_cast<Lane*>(laneCache.lane);
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  Lane* found = nullptr;
  // The lanes are held by unique_ptr, so a Lane keeps its address when lanes_ grows, and the
  // cached pointer stays valid.
  for (auto& lane : lanes_)
    if (lane->owner == self) found = lane.get();
  if (!found) {
    lanes_.push_back(std::make_unique<Lane>());
    found = lanes_.back().get();
    found->owner = self;
  }
  laneCache = {id_, found};
  return *found;
}

const Marshaler* marshalString(Context ctx, std::string value) {
  Arena& arena = ctx.arena();
  return arena.make<TextMarshaler>(arena.copy(value));
}

const Marshaler* marshalInt(Context ctx, std::int64_t value) {
  char digits[24];
  // 24 chars are more than the 20 that the longest int64, -9223372036854775808, needs, so to_chars
  // cannot run out of room.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  Arena& arena = ctx.arena();
  return arena.make<LiteralMarshaler>(arena.copy(std::string_view(digits, end - digits)));
}

const Marshaler* marshalBoolean(Context ctx, bool value) {
  // Both literals are function-local statics shared by every call, so a boolean value does not
  // touch the arena.
  static const LiteralMarshaler yes("true"), no("false");
  return value ? &yes : &no;
}

const Marshaler* marshalFloat(Context ctx, double value) {
  // JSON has no NaN or infinity. The value is written as null, and the error is recorded at this
  // context's path when it is marshaled.
  if (!std::isfinite(value)) return ctx.arena().make<NonFiniteFloatMarshaler>(ctx.errors, ctx.path());
  Arena& arena = ctx.arena();
  return arena.make<LiteralMarshaler>(arena.copy(support::numtext::shortest(value)));
}

const Marshaler* marshalRawJson(Context ctx, std::string json) {
  Arena& arena = ctx.arena();
  // The text is later written as it stands, so it must already be valid JSON.
  return arena.make<LiteralMarshaler>(arena.copy(json));
}

const Marshaler* marshalList(Context ctx, std::vector<const Marshaler*> elements) {
  return ctx.arena().make<ListMarshaler>(std::move(elements));
}

const Marshaler* marshalWritten(Context ctx, ResponseBuffer text) {
  return ctx.arena().make<WrittenMarshaler>(std::move(text), ctx.errors);
}

void writeFloat(ResponseBuffer& out, const Context& ctx, double value) {
  // Unlike marshalFloat, the error goes into the buffer now. It reaches the response when a
  // WrittenMarshaler marshals that buffer.
  if (std::isfinite(value)) return writeFiniteFloat(out, value);
  out.append("null");
  Error error{std::string(kNonFiniteFloatMessage)};
  error.path = ctx.path();
  out.addError(std::move(error));
}

FieldSet::FieldSet(std::vector<CollectedField> fields)
    : fields_(std::move(fields)), values_(fields_.size(), nullMarshaler()) {}

void FieldSet::defer(std::size_t slot, std::function<const Marshaler*()> body) {
  deferred_.emplace_back(slot, std::move(body));
}

void FieldSet::dispatch(const Context& ctx) {
  // The list is moved out and then cleared, since a moved-from vector's contents are unspecified.
  // A body that defers more work into this set adds to a fresh list, not to the one being run.
  auto deferred = std::move(deferred_);
  deferred_.clear();
  const Arena& arena = ctx.arena();
  // For example, with 10 entries and a cap of 4, tasks 0 to 3 start on entries 0 to 3, and next
  // begins at 4. Each task then takes the next free index as it finishes.
  const std::size_t tasks = std::min(deferred.size(), kDeferredAtOnce);
  // Task t starts with entry t, so that a few entries run as they always did; the entries
  // after those go to whichever task is free first.
  std::atomic<std::size_t> next{tasks};
  const auto takeTurns = [&](std::size_t task) {
    // No new entry is taken once the arena is exhausted, and the slots not reached stay null. next
    // and deferred are captured by reference, so fanOut must finish all tasks before dispatch
    // returns.
    for (std::size_t i = task; i < deferred.size() && !arena.exhausted(); i = next.fetch_add(1))
      values_[deferred[i].first] = deferred[i].second();
  };
  // A single entry runs inline on this thread without the pool, and zero entries do nothing.
  if (tasks == 1) {
    takeTurns(0);
  } else if (tasks > 1) {
    ctx.operation->fanOut(tasks, takeTurns);
  }
}

void FieldSet::marshal(std::string& out) const {
  out += '{';
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i) out += ',';
    // Keys are written in collection order, paired slot by slot with values_.
    appendJsonString(out, fields_[i].responseKey());
    out += ':';
    values_[i]->marshal(out);
  }
  out += '}';
}

// ----- recovery and concurrency --------------------------------------------------------------------

Error defaultRecover(const Context& ctx, std::exception_ptr failure) {
  // A null exception_ptr, or one holding something other than a std::exception, is reported as
  // "unknown failure".
  std::string what = "unknown failure";
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ResponseTooLarge& limit) {
    return Error{limit.what()};  // the client asked for too much: no fault of ours to log
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  // One write, so that lines of concurrent failures do not interleave. The stack is that of the
  // recovering task: it shows which executors were running the field.
  std::string report = "panic: " + what + "\n\tat field path " + pathJson(ctx.path()) + "\n";
  report += support::stackTrace(/*skip=*/1);  // from the caller of this function on
  std::cerr << report << std::flush;
  // The client sees only the generic message; the details go to stderr. The path is left empty, so
  // reportFailure fills it from the context.
  Error error{std::string(kInternalSystemError)};
  return error;
}

void sequentialFor(std::size_t count, const std::function<void(std::size_t)>& body) {
  // The loop runs in order on the calling thread. An exception from body stops the remaining
  // iterations.
  for (std::size_t i = 0; i < count; ++i) body(i);
}

namespace {
// Only the first failure in index order is rethrown; any others are dropped.
void rethrowFirst(const std::vector<std::exception_ptr>& failures) {
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}
}  // namespace

ParallelFor sharedPoolParallelFor() {
  return [](std::size_t count, const std::function<void(std::size_t)>& body) {
    rethrowFirst(support::ThreadPool::shared().parallelFor(count, body));
  };
}

ParallelFor sharedPoolFanOut() {
  return [](std::size_t count, const std::function<void(std::size_t)>& body) {
    rethrowFirst(support::ThreadPool::shared().forkEach(count, body));
  };
}

void reportFailure(const Context& ctx, std::exception_ptr failure) {
  Error error = ctx.operation->recover(ctx, std::move(failure));
  // A path that recover set itself is kept; an empty one gets the context's path.
  if (error.path.empty()) error.path = ctx.path();
  ctx.errors->add(std::move(error));
}

const Marshaler* recoverInto(const Context& ctx, const std::function<const Marshaler*()>& body) {
  try {
    return body();
  } catch (...) {
    reportFailure(ctx, std::current_exception());
    // After a failure, the field's value is null, and the error has already been recorded.
    return nullMarshaler();
  }
}

// ----- field collection --------------------------------------------------------------------------

namespace {

// @skip(if: true) or @include(if: false) leave a selection out.
bool included(const OperationContext& operation, const std::vector<Directive>& directives) {
  // Only directives named skip or include count, and any one of them can exclude the selection.
  // For example, @include(if: true) @skip(if: true) leaves it out.
  for (const auto& directive : directives) {
    const bool isSkip = directive.name == "skip";
    if (!isSkip && directive.name != "include") continue;
    const Argument* condition = directive.argument("if");
    if (!condition) continue;
    const auto value = resolveVariables(condition->value, operation.variables);
    // A missing variable or a non-Boolean value counts as false. So @skip(if: $x) with $x unset
    // keeps the selection, and @include(if: $x) drops it.
    const bool flag = value && value->kind == ValueKind::Boolean && value->boolean;
    if (isSkip ? flag : !flag) return false;
  }
  return true;
}

bool applies(std::string_view typeCondition, std::span<const std::string_view> satisfies) {
  // An empty type condition applies to every type; any other condition must appear in satisfies.
  return typeCondition.empty() || std::find(satisfies.begin(), satisfies.end(), typeCondition) != satisfies.end();
}

// Fields merge by response key in a hash from key to entry, so that a document of many
// thousands of aliases costs time in proportion to its size. The hash is made only once a
// selection set outgrows a short list, which is searched instead: the usual few dozen fields
// then cost no allocation per key. Fragments are expanded on a stack of the collector's own, not
// by recursion: a chain of fragments that each spread the next is as long as the document (a
// hundred thousand in a few megabytes), and each fragment is expanded once.
struct Collector {
  static constexpr std::size_t kListedKeys = 16;

  const OperationContext& operation;
  std::span<const std::string_view> satisfies;
  std::vector<CollectedField> fields{};
  std::unordered_map<std::string_view, std::size_t> indexByKey{};
  std::unordered_set<std::string_view> visitedFragments{};
  // The selections of the fragments being expanded still to collect, innermost last.
  std::vector<std::pair<const Selection*, const Selection*>> pending{};

  CollectedField& entryFor(const Selection& selection) {
    const std::string& key = selection.responseKey();
    if (indexByKey.empty()) {
      for (auto& field : fields)
        if (field.responseKey() == key) return field;
      // Under kListedKeys distinct keys, a new field is appended to the list. The next distinct
      // key builds the index from every existing entry, and from then on indexByKey is used for
      // every key.
      if (fields.size() < kListedKeys) return fields.emplace_back(CollectedField{&selection, {}});
      indexByKey.reserve(fields.capacity());
      for (std::size_t i = 0; i < fields.size(); ++i) indexByKey.emplace(fields[i].responseKey(), i);
    }
    // fields.size() is the index the new entry gets from the emplace_back below.
    const auto [found, added] = indexByKey.try_emplace(key, fields.size());
    if (!added) return fields[found->second];
    return fields.emplace_back(CollectedField{&selection, {}});
  }

  // The selection and, in the order written, whatever the fragments it opens hold.
  void collect(const Selection& top) {
    visit(top);
    while (!pending.empty()) {
      // The cursor is advanced before visit is called, because visit may push onto pending and
      // invalidate this reference.
      auto& [next, end] = pending.back();
      if (next == end) {
        pending.pop_back();
        continue;
      }
      const Selection& selection = *next++;
      visit(selection);
    }
  }

  void visit(const Selection& selection) {
    if (!selection.directives.empty() && !included(operation, selection.directives)) return;
    switch (selection.kind) {
      case SelectionKind::Field: {
        // Fields with the same response key merge their sub-selections into one entry, which keeps
        // the first selection. For example, `a { x } a { y }` gives one `a` with children x then
        // y.
        auto& merged = entryFor(selection).selections;
        for (const auto& child : selection.selectionSet) merged.push_back(&child);
        return;
      }
      case SelectionKind::InlineFragment:
        if (applies(selection.typeCondition, satisfies)) open(selection.selectionSet);
        return;
      case SelectionKind::FragmentSpread: {
        // A fragment is expanded at most once per collectFields call, across all of its top
        // selections. The name is marked even when the fragment's type condition turns out not to
        // apply.
        if (!visitedFragments.insert(selection.name).second) return;
        // An unknown fragment name, or a missing document, expands to nothing.
        const FragmentDefinition* fragment = operation.document ? operation.document->fragment(selection.name) : nullptr;
        if (fragment && applies(fragment->typeCondition, satisfies)) open(fragment->selectionSet);
        return;
      }
    }
  }

  void open(const SelectionSet& selections) {
    // The span runs from data() to data()+size(), so the SelectionSet must stay unchanged while
    // the collector runs.
    if (!selections.empty()) pending.emplace_back(selections.data(), selections.data() + selections.size());
  }
};

}  // namespace

std::vector<CollectedField> collectFields(const OperationContext& operation, const SelectionList& selections,
                                          std::span<const std::string_view> satisfies) {
  Collector collector{operation, satisfies, {}, {}, {}, {}};
  collector.fields.reserve(selections.size());
  for (const Selection* selection : selections) collector.collect(*selection);
  return std::move(collector.fields);
}

std::vector<CollectedField> collectFields(const OperationContext& operation, const SelectionSet& selections,
                                          std::span<const std::string_view> satisfies) {
  SelectionList list;
  list.reserve(selections.size());
  // A list of pointers is built here so that both overloads share one Collector.
  for (const auto& selection : selections) list.push_back(&selection);
  return collectFields(operation, list, satisfies);
}

// ----- fields collected once per operation ---------------------------------------------------------

namespace {
void deleteAll(SubFields* fields) {
  while (fields) delete std::exchange(fields, fields->next);
}
}  // namespace

SubFieldsMemo& SubFieldsMemo::operator=(SubFieldsMemo&& other) noexcept {
  // This memo takes other's list and leaves other empty, and its own former list is freed.
  if (this != &other) deleteAll(head_.exchange(other.head_.exchange(nullptr)));
  return *this;
}

SubFieldsMemo::~SubFieldsMemo() { deleteAll(head_.load()); }

const SubFields* SubFieldsMemo::find(std::string_view type) const {
  // The acquire load pairs with keep's acq_rel compare-exchange, so the contents of a node found
  // here are fully visible.
  for (const SubFields* fields = head_.load(std::memory_order_acquire); fields; fields = fields->next)
    // Executors name a type by the same text every time: the address settles it mostly.
    if ((fields->type.data() == type.data() && fields->type.size() == type.size()) || fields->type == type)
      return fields;
  return nullptr;
}

const SubFields& SubFieldsMemo::keep(std::unique_ptr<SubFields> fields) const {
  SubFields* head = head_.load(std::memory_order_acquire);
  for (;;) {
    // Another task may have kept the same type's fields since this one looked.
    for (const SubFields* kept = head; kept; kept = kept->next)
      if (kept->type == fields->type) return *kept;
    fields->next = head;
    // On failure, head is reloaded with the current head, and the loop checks again for a matching
    // type before retrying. On success, the memo owns the node and frees it in its destructor.
    if (head_.compare_exchange_weak(head, fields.get(), std::memory_order_acq_rel, std::memory_order_acquire))
      return *fields.release();
  }
}

const SubFields& collectSubFields(const OperationContext& operation, const CollectedField& parent,
                                  std::span<const std::string_view> satisfies, SubFieldLookup lookup) {
  // The first entry of satisfies is the memo's key, so satisfies must not be empty.
  const std::string_view type = satisfies.front();
  if (const SubFields* kept = parent.subFields.find(type)) return *kept;
  auto fields = std::make_unique<SubFields>();
  fields->type = type;
  fields->fields = collectFields(operation, parent.selections, satisfies);
  std::vector<std::size_t> ends;
  for (const CollectedField& field : fields->fields) {
    // For the fields id and name, the text is "id":,"name": and the entries' slices are "id": and
    // ,"name":. Each slice but the first carries its leading comma.
    if (!ends.empty()) fields->prefixText += ',';
    appendJsonString(fields->prefixText, field.responseKey());
    fields->prefixText += ':';
    ends.push_back(fields->prefixText.size());
  }
  // The padding is appended before the view is taken, so the string does not grow afterwards, and
  // the padding bytes lie outside every entry's slice.
  fields->prefixText.append(ResponseBuffer::kPadding, '\0');
  const std::string_view text = fields->prefixText;
  for (std::size_t i = 0; i < fields->fields.size(); ++i) {
    const std::size_t begin = i ? ends[i - 1] : 0;
    // These pointers into fields->fields stay valid, because that vector no longer grows.
    fields->entries.push_back({&fields->fields[i], lookup ? lookup(fields->fields[i]) : nullptr,
                               text.substr(begin, ends[i] - begin)});
  }
  // If another task kept this type first, this collection is discarded and the other one is
  // returned.
  return parent.subFields.keep(std::move(fields));
}

// ----- what a field's selection reaches ----------------------------------------------------------

namespace {

// Walks selections with the type they apply to, on a stack of its own (fragments may chain as
// long as the document). Each fragment is walked once per type: the answer is a yes or no, and
// fragments that spread each other many times would otherwise make the walk exponential in the
// size of the document.
struct FieldSearch {
  const OperationContext& operation;
  std::string_view owner;
  std::string_view name;
  std::set<std::pair<std::string_view, std::string_view>> walkedFragments{};
  std::vector<std::pair<const Selection*, std::string_view>> pending{};  // with the type it applies to

  bool found() {
    while (!pending.empty()) {
      const auto [selection, type] = pending.back();
      pending.pop_back();
      if (!selection->directives.empty() && !included(operation, selection->directives)) continue;
      switch (selection->kind) {
        case SelectionKind::Field:
          // A match needs both the name and the type it is selected on. The same name on another
          // type does not count.
          if (selection->name == name && type == owner) return true;
          below(*selection, type);
          break;
        case SelectionKind::InlineFragment:
          // An inline fragment with no condition keeps the enclosing type.
          add(selection->selectionSet, selection->typeCondition.empty() ? type : selection->typeCondition);
          break;
        case SelectionKind::FragmentSpread: {
          const FragmentDefinition* fragment =
              operation.document ? operation.document->fragment(selection->name) : nullptr;
          // A fragment is walked once per pair of fragment name and type.
          if (fragment && walkedFragments.emplace(fragment->name, type).second)
            add(fragment->selectionSet, fragment->typeCondition.empty() ? type : fragment->typeCondition);
          break;
        }
      }
    }
    return false;
  }

  void add(const SelectionSet& selections, std::string_view type) {
    for (const Selection& selection : selections) pending.emplace_back(&selection, type);
  }

  void below(const Selection& field, std::string_view type) {
    // The walk does not descend below a leaf field, when there is no schema, or when the type or
    // field is unknown to the schema.
    if (field.selectionSet.empty() || !operation.schema) return;
    const Type* parent = operation.schema->type(type);
    const Field* definition = parent ? parent->field(field.name) : nullptr;
    if (definition) add(field.selectionSet, definition->type.namedType());
  }
};

}  // namespace

bool selectsBelow(const OperationContext& operation, const CollectedField& field, std::string_view type,
                  std::string_view owner, std::string_view name) {
  // The walk is depth-first on a stack. Order does not matter, since the answer is only yes or no.
  FieldSearch search{operation, owner, name, {}, {}};
  for (const Selection* selection : field.selections) search.pending.emplace_back(selection, type);
  return search.found();
}

// ----- arguments ---------------------------------------------------------------------------------

std::optional<Value> resolveVariables(const Value& literal, const Variables& variables) {
  switch (literal.kind) {
    case ValueKind::Variable: {
      const auto found = variables.find(literal.text);
      // An unset variable gives nullopt, and callers treat the argument as absent.
      if (found == variables.end()) return std::nullopt;
      return found->second;
    }
    case ValueKind::List: {
      Value list;
      list.kind = ValueKind::List;
      list.position = literal.position;
      for (const auto& item : literal.list) {
        auto resolved = resolveVariables(item, variables);
        // In a list, an unresolved item becomes null, so the items keep their indices. For
        // example, [$a, 2] with $a unset gives [null, 2].
        list.list.push_back(resolved ? std::move(*resolved) : Value::ofNull(item.position));
      }
      return list;
    }
    case ValueKind::Object: {
      Value object;
      object.kind = ValueKind::Object;
      object.position = literal.position;
      for (const auto& member : literal.fields) {
        auto resolved = resolveVariables(member.value, variables);
        // In an object, an unresolved member is dropped rather than set to null.
        if (resolved) object.fields.push_back(ObjectField{member.name, std::move(*resolved), member.position});
      }
      return object;
    }
    default:
      // Scalars, enums and null are returned as copies of the literal.
      return literal;
  }
}

namespace {
bool holdsVariables(const Value& literal) {
  if (literal.kind == ValueKind::Variable) return true;
  for (const Value& item : literal.list)
    if (holdsVariables(item)) return true;
  for (const ObjectField& member : literal.fields)
    if (holdsVariables(member.value)) return true;
  return false;
}
}  // namespace

std::size_t valueCount(const Value& value) {
  // The count includes the value itself and every nested value. For example, [1,[2,3]] counts 5.
  std::size_t count = 1;
  for (const Value& item : value.list) count += valueCount(item);
  for (const ObjectField& member : value.fields) count += valueCount(member.value);
  return count;
}

const Value* ArgumentRefs::find(std::string_view name) const {
  for (const auto& [given, value] : values)
    if (given == name) return value;
  return nullptr;
}

// The refs borrow pointers into the operation's variables, the document's literals and the
// schema's defaults, so all three must outlive them. Only literals that contain variables are
// copied.
ArgumentRefs argumentRefs(const OperationContext& operation, const Field* definition, const Selection& field) {
  ArgumentRefs refs;
  for (const auto& argument : field.arguments) {
    if (refs.find(argument.name)) continue;  // the first of a repeated name, as in the map
    const Value& literal = argument.value;
    if (literal.kind == ValueKind::Variable) {
      const auto found = operation.variables.find(literal.text);
      // A variable with no value leaves the argument absent, so a declared default can fill it
      // below.
      if (found != operation.variables.end()) refs.values.emplace_back(argument.name, &found->second);
    } else if (!holdsVariables(literal)) {
      refs.values.emplace_back(argument.name, &literal);
    } else if (auto resolved = resolveVariables(literal, operation.variables)) {
      refs.copiedValues += valueCount(*resolved);
      // The unique_ptr keeps each copy at a fixed address while copies grows, so the pointers in
      // values stay valid.
      refs.copies.push_back(std::make_unique<Value>(std::move(*resolved)));
      refs.values.emplace_back(argument.name, refs.copies.back().get());
    }
  }
  if (definition)
    for (const auto& declared : definition->arguments)
      if (declared.defaultValue && !refs.find(declared.name)) refs.values.emplace_back(declared.name, &*declared.defaultValue);
  return refs;
}

// Unlike argumentRefs, everything is copied into a map. emplace keeps the first of a repeated
// name, so the result matches argumentRefs.
RawArguments argumentValues(const OperationContext& operation, const Field* definition, const Selection& field) {
  RawArguments values;
  for (const auto& argument : field.arguments) {
    if (auto resolved = resolveVariables(argument.value, operation.variables))
      values.emplace(argument.name, std::move(*resolved));
  }
  if (definition)
    for (const auto& declared : definition->arguments)
      if (declared.defaultValue && !values.count(declared.name)) values.emplace(declared.name, *declared.defaultValue);
  return values;
}

}  // namespace graphql
