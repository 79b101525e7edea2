#pragma once
// What executors stand on: the per-operation context, the per-response error list, field
// contexts (from which error paths come), field collection, gathering of raw argument values,
// marshalers and field sets, the recover function, and the concurrency helper.
#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "graphql/ast.h"
#include "graphql/errors.h"
#include "graphql/response_buffer.h"
#include "graphql/schema.h"
#include "support/numtext.h"

namespace graphql {

// Coerced variables of an operation, by name (see coerceVariables in variables.h). A value is
// raw: numbers from the request's JSON keep their text (ValueKind::Number).
using Variables = std::map<std::string, Value, std::less<>>;
// Raw argument values of one field, by argument name.
using RawArguments = std::map<std::string, Value, std::less<>>;

// ---------------------------------------------------------------------------------------------
// Errors of one response

// The error list of one response. Executors on several tasks add to it at the same time.
class ResponseErrors {
 public:
  void add(Error error);
  void add(std::string message, Path path);
  // Whether an error was recorded with exactly this path.
  bool hasErrorAt(const Path& path) const;
  bool empty() const;
  ErrorList snapshot() const;
  ErrorList take();

 private:
  mutable std::mutex mutex_;
  ErrorList errors_;
  bool tooLargeReported_ = false;
};

// ---------------------------------------------------------------------------------------------
// Cancellation of an operation (the client went away, the subscription was stopped)

class Cancellation {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Calls `callback` once the operation is cancelled (at once when it already is). The
  // callback runs on the cancelling thread and must not block.
  void onCancel(std::function<void()> callback);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<std::function<void()>> callbacks_;
};

// ---------------------------------------------------------------------------------------------
// Collected fields

using SelectionList = std::vector<const Selection*>;

struct SubFields;

// What field collection found under one field for each object type, kept with the field for the
// rest of the operation (see collectSubFields). Safe to read and add to from several tasks. A
// copy starts empty; a move takes it along.
class SubFieldsMemo {
 public:
  SubFieldsMemo() = default;
  SubFieldsMemo(const SubFieldsMemo&) {}
  SubFieldsMemo(SubFieldsMemo&& other) noexcept : head_(other.head_.exchange(nullptr)) {}
  SubFieldsMemo& operator=(const SubFieldsMemo&) { return *this; }
  SubFieldsMemo& operator=(SubFieldsMemo&& other) noexcept;
  ~SubFieldsMemo();

  const SubFields* find(std::string_view type) const;
  // Keeps `fields` unless another task kept the same type's meanwhile; gives the one kept.
  const SubFields& keep(std::unique_ptr<SubFields> fields) const;

 private:
  mutable std::atomic<SubFields*> head_{nullptr};
};

// One response key of a selection set after field collection: the first field node with that
// key and the sub-selections of every node with that key, merged in order.
struct CollectedField {
  const Selection* field = nullptr;
  SelectionList selections;
  SubFieldsMemo subFields = {};

  const std::string& name() const { return field->name; }
  const std::string& responseKey() const { return field->responseKey(); }
};

// The fields of a field's sub-selection collected for one object type, with what an executor
// looks up once for each of them, and each member's key as written in the response.
struct SubFields {
  struct Entry {
    const CollectedField* field = nullptr;
    const void* found = nullptr;  // what the executor's lookup gave (its table row, say), or nullptr
    // `"key":` as JSON text, after a comma for every field but the first; followed by at least
    // ResponseBuffer::kPadding readable bytes, for appendPadded.
    std::string_view prefix;
  };
  std::string_view type;
  std::vector<CollectedField> fields;
  std::vector<Entry> entries;  // one per field, in order
  std::string prefixText;      // what the prefixes refer to
  SubFields* next = nullptr;   // the memo's next type
};

struct OperationContext;

// ---------------------------------------------------------------------------------------------
// Field contexts: one per field and per list element, linked to their parent. The root object
// context (no field, no index) starts every chain.

// A value seen without its type, as field middleware sees what the executors hold: its address
// and its type. It refers to the value; the executors keep the value as long as the response.
struct ValueRef {
  const void* address = nullptr;
  const std::type_info* type = nullptr;

