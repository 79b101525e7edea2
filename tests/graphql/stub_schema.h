/*
 * Serves a schema, by default the one built from kStubSdl, as an ExecutableSchema whose Query and
 * Mutation roots both run through root. root collects the selected fields and lets the library
 * answer introspection fields. For every other field it coerces the arguments and calls rootField
 * under recoverInto. A null for a non-null root field makes the whole result null. A subscription
 * must select one field and then yields one numbered event per call, ticks in all, while the
 * public counters let tests see how many operations and root resolvers ran.
 */
#pragma once
// A small executable schema for the library's tests: a few root fields with plain behaviour,
// introspection delegated to the library, a subscription that counts.
#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "graphql/executable.h"
#include "graphql/schema.h"

namespace graphql::testing {

// Only hello, fail, ratio and set behave in rootField; every other root field, such as maybe or
// items, resolves to null.
inline constexpr const char* kStubSdl = R"(
"Root of all reads."
type Query {
  hello(name: String = "world"): String!
  "Fails always."
  fail: Int!
  maybe: String @deprecated(reason: "use hello")
  items(filter: Filter): [Item!]!
  ratio: Float
}
interface Node { id: ID! }
type Item implements Node { id: ID! text: String color: Color }
union Thing = Item
enum Color { RED GREEN @deprecated BLUE }
input Filter { color: Color, limit: Int = 10, tags: [String!] }
scalar Date @specifiedBy(url: "https://example.com/date")
type Mutation { set(value: Int!, when: Date): Int! }
type Subscription { tick: Int! }
)";

class StubSchema : public ExecutableSchema {
 public:
  explicit StubSchema(std::shared_ptr<const graphql::Schema> schema) : schema_(std::move(schema)) {}
  StubSchema() : StubSchema(loadSchema({{"stub.graphqls", kStubSdl}})) {}

  const graphql::Schema& Schema() const override { return *schema_; }
  std::pair<int, bool> Complexity(std::string_view, std::string_view, int, const RawArguments&) const override {
    return {0, false};
  }

  // Counts exec_Query and exec_Mutation calls; subscriptions are not counted.
  std::atomic<int> executions{0};
  // Counts rootField calls, including those that throw, but not fields the library answered as
  // introspection.
  std::atomic<int> rootFieldsRun{0};
  // Events per subscription, read when the subscription starts, so later changes leave running
  // streams alone.
  int ticks = 3;

 protected:
  const Marshaler* exec_Query(const Context& ctx, const SelectionSet& selections) override {
    ++executions;
    return root(ctx, selections, "Query");
  }
  const Marshaler* exec_Mutation(const Context& ctx, const SelectionSet& selections) override {
    ++executions;
    return root(ctx, selections, "Mutation");
  }
  EventSource exec_Subscription(const Context& ctx, const SelectionSet& selections) override {
    const std::array<std::string_view, 1> satisfies{"Subscription"};
    auto fields = collectFields(*ctx.operation, selections, satisfies);
    if (fields.size() != 1) {
      ctx.errors->add("must subscribe to exactly one stream", {});
      return {};
    }
    // The counter is shared by every copy of the event source, so with ticks at 3, successive
    // calls give {"tick":1}, {"tick":2}, {"tick":3} and then nullptr; an alias such as t: tick
    // names the key instead.
    auto count = std::make_shared<int>(0);
    auto key = fields[0].responseKey();
    const int last = ticks;
    return [count, key, last](const Context& eventCtx) -> const Marshaler* {
      if (eventCtx.cancelled() || *count >= last) return nullptr;
      return marshalRawJson(eventCtx, "{\"" + key + "\":" + std::to_string(++*count) + "}");
    };
  }

 private:
  const Marshaler* root(const Context& ctx, const SelectionSet& selections, std::string_view type) {
    const std::array<std::string_view, 1> satisfies{type};
    auto* set = ctx.arena().make<FieldSet>(collectFields(*ctx.operation, selections, satisfies));
    const graphql::Type& rootType = *schema_->type(type);
    bool nullData = false;
    for (std::size_t i = 0; i < set->size(); ++i) {
      const CollectedField& field = set->fields()[i];
      if (const Marshaler* meta = introspectionRootField(ctx, field, type)) {
        set->set(i, meta);
        continue;
      }
      FieldContext fieldContext{ctx.field, type, &field};
      fieldContext.args = argumentValues(*ctx.operation, rootType.field(field.name()), *field.field);
      const Context inner = ctx.with(fieldContext);
      const Marshaler* value = recoverInto(inner, [&] { return rootField(inner, field.name(), fieldContext.args); });
      // Example: { maybe items } gives null for items, which is [Item!]!, so the data becomes
      // null, though the loop still fills every slot.
      if (value == nullMarshaler() && rootType.field(field.name())->type.isNonNull()) nullData = true;
      set->set(i, value);
    }
    return nullData ? nullMarshaler() : set;
  }

  const Marshaler* rootField(const Context& ctx, const std::string& name, const RawArguments& args) {
    ++rootFieldsRun;
    if (name == "hello") return marshalString(ctx, "hello " + args.at("name").text);
    if (name == "fail") throw std::runtime_error("boom");
    if (name == "ratio") return marshalFloat(ctx, std::numeric_limits<double>::infinity());
    if (name == "set") return marshalRawJson(ctx, args.at("value").text);
    return nullMarshaler();
  }

  std::shared_ptr<const graphql::Schema> schema_;
};

}  // namespace graphql::testing
