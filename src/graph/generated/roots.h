#pragma once
// The root fields of Query and Mutation as table rows, and the executors that run an
// operation's root fields. Each row names the field, its arguments in the schema's order and
// the resolver operation it calls; decoding, the call and the writing of the result are the same
// for every row.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "graph/generated/output.h"
#include "graph/generated/resolvers.h"
#include "graph/generated/shared_answers.h"

namespace generated {

inline constexpr std::string_view kExactlyOneStream = "must subscribe to exactly one stream";

class InputDecoders;

// What the executors keep for one operation (in the operation context's executorState).
struct ExecutorState {
  explicit ExecutorState(ResolverRoot& root) : resolvers(root) {}
  ResolverRoot& resolvers;
  // The API objects the resolvers return; let go once a query or mutation has been executed.
  std::optional<model::Arena> records{std::in_place};
  std::stop_source stop;  // requested when the operation is cancelled
  // The decoders of every input type, bound to this operation; queries and mutations only.
  std::shared_ptr<const InputDecoders> inputDecoders;
  SharedAnswers answers;  // of the reads that aliases share
  support::SharedDeadline gateWait;  // the one wait of the request's root fields at the import gate
};

ExecutorState& executorState(const graphql::Context& ctx);

struct RootField {
  std::string_view name;
  std::vector<FieldName> arguments;  // in the schema's order
  bool nonNull;                      // a null result makes the whole data null
  const graphql::Marshaler* (*run)(const RootField& row, const graphql::Context& ctx,
                                   const graphql::CollectedField& field);
  std::string (*resultType)();
  std::vector<std::string> (*argumentTypes)();
  // The field's complexity from its hook (held in the std::any, typed as complexityHook gives
  // it) and the raw arguments, which are decoded first; {0, false} when they do not decode.
  std::pair<int, bool> (*complexity)(const RootField& row, const std::any& hook, const graphql::Schema& schema,
                                     int childComplexity, const graphql::RawArguments& arguments);
  const std::type_info& (*hookType)();
  const void* operation;  // names the resolver operation, for ComplexityRoot::set
  // A read that changes nothing: aliases asking it with the same arguments share one answer
  // (see SharedAnswers).
  bool sharedRead = false;
};

// A root field's raw argument value by name, or nullptr when it has none.
using ArgumentLookup = std::function<const graphql::Value*(std::string_view name)>;
ArgumentLookup lookupIn(const graphql::RawArguments& arguments);
ArgumentLookup lookupIn(const graphql::ArgumentRefs& arguments);

// The question a root field asks: its name and a digest of the values of the arguments its
// resolver reads (those the row marks unread change no answer).
std::string questionOf(const RootField& row, const ArgumentLookup& arguments);

const std::vector<RootField>& queryFields();
const std::vector<RootField>& mutationFields();
// The row of a root field, or nullptr.
const RootField* findRootField(std::string_view rootType, std::string_view field);

// Runs the root fields of a query (concurrently) or a mutation (in order). The result is the
// response's data, or the null marshaler when a non-null root field came out null.
// Answers the meta fields of a root selection ("__typename", and "__schema" and "__type" on
// Query); nullptr for any other field.
using MetaFields = std::function<const graphql::Marshaler*(
    const graphql::Context&, const graphql::CollectedField&, std::string_view rootTypeName)>;

const graphql::Marshaler* executeQuery(const graphql::Context& ctx, const graphql::SelectionSet& selections,
                                       const MetaFields& meta);
const graphql::Marshaler* executeMutation(const graphql::Context& ctx,
                                          const graphql::SelectionSet& selections, const MetaFields& meta);

// Starts a subscription: the function gives one event's data per call and nullptr once the
// stream has ended. No function when the subscription did not start; its errors are in the
// context's error list.
using EventSource = std::function<const graphql::Marshaler*(const graphql::Context&)>;
EventSource executeSubscription(const graphql::Context& ctx, const graphql::SelectionSet& selections);

// Checks the root tables against the schema's Query, Mutation and Subscription fields.
std::vector<std::string> checkRootTables(const graphql::Schema& schema);

// ----- the generic root field -----------------------------------------------------------------

template <class Operation>
struct OperationTraits;
template <class R, class V, class... A>
struct OperationTraits<support::Result<V> (R::*)(const Context&, A...)> {
  using Resolver = R;
  using Value = V;
  using Arguments = std::tuple<std::decay_t<A>...>;
  // A complexity hook of the field: the children's complexity, then the arguments as the
  // resolver operation takes them.
  using Hook = std::function<int(int childComplexity, const std::decay_t<A>&...)>;
};

template <auto Operation>
using ComplexityHook = typename OperationTraits<decltype(Operation)>::Hook;

template <auto Operation>
inline constexpr char operationTag = 0;

// Decodes the raw arguments of a root field in the schema's order, each by `decode` (argument
// index, raw value, declared type), with the argument's name on the path; the first failure
// ends it. An argument the raw map lacks keeps its zero value.
DecodeResult decodeArgumentValues(
    const RootField& row, const graphql::Field& definition, const ArgumentLookup& raw, DecodeContext& context,
    const std::function<DecodeResult(std::size_t, const graphql::Value&, const graphql::TypeRef&)>& decode);

template <class Tuple>
DecodeResult decodeArgumentTuple(const RootField& row, const graphql::Field& definition,
                                 const ArgumentLookup& raw, DecodeContext& context, Tuple& arguments) {
  const auto decodeAt = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return [&](std::size_t index, const graphql::Value& value, const graphql::TypeRef& type) {
      DecodeResult result;
      ((I == index ? (void)(result = decodeValue(value, type, std::get<I>(arguments), context)) : void()), ...);
      return result;
    };
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>());
  return decodeArgumentValues(row, definition, raw, context, decodeAt);
}