  template <class T>
  static ValueRef of(const T& value) {
    return {&value, &typeid(T)};
  }
  // The value, when it is of type T.
  template <class T>
  const T* as() const {
    return type && *type == typeid(T) ? static_cast<const T*>(address) : nullptr;
  }
  explicit operator bool() const { return address != nullptr; }
};

struct FieldContext;
struct Context;

// The field context of a child field, or why there is none.
struct ChildContext {
  const FieldContext* context = nullptr;
  std::string error;
};
using ChildLookup = ChildContext (*)(const FieldContext& parent, const Context& ctx, const CollectedField& child);

struct FieldContext {
  const FieldContext* parent = nullptr;
  std::string_view object;                   // the object type's name ("Query", "Company")
  const CollectedField* field = nullptr;     // null for the root object and list elements
  std::optional<std::size_t> index = {};     // list elements
  RawArguments args = {};                    // the field's raw arguments, where an executor keeps them
  ValueRef arguments = {};                   // the field's decoded arguments, if it takes any
  ValueRef result = {};                      // the field's value, once it has one
  bool isMethod = false;                     // the value comes from a method call
  bool isResolver = false;                   // the value comes from a resolver of the field's own
  ChildLookup childLookup = nullptr;         // how the contexts of the value's fields are made

  // The response path: response keys of the fields and indexes of the list elements.
  Path path() const;
  // The context a child field of this field's value would get, for field middleware that looks
  // ahead; the executors themselves never ask.
  ChildContext child(const Context& ctx, const CollectedField& childField) const;
};

// What the root-field middleware of a query or mutation sees of the root field it wraps: the
// field's name (in `object`, as the root field is its own object there) and the field.
struct RootFieldContext {
  std::string_view object;
  const CollectedField* field = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The request context that every executor receives: the operation, the response being made
// and the current field context. Cheap to copy; derive a child with `with`.

class Arena;

struct Context {
  OperationContext* operation = nullptr;
  ResponseErrors* errors = nullptr;
  const FieldContext* field = nullptr;
  // Where this response's marshalers live: the operation's arena unless the server gives one
  // response of a long-lived subscription an arena of its own.
  Arena* responseArena = nullptr;
  // The root field being run, in a query or mutation.
  const RootFieldContext* rootField = nullptr;

