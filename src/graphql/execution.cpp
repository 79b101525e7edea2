#include "graphql/execution.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <iostream>
#include <unordered_map>
#include <unordered_set>

#include "graphql/json_writer.h"
#include "support/thread_pool.h"

namespace graphql {

// ----- errors ------------------------------------------------------------------------------------

void ResponseErrors::add(Error error) {
  std::lock_guard lock(mutex_);
  errors_.push_back(std::move(error));
}

void ResponseErrors::add(std::string message, Path path) {
  Error error(std::move(message));
  error.path = std::move(path);
  add(std::move(error));
}

bool ResponseErrors::hasErrorAt(const Path& path) const {
  std::lock_guard lock(mutex_);
  return std::any_of(errors_.begin(), errors_.end(), [&](const Error& error) { return error.path == path; });
}

bool ResponseErrors::empty() const {
  std::lock_guard lock(mutex_);
  return errors_.empty();
}

ErrorList ResponseErrors::snapshot() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

ErrorList ResponseErrors::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(errors_, {});
}

// ----- cancellation ------------------------------------------------------------------------------

void Cancellation::cancel() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    callbacks.swap(callbacks_);
  }
  for (auto& callback : callbacks) callback();
}

void Cancellation::onCancel(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled()) {
      callbacks_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

// ----- field contexts ------------------------------------------------------------------------------

Path FieldContext::path() const {
  std::vector<const FieldContext*> chain;
  for (const FieldContext* context = this; context; context = context->parent) chain.push_back(context);
  Path path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->index) path.emplace_back(*(*it)->index);
    else if ((*it)->field) path.emplace_back((*it)->field->responseKey());
  }
  return path;
}

Arena& Context::arena() const { return responseArena ? *responseArena : operation->arena; }

void Context::addError(std::string message) const { errors->add(std::move(message), path()); }
bool Context::hasError() const { return errors->hasErrorAt(path()); }
bool Context::cancelled() const { return operation && operation->cancellation->cancelled(); }

// ----- marshalers --------------------------------------------------------------------------------

namespace {

class NullMarshaler final : public Marshaler {
 public:
  void marshal(std::string& out) const override { out += "null"; }
};

class TextMarshaler final : public Marshaler {
 public:
  explicit TextMarshaler(std::string text) : text_(std::move(text)) {}
  void marshal(std::string& out) const override { appendJsonString(out, text_); }

 private:
  std::string text_;
};

// Numbers, booleans and ready JSON: the text is the output.
class LiteralMarshaler final : public Marshaler {
 public:
  explicit LiteralMarshaler(std::string json) : json_(std::move(json)) {}
  void marshal(std::string& out) const override { out += json_; }

 private:
  std::string json_;
};

class NonFiniteFloatMarshaler final : public Marshaler {
 public:
  NonFiniteFloatMarshaler(ResponseErrors* errors, Path path) : errors_(errors), path_(std::move(path)) {}
  void marshal(std::string& out) const override {
    out += "null";
    errors_->add(std::string(kNonFiniteFloatMessage), path_);
  }

 private:
  ResponseErrors* errors_;
  Path path_;
};

class ListMarshaler final : public Marshaler {
 public:
  explicit ListMarshaler(std::vector<const Marshaler*> elements) : elements_(std::move(elements)) {}
  void marshal(std::string& out) const override {
    out += '[';
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      if (i) out += ',';
      elements_[i]->marshal(out);
    }
    out += ']';
  }

 private:
  std::vector<const Marshaler*> elements_;
};

// "%g" as the shortest form that reads back as the same double.
std::string formatFloat(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

const Marshaler* nullMarshaler() {
  static const NullMarshaler instance;
  return &instance;
}

Arena::Arena() = default;

Arena::~Arena() {
  for (auto it = destructors_.rbegin(); it != destructors_.rend(); ++it) it->destroy(it->object);
}

const Marshaler* marshalString(Context ctx, std::string value) {
  return ctx.arena().make<TextMarshaler>(std::move(value));
}

const Marshaler* marshalInt(Context ctx, std::int64_t value) {
  return ctx.arena().make<LiteralMarshaler>(std::to_string(value));
}

const Marshaler* marshalBoolean(Context ctx, bool value) {
  return ctx.arena().make<LiteralMarshaler>(value ? "true" : "false");
}

const Marshaler* marshalFloat(Context ctx, double value) {
  if (!std::isfinite(value)) return ctx.arena().make<NonFiniteFloatMarshaler>(ctx.errors, ctx.path());
  return ctx.arena().make<LiteralMarshaler>(formatFloat(value));
}

const Marshaler* marshalRawJson(Context ctx, std::string json) {
  return ctx.arena().make<LiteralMarshaler>(std::move(json));
}

const Marshaler* marshalList(Context ctx, std::vector<const Marshaler*> elements) {
  return ctx.arena().make<ListMarshaler>(std::move(elements));
}

FieldSet::FieldSet(std::vector<CollectedField> fields)
    : fields_(std::move(fields)), values_(fields_.size(), nullMarshaler()) {}

void FieldSet::defer(std::size_t slot, std::function<const Marshaler*()> body) {
  deferred_.emplace_back(slot, std::move(body));
}

void FieldSet::dispatch(const Context& ctx) {
  auto deferred = std::move(deferred_);
  deferred_.clear();
  const auto run = [&](std::size_t i) { values_[deferred[i].first] = deferred[i].second(); };
  if (deferred.size() == 1) {
    run(0);
  } else if (!deferred.empty()) {
    ctx.operation->parallelFor(deferred.size(), run);
  }
}

void FieldSet::marshal(std::string& out) const {
  out += '{';
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i) out += ',';
    appendJsonString(out, fields_[i].responseKey());
    out += ':';
    values_[i]->marshal(out);
  }
  out += '}';
}