// What a root field holds of the request beyond its variables, in values of the budget: the
// literals it resolved anew and the arguments decoded from all of them, kept with the answer.
std::size_t heldByArguments(const graphql::ArgumentRefs& arguments);

// The schema's declaration of a root field, which every row has.
const graphql::Field& rootFieldDefinition(const graphql::Schema& schema, std::string_view rootType,
                                          std::string_view field);

// The resolver's context; `selection` tells it what the operation selects below the field.
Context resolverContext(const graphql::Context& ctx, const Selection* selection = nullptr);

// What the operation selects below one root field, whose value is of the named type `type`.
class RootSelection final : public Selection {
 public:
  RootSelection(const graphql::OperationContext& operation, const graphql::CollectedField& field,
                std::string_view type)
      : operation_(operation), field_(field), type_(type) {}
  bool selects(std::string_view type, std::string_view field) const override {
    return graphql::selectsBelow(operation_, field_, type_, type, field);
  }

 private:
  const graphql::OperationContext& operation_;
  const graphql::CollectedField& field_;
  std::string_view type_;
};
std::unique_ptr<QueryResolver> resolverOf(ExecutorState& state, const QueryResolver*);
std::unique_ptr<MutationResolver> resolverOf(ExecutorState& state, const MutationResolver*);

// A root field's own context: its root type, the field, a method and resolver of its own, and the
// child lookup of its result.
graphql::FieldContext& rootFieldContext(const graphql::Context& ctx, const graphql::CollectedField& field,
                                        graphql::ChildLookup childLookup);

// Calls a resolver (`call` gives the resolver operation's result), through the operation's field
// middleware when there is one: the value, kept for the response, or nullptr when the field is
// null, a resolver error having become the field's error. `current` as for the middleware.
template <class V, class Call>
const V* resolveValue(const graphql::Context& ctx, graphql::Context& current, bool nonNull, Call call) {
  if (ctx.operation->fieldMiddleware)
    return fetchThroughFieldMiddleware<V>(ctx, current, nonNull, [&](const graphql::Context& given) -> graphql::Resolved {
      support::Result<V> result = call(given);
      if (!result.ok()) return {{}, graphql::Error(result.error().message)};
      return {std::any(std::move(result.value())), std::nullopt};
    });
  support::Result<V> result = [&] {
    support::ThreadPool::Blocking waiting;  // resolvers wait on the store and the network
    return call(ctx);
  }();
  if (!result.ok()) {
    ctx.addError(result.error().message);
    return nullptr;
  }
  return ctx.arena().template make<V>(std::move(result.value()));
}

// The same, and the value kept as the field's result and written.
template <class V, class Call>
const graphql::Marshaler* resolveAndWrite(const graphql::Context& ctx, graphql::FieldContext& context,
                                          const graphql::CollectedField& field, bool required, bool nonNull,
                                          Call call) {
  graphql::Context current = ctx;
  const V* value = resolveValue<V>(ctx, current, nonNull, call);
  if (!value) return graphql::nullMarshaler();
  context.result = graphql::ValueRef::of(*value);
  return writtenValue(current, [&](Out& out) { return writeValue(out, current, field, *value, required); });
}