  Context with(const FieldContext& child) const { return Context{operation, errors, &child, responseArena, rootField}; }
  Context with(const RootFieldContext& root) const { return Context{operation, errors, field, responseArena, &root}; }
  Arena& arena() const;
  Path path() const { return field ? field->path() : Path{}; }
  // Adds an error at the current field's path.
  void addError(std::string message) const;
  bool hasError() const;
  bool cancelled() const;
};

// ---------------------------------------------------------------------------------------------
// Marshalers

// A value that writes its JSON text when the response is written. Marshalers of one operation
// live in the operation's arena and are referred to by plain pointers.
class Marshaler {
 public:
  virtual ~Marshaler() = default;
  virtual void marshal(std::string& out) const = 0;
};

// The one shared marshaler that writes null; executors test for null by comparing with it.
const Marshaler* nullMarshaler();

// A request that would hold more values than its arena allows. Fragments and types that refer
// to each other (a building's places and each place's building, or the introspection types)
// let a small document ask for billions of values; the budget ends such a request with an error
// long before it could exhaust the memory of the process. So does a request that holds too much
// of its own: its variables, the arguments decoded from them, the rows its reads take from the
// store (see Arena::hold).
class ResponseTooLarge : public std::runtime_error {
 public:
  ResponseTooLarge();
  explicit ResponseTooLarge(std::string_view message);
};
inline constexpr std::string_view kResponseTooLargeMessage = "the response is too large";
// What a request hears when what it holds of its own passes the budget.
inline constexpr std::string_view kRequestTooLargeMessage = "the request is too large";
// Whether the error says that a request passed its budget (either way).
bool isBudgetMessage(std::string_view message);
// Executors make two or three objects per value, so this allows answers of a few million values;
// what a request holds of its own counts in the same budget (Arena::hold). The company page with
// every field of a site that has grown to 100,000 leakages in one company fits: its rows from the
// store (about 250 MB, some 8 million values, while they are converted) and then its answer
// (about 70 MB of JSON). What a hostile request can take stays at a few hundred megabytes.
inline constexpr std::size_t kDefaultMaxResponseValues = 12'000'000;
// One value of the budget stands for about this many bytes held, what the executors make for one
// value of the answer. What a request holds of its own counts in the same unit, by the size of
// the records that hold it (texts are bounded by the body's limit and count nothing).
inline constexpr std::size_t kBytesPerBudgetValue = 32;
constexpr std::size_t budgetValuesOf(std::size_t bytes) {
  return (bytes + kBytesPerBudgetValue - 1) / kBytesPerBudgetValue;
}
// What one parsed value of a request's variables or arguments holds: a list that grew to its
// length holds up to twice the room its values need.
inline constexpr std::size_t kHeldValueCost = budgetValuesOf(2 * sizeof(Value));

// The operation's allocator for marshalers and anything else that must live until the
// response is written. Safe to use from several tasks at once: each thread allocates from a lane
// of its own, so list elements marshalled in parallel do not contend for a lock. Every object
// made counts against the budget of values (texts copied in do not); past it, make() throws
// ResponseTooLarge.
class Arena {
 public:
  explicit Arena(std::size_t maxValues = kDefaultMaxResponseValues);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Sets the budget; call before anything is made.
  void limitValues(std::size_t maxValues) { maxValues_ = maxValues; }
  // Called once, on the task that passes the budget, so that work still under way for the
  // response (a resolver waiting on the store, say) can stop: the answer will be the error.
  // It must not block. Set it before anything is made.
  void onExhausted(std::function<void()> callback) { onExhausted_ = std::move(callback); }
  // Counts values written without anything made here (text written straight into a response
  // buffer); throws ResponseTooLarge past the budget, as make() does.
  void countValues(std::size_t count) { charge(currentLane(), count); }
  // Counts what the request holds of its own (its variables, decoded arguments, rows read from
  // the store), in values of the budget; past the budget it throws ResponseTooLarge, with
  // kRequestTooLargeMessage when what the request holds fills most of the budget, and work under
  // way may stop as for the answer. What is held only
  // for a while (rows until they are converted) is given back with release().
  void hold(std::size_t values);
  // Given back in batches per lane, as values made are counted: records held are given back one
  // at a time on every thread that writes the answer.
  void release(std::size_t values) {
    Lane& lane = currentLane();
    lane.unreleased += values;
    if (lane.unreleased >= kCountBatch) giveBack(std::exchange(lane.unreleased, 0));
  }
  // Whether something was refused for the budget: the response is incomplete, and work not
  // yet started for it need not start.
  bool exhausted() const { return passed_.load(std::memory_order_relaxed) != kWithin; }

  template <class T, class... Args>
  T* make(Args&&... args) {
    Lane& lane = currentLane();
    charge(lane);
    T* object = new (lane.allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>)
      lane.destructors.push_back({object, [](void* p) { static_cast<T*>(p)->~T(); }});
    return object;
  }

  // A copy of the text that lives as long as the arena.
  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    char* bytes = static_cast<char*>(currentLane().allocate(text.size(), 1));
    std::memcpy(bytes, text.data(), text.size());
    return {bytes, text.size()};
  }

 private:
  struct Destructor {
    void* object;
    void (*destroy)(void*);
  };
  struct Lane {
    std::thread::id owner;
    std::pmr::monotonic_buffer_resource memory;
    std::vector<Destructor> destructors;
    std::size_t uncounted = 0;   // made since this lane last added to the shared count
    std::size_t unreleased = 0;  // given back since this lane last took it off the shared count
    void* allocate(std::size_t size, std::size_t alignment) { return memory.allocate(size, alignment); }
  };
  Lane& currentLane();