// ----- recovery and concurrency --------------------------------------------------------------------

Error defaultRecover(const Context& ctx, std::exception_ptr failure) {
  std::string what = "unknown failure";
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  // One write, so that lines of concurrent failures do not interleave. The stack is that of the
  // recovering task: it shows which executors were running the field.
  std::string report = "panic: " + what + "\n\tat field path " + pathJson(ctx.path()) + "\n";
  void* frames[32];
  const int depth = backtrace(frames, 32);
  if (char** symbols = backtrace_symbols(frames, depth)) {
    for (int i = 1; i < depth; ++i) report += std::string("\t") + symbols[i] + "\n";
    std::free(symbols);
  }
  std::cerr << report << std::flush;
  Error error{std::string(kInternalSystemError)};
  return error;
}

void sequentialFor(std::size_t count, const std::function<void(std::size_t)>& body) {
  for (std::size_t i = 0; i < count; ++i) body(i);
}

ParallelFor sharedPoolParallelFor() {
  return [](std::size_t count, const std::function<void(std::size_t)>& body) {
    const auto failures = support::ThreadPool::shared().parallelFor(count, body);
    for (const auto& failure : failures)
      if (failure) std::rethrow_exception(failure);
  };
}

const Marshaler* recoverInto(const Context& ctx, const std::function<const Marshaler*()>& body) {
  try {
    return body();
  } catch (...) {
    Error error = ctx.operation->recover(ctx, std::current_exception());
    if (error.path.empty()) error.path = ctx.path();
    ctx.errors->add(std::move(error));
    return nullMarshaler();
  }
}

// ----- field collection --------------------------------------------------------------------------

namespace {

// @skip(if: true) or @include(if: false) leave a selection out.
bool included(const OperationContext& operation, const std::vector<Directive>& directives) {
  for (const auto& directive : directives) {
    const bool isSkip = directive.name == "skip";
    if (!isSkip && directive.name != "include") continue;
    const Argument* condition = directive.argument("if");
    if (!condition) continue;
    const auto value = resolveVariables(condition->value, operation.variables);
    const bool flag = value && value->kind == ValueKind::Boolean && value->boolean;
    if (isSkip ? flag : !flag) return false;
  }
  return true;
}

bool applies(std::string_view typeCondition, std::span<const std::string_view> satisfies) {
  return typeCondition.empty() || std::find(satisfies.begin(), satisfies.end(), typeCondition) != satisfies.end();
}

struct Collector {
  const OperationContext& operation;
  std::span<const std::string_view> satisfies;
  std::vector<CollectedField> fields;
  std::unordered_map<std::string_view, std::size_t> byKey;
  std::unordered_set<std::string_view> visitedFragments;

  void collect(const Selection& selection) {
    if (!included(operation, selection.directives)) return;
    switch (selection.kind) {
      case SelectionKind::Field: {
        const auto [it, inserted] = byKey.emplace(selection.responseKey(), fields.size());
        if (inserted) fields.push_back(CollectedField{&selection, {}});
        auto& merged = fields[it->second].selections;
        for (const auto& child : selection.selectionSet) merged.push_back(&child);
        return;
      }
      case SelectionKind::InlineFragment:
        if (!applies(selection.typeCondition, satisfies)) return;
        for (const auto& child : selection.selectionSet) collect(child);
        return;
      case SelectionKind::FragmentSpread: {
        if (!visitedFragments.insert(selection.name).second) return;
        const FragmentDefinition* fragment = operation.document ? operation.document->fragment(selection.name) : nullptr;
        if (!fragment || !applies(fragment->typeCondition, satisfies)) return;
        for (const auto& child : fragment->selectionSet) collect(child);
        return;
      }
    }
  }
};

}  // namespace

std::vector<CollectedField> collectFields(const OperationContext& operation, const SelectionList& selections,
                                          std::span<const std::string_view> satisfies) {
  Collector collector{operation, satisfies, {}, {}, {}};
  for (const Selection* selection : selections) collector.collect(*selection);
  return std::move(collector.fields);
}

std::vector<CollectedField> collectFields(const OperationContext& operation, const SelectionSet& selections,
                                          std::span<const std::string_view> satisfies) {
  SelectionList list;
  list.reserve(selections.size());
  for (const auto& selection : selections) list.push_back(&selection);
  return collectFields(operation, list, satisfies);
}

// ----- arguments ---------------------------------------------------------------------------------

std::optional<Value> resolveVariables(const Value& literal, const Variables& variables) {
  switch (literal.kind) {
    case ValueKind::Variable: {
      const auto found = variables.find(literal.text);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    }
    case ValueKind::List: {
      Value list;
      list.kind = ValueKind::List;
      list.position = literal.position;
      for (const auto& item : literal.list) {
        auto resolved = resolveVariables(item, variables);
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
        if (resolved) object.fields.push_back(ObjectField{member.name, std::move(*resolved), member.position});
      }
      return object;
    }
    default:
      return literal;
  }
}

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