template <auto Operation, bool Required>
const graphql::Marshaler* runRootField(const RootField& row, const graphql::Context& ctx,
                                       const graphql::CollectedField& field) {
  using Traits = OperationTraits<decltype(Operation)>;
  using Value = typename Traits::Value;
  graphql::FieldContext standIn;
  standIn.parent = ctx.field;
  standIn.object = ctx.field ? ctx.field->object : std::string_view();
  standIn.field = &field;
  return guardedField(
      ctx, standIn, [&]() -> graphql::FieldContext& { return rootFieldContext(ctx, field, childLookupOf<Value>()); },
      [&](const graphql::Context& fieldCtx, graphql::FieldContext& context) -> const graphql::Marshaler* {
        auto& arguments = *fieldCtx.arena().template make<typename Traits::Arguments>();
        const graphql::Schema& schema = *fieldCtx.operation->schema;
        const graphql::Field& definition = rootFieldDefinition(schema, context.object, field.name());
        std::string question;  // what aliases share, for a shared read
        if constexpr (std::tuple_size_v<typename Traits::Arguments> > 0) {
          // The variables' values are read where they are, not copied for every alias.
          const graphql::ArgumentRefs raw = graphql::argumentRefs(*fieldCtx.operation, &definition, *field.field);
          fieldCtx.arena().hold(heldByArguments(raw));
          const ArgumentLookup lookup = lookupIn(raw);
          DecodeContext decodeCtx{schema, fieldCtx.path()};
          if (auto error = decodeArgumentTuple(row, definition, lookup, decodeCtx, arguments)) {
            fieldCtx.errors->add(std::move(*error));
            return graphql::nullMarshaler();
          }
          context.arguments = graphql::ValueRef::of(arguments);
          if (row.sharedRead) question = questionOf(row, lookup);
        } else if (row.sharedRead) {
          question = questionOf(row, lookupIn(graphql::RawArguments{}));
        }
        return resolveAndWrite<Value>(
            fieldCtx, context, field, Required, row.nonNull, [&](const graphql::Context& callCtx) {
              ExecutorState& state = executorState(callCtx);
              const auto ask = [&](const Selection& selection) {
                auto resolver = resolverOf(state, static_cast<const typename Traits::Resolver*>(nullptr));
                const Context call = resolverContext(callCtx, &selection);
                return std::apply([&](auto&... args) { return ((*resolver).*Operation)(call, args...); }, arguments);
              };
              const RootSelection selection(*callCtx.operation, field, definition.type.namedType());
              // A field middleware sees every call, so each alias makes its own.
              if (!row.sharedRead || callCtx.operation->fieldMiddleware) return ask(selection);
              return state.answers.template answer<Value>(question, selection, ask);
            });
      });
}

template <auto Operation>
std::pair<int, bool> rootFieldComplexity(const RootField& row, const std::any& hook, const graphql::Schema& schema,
                                         int childComplexity, const graphql::RawArguments& raw) {
  using Traits = OperationTraits<decltype(Operation)>;
  const auto* typed = std::any_cast<typename Traits::Hook>(&hook);
  if (!typed || !*typed) return {0, false};
  typename Traits::Arguments arguments{};
  if constexpr (std::tuple_size_v<typename Traits::Arguments> > 0) {
    // Decoded apart from any request: no response is being made.
    const std::string_view rootType = std::is_same_v<typename Traits::Resolver, QueryResolver> ? "Query" : "Mutation";
    DecodeContext decodeCtx{schema, {}};
    if (decodeArgumentTuple(row, rootFieldDefinition(schema, rootType, row.name), lookupIn(raw), decodeCtx, arguments))
      return {0, false};
  }
  return {std::apply([&](const auto&... args) { return (*typed)(childComplexity, args...); }, arguments), true};
}

template <class T>
std::vector<std::string> argumentTypesOf() {
  return std::apply(
      [](auto... value) { return std::vector<std::string>{graphqlTypeOf<decltype(value)>()...}; }, T{});
}

template <auto Operation, bool Required = false>
RootField root(std::string_view name, std::vector<FieldName> arguments) {
  using Traits = OperationTraits<decltype(Operation)>;
  return {name,
          std::move(arguments),
          isNonNullType<typename Traits::Value>(Required),
          &runRootField<Operation, Required>,
          [] { return outputTypeOf<typename Traits::Value>(Required); },
          &argumentTypesOf<typename Traits::Arguments>,
          &rootFieldComplexity<Operation>,
          []() -> const std::type_info& { return typeid(typename Traits::Hook); },
          &operationTag<Operation>};
}

}  // namespace generated