  // Lanes add to the shared count in batches, so parallel tasks rarely touch the same counter.
  static constexpr std::size_t kCountBatch = 256;
  void charge(Lane& lane, std::size_t values = 1) {
    if (exhausted()) throw ResponseTooLarge(passedBy());
    lane.uncounted += values;
    if (lane.uncounted < kCountBatch) return;
    const std::size_t batch = std::exchange(lane.uncounted, 0);
    std::size_t counted = counted_.fetch_add(batch, std::memory_order_relaxed) + batch;
    // What this lane gave back and did not pass on yet counts no more.
    if (counted > maxValues_ && lane.unreleased > 0) {
      giveBack(std::exchange(lane.unreleased, 0));
      counted = counted_.load(std::memory_order_relaxed);
    }
    if (counted > maxValues_) exceed(passedAt(counted, held_.load(std::memory_order_relaxed)));
  }
  void giveBack(std::size_t values) {
    held_.fetch_sub(values, std::memory_order_relaxed);
    counted_.fetch_sub(values, std::memory_order_relaxed);
  }
  // The message of the charge that passed the budget first: every later one fails the same way.
  std::string_view passedBy() const {
    return passed_.load(std::memory_order_relaxed) == kByHeld ? kRequestTooLargeMessage : kResponseTooLargeMessage;
  }

  // What every value made reads stays apart from the count that lanes add to now and then, so
  // that lanes on different threads do not take the reading's cache line from one another.
  const std::uint64_t id_;
  std::size_t maxValues_;
  // Whether the budget was passed, and by what: one value, set once by the first charge past
  // it, so that charges failing at the same moment on other threads all tell the same cause.
  enum Passed : std::uint8_t { kWithin, kByAnswer, kByHeld };
  std::atomic<std::uint8_t> passed_{kWithin};
  // The budget is passed by what fills most of it, whichever charge tips it over: a small
  // argument taken after the answer has grown to the budget does not make it the request's.
  static Passed passedAt(std::size_t counted, std::size_t held) { return held * 2 > counted ? kByHeld : kByAnswer; }
  [[noreturn]] void exceed(Passed by);
  std::function<void()> onExhausted_;
  alignas(64) std::atomic<std::size_t> counted_{0};
  // Of counted_, what the request holds of its own. Next to the count, not to what every value
  // made reads: it changes with every record a read holds or gives back, on many threads.
  std::atomic<std::size_t> held_{0};
  std::mutex mutex_;  // guards lanes_ only
  std::vector<std::unique_ptr<Lane>> lanes_;
};

// Scalars. Strings (also IDs, enums and custom scalars carried as text) are written as JSON
// strings with the escaping of json_writer.h.
const Marshaler* marshalString(Context ctx, std::string value);
const Marshaler* marshalInt(Context ctx, std::int64_t value);
const Marshaler* marshalBoolean(Context ctx, bool value);
// The fewest digits that read back as the same value, plain for decimal exponents from -4 to 5
// and in exponent form otherwise (1e+06, 1.234567e+06, 0.0001, 1e-05). A non-finite value is
// written as null, and "cannot marshal infinite no NaN float values" is added at the field's
// path when the response is written.
const Marshaler* marshalFloat(Context ctx, double value);
// Text that already is JSON.
const Marshaler* marshalRawJson(Context ctx, std::string json);
// A list of marshalled elements, in order.
const Marshaler* marshalList(Context ctx, std::vector<const Marshaler*> elements);
// A value that an executor wrote into a buffer of its own; its errors (a non-finite Float) are
// added to the response when the response is written, as marshalFloat's are.
const Marshaler* marshalWritten(Context ctx, ResponseBuffer text);

// The same values written straight into a response buffer.
inline void writeString(ResponseBuffer& out, std::string_view value) { appendJsonString(out, value); }
inline void writeInt(ResponseBuffer& out, std::int64_t value) { appendInt(out, value); }
inline void writeBoolean(ResponseBuffer& out, bool value) {
  if (value)
    out.appendLiteral("true");
  else
    out.appendLiteral("false");
}
// A finite real, in its shortest form.
inline void writeFiniteFloat(ResponseBuffer& out, double value) {
  char* cursor = out.reserve(support::numtext::kShortestBytes);
  out.commit(support::numtext::writeShortest(cursor, value));
}
// A non-finite value is written null, with the error kept in the buffer at the context's path.
void writeFloat(ResponseBuffer& out, const Context& ctx, double value);

// The message of the deferred Float error.
inline constexpr std::string_view kNonFiniteFloatMessage = "cannot marshal infinite no NaN float values";

// The most deferred entries of one field set that run at once. A few run side by side, as the
// root fields of a query do; more take turns on that many tasks, in order, so that a request
// of many aliases does not have the store compute all of their answers at the same time.
inline constexpr std::size_t kDeferredAtOnce = 4;

// The marshaler of one object: the collected fields with one value slot each. Written as
// {"key":value,...} in collected order. Deferred entries are run by `dispatch`.
class FieldSet final : public Marshaler {
 public:
  explicit FieldSet(std::vector<CollectedField> fields);
  const std::vector<CollectedField>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }
  void set(std::size_t slot, const Marshaler* value) { values_[slot] = value; }
  const Marshaler* value(std::size_t slot) const { return values_[slot]; }
  // Registers a body that fills `slot`; all registered bodies run in `dispatch`.
  void defer(std::size_t slot, std::function<const Marshaler*()> body);
  // Runs the deferred bodies, the first on the calling task and every other on a task of its
  // own (the operation's fanOut), at most kDeferredAtOnce at a time, the rest in turns; returns
  // when all are done. Once the response has outgrown its budget, bodies not yet started are
  // left out (their slots stay null): the answer is the error.
  void dispatch(const Context& ctx);
  void marshal(std::string& out) const override;

