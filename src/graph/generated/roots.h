#pragma once
// The root fields of Query and Mutation as table rows, and the executors that run an
// operation's root fields. Each row names the field, its arguments in the schema's order and
// the resolver operation it calls; decoding, the call and the writing of the result are the same
// for every row.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "graph/generated/output.h"
#include "graph/generated/resolvers.h"

namespace generated {

inline constexpr std::string_view kExactlyOneStream = "must subscribe to exactly one stream";

// What the executors keep for one operation (in the operation context's executorState).
struct ExecutorState {
  explicit ExecutorState(ResolverRoot& root) : resolvers(root) {}
  ResolverRoot& resolvers;
  model::Arena records;   // the API objects the resolvers return
  std::stop_source stop;  // requested when the operation is cancelled
};

ExecutorState& executorState(const graphql::Context& ctx);

struct RootField {
  std::string_view name;
  std::vector<std::string_view> arguments;  // in the schema's order
  bool nonNull;                             // a null result makes the whole data null
  const graphql::Marshaler* (*run)(const RootField& row, const graphql::Context& ctx,
                                   const graphql::CollectedField& field);
  std::string (*resultType)();
  std::vector<std::string> (*argumentTypes)();
};

const std::vector<RootField>& queryFields();
const std::vector<RootField>& mutationFields();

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
};

// The arguments of a root field as given in the operation, or nothing when one failed to decode
// (its error is then in the error list).
bool decodeArgumentsInto(const RootField& row, const graphql::Context& ctx,
                         const graphql::CollectedField& field,
                         const std::function<DecodeResult(std::size_t, const graphql::Value&,
                                                          const graphql::TypeRef&, DecodeContext&)>& decode);

Context resolverContext(const graphql::Context& ctx);
std::unique_ptr<QueryResolver> resolverOf(ExecutorState& state, const QueryResolver*);
std::unique_ptr<MutationResolver> resolverOf(ExecutorState& state, const MutationResolver*);

template <auto Operation, bool Required>
const graphql::Marshaler* runRootField(const RootField& row, const graphql::Context& ctx,
                                       const graphql::CollectedField& field) {
  using Traits = OperationTraits<decltype(Operation)>;
  typename Traits::Arguments arguments{};
  auto decodeOne = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return [&](std::size_t index, const graphql::Value& raw, const graphql::TypeRef& type,
               DecodeContext& decodeCtx) {
      DecodeResult result;
      ((I == index ? (void)(result = decodeValue(raw, type, std::get<I>(arguments), decodeCtx)) : void()),
       ...);
      return result;
    };
  }
  (std::make_index_sequence<std::tuple_size_v<typename Traits::Arguments>>());
  if (!decodeArgumentsInto(row, ctx, field, decodeOne)) return graphql::nullMarshaler();

  auto resolver = resolverOf(executorState(ctx), static_cast<const typename Traits::Resolver*>(nullptr));
  const Context call = resolverContext(ctx);
  auto result = std::apply([&](auto&... args) { return ((*resolver).*Operation)(call, args...); }, arguments);
  if (!result.ok()) {
    ctx.addError(result.error().message);
    return graphql::nullMarshaler();
  }
  return writeValue(ctx, field.selections, result.value(), Required);
}

template <class T>
std::vector<std::string> argumentTypesOf() {
  return std::apply(
      [](auto... value) { return std::vector<std::string>{graphqlTypeOf<decltype(value)>()...}; }, T{});
}

template <auto Operation, bool Required = false>
RootField root(std::string_view name, std::vector<std::string_view> arguments) {
  using Traits = OperationTraits<decltype(Operation)>;
  return {name,
          std::move(arguments),
          isNonNullType<typename Traits::Value>(Required),
          &runRootField<Operation, Required>,
          [] { return outputTypeOf<typename Traits::Value>(Required); },
          &argumentTypesOf<typename Traits::Arguments>};
}

}  // namespace generated