 private:
  std::vector<CollectedField> fields_;
  std::vector<const Marshaler*> values_;
  std::vector<std::pair<std::size_t, std::function<const Marshaler*()>>> deferred_;
};

// ---------------------------------------------------------------------------------------------
// The operation

// Turns a failure caught inside a field into the error for the response. The default writes the
// failure and the field's path (and, where available, a stack) to standard error and answers
// "internal system error".
using RecoverFunction = std::function<Error(const Context&, std::exception_ptr)>;
Error defaultRecover(const Context& ctx, std::exception_ptr failure);
inline constexpr std::string_view kInternalSystemError = "internal system error";

// What a resolver call or a field read gives: a value (empty: no value at all) and an error.
struct Resolved {
  std::any value;
  std::optional<Error> error;
};
using ResolveFunction = std::function<Resolved(const Context&)>;
// Wraps every resolver call and every read of a field's value: it is given the field's context
// and the call, and answers with what the call answers or with something of its own. The
// context it passes on is the one the rest of the field's work runs with.
using FieldMiddleware = std::function<Resolved(const Context&, const ResolveFunction& next)>;
// Wraps every root field of a query or mutation: it is given the context (carrying the
// RootFieldContext) and the field's whole work, which it must run.
using RootFieldBody = std::function<const Marshaler*(const Context&)>;
using RootFieldMiddleware = std::function<const Marshaler*(const Context&, const RootFieldBody& next)>;

// Runs body(i) for i in [0, count) and returns when all are done. Exceptions of the bodies are
// rethrown (the first by index) after all have ended.
using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)>& body)>;
// On the process's shared pool (support/thread_pool.h), a task per item, the caller taking part:
// for work that only computes, such as the elements of a list.
ParallelFor sharedPoolParallelFor();
// On the process's shared pool, body(0) on the calling task and every other item on a task of its
// own, whose waits (on the store, the network) never wait for one another: for root fields.
ParallelFor sharedPoolFanOut();
// One after the other on the calling task.
void sequentialFor(std::size_t count, const std::function<void(std::size_t)>& body);

// The state of one operation, shared read-only by every task that runs part of it (the arena
// and the cancellation are safe for concurrent use).
struct OperationContext {
  const Schema* schema = nullptr;
  const Document* document = nullptr;
  const OperationDefinition* operation = nullptr;
  Variables variables;
  RecoverFunction recover = defaultRecover;
  ParallelFor parallelFor = sequentialFor;  // list elements
  ParallelFor fanOut = sequentialFor;       // the root fields of a query
  // Unset: the calls and fields run as they are.
  FieldMiddleware fieldMiddleware = {};
  RootFieldMiddleware rootFieldMiddleware = {};
  std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();
  // True once the client has gone (RawRequest::clientGone); unset when the transport cannot tell.
  std::function<bool()> clientGone = {};
  // Marshalers and response-lived values; allocate through Context::arena().
  Arena arena;
  // Free for the executable schema: the executors keep their own per-operation state here
  // (for example an arena of API records), created in Exec.
  std::shared_ptr<void> executorState;
  // Called once the executors of a query or mutation are done, before its answer is written out
  // of their buffers: what only the executors needed (the records they wrote from) may go, so
  // that it is not held beside the answer's text.
  std::function<void()> executed = {};
};

// ---------------------------------------------------------------------------------------------
// Field collection and arguments

// Collects the fields of `selections` for an object of one of the types `satisfies` (the object
// type's name and any abstract types it belongs to): @skip/@include honoured, fragment spreads
// and inline fragments whose type condition is in `satisfies` expanded (each named fragment once
// per call), fields merged by response key in order of first appearance.
std::vector<CollectedField> collectFields(const OperationContext& operation, const SelectionList& selections,
                                          std::span<const std::string_view> satisfies);
std::vector<CollectedField> collectFields(const OperationContext& operation, const SelectionSet& selections,
                                          std::span<const std::string_view> satisfies);

// The fields of `parent`'s sub-selections for an object of type `type` (and any abstract types
// in `satisfies`, which begins with `type`), collected on the first call for that type and kept
// with `parent`: with variables fixed for the operation, every later collection would find the
// same, so the elements of a list share one. `lookup`, when given, fills the entries.
using SubFieldLookup = const void* (*)(const CollectedField& field);
const SubFields& collectSubFields(const OperationContext& operation, const CollectedField& parent,
                                  std::span<const std::string_view> satisfies, SubFieldLookup lookup = nullptr);

// Whether the sub-selections of `field`, whose value is of the named type `type`, select the
// field `name` of the type `owner` at any depth: @skip/@include honoured, fragments expanded.
// A fragment is followed whatever its type condition, so with abstract types the answer may
// say selected where no object would ask, never the other way round. For resolvers that can
// leave out work nobody asked for.
bool selectsBelow(const OperationContext& operation, const CollectedField& field, std::string_view type,
                  std::string_view owner, std::string_view name);

// The raw argument values of a field: literals with their variables replaced, a variable
// that the request did not provide left out (or replaced by the argument's default), an
// argument that is not given taking its default from the schema when it has one.
RawArguments argumentValues(const OperationContext& operation, const Field* definition, const Selection& field);

// The same without copying what the variables hold: a value that is a variable refers to the
// operation's variable, a literal to the document, both living as long as the operation; only a
// literal with variables inside (a list of them, say) is resolved into a copy, kept here.
struct ArgumentRefs {
  std::vector<std::pair<std::string_view, const Value*>> values;  // by argument name, as given
  std::vector<std::unique_ptr<Value>> copies;                     // the resolved literals
  std::size_t copiedValues = 0;                                   // how many values the copies hold

  const Value* find(std::string_view name) const;
};
ArgumentRefs argumentRefs(const OperationContext& operation, const Field* definition, const Selection& field);

// How many values `value` holds, itself and everything inside it.
std::size_t valueCount(const Value& value);

// Replaces the variables inside a literal (inside lists a missing variable becomes null, inside
// objects the member is left out). nullopt when the value is a variable that is not provided.
std::optional<Value> resolveVariables(const Value& literal, const Variables& variables);

// Adds the recover function's error for a failure caught inside a field at the context's path
// (unless the error has a path of its own).
void reportFailure(const Context& ctx, std::exception_ptr failure);

// Runs `body` and turns any escaping failure into the recover function's error at the current
// path, returning the null marshaler.
const Marshaler* recoverInto(const Context& ctx, const std::function<const Marshaler*()>& body);

}  // namespace graphql
