#pragma once
// Writing API records into the response. Which writer runs follows from the C++ type of the
// member or result; whether a missing object is allowed comes from the table row, since a
// pointer does not say. The rules: a nullable value that is absent is null; a non-null list
// that is absent is []; a missing object where the schema requires one is null with "the
// requested element is null which the schema does not allow" (unless that path already has an
// error); a list of non-null elements with a null element is null as a whole; a failure inside
// a list element is reported at the element and the list is written as [].
#include <atomic>
#include <any>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/generated/decode.h"
#include "graph/model/models_gen.h"
#include "graphql/execution.h"
#include "support/thread_pool.h"

namespace generated {

inline constexpr std::string_view kNullNotAllowed =
    "the requested element is null which the schema does not allow";
inline constexpr std::string_view kMustNotBeNull = "must not be null";

// A field context that lives as long as the response (errors and deferred writes refer to it),
// with the context the request carries as its parent unless another is given.
graphql::FieldContext& newFieldContext(const graphql::Context& ctx, std::string_view object,
                                       const graphql::CollectedField* field,
                                       std::optional<std::size_t> index = std::nullopt,
                                       graphql::ChildLookup childLookup = nullptr,
                                       const graphql::FieldContext* parent = nullptr);

// The one frame of every field and list element: `body` runs with the field's context attached
// (the one `makeContext` gives), and every failure inside, also one while the context is made, is
// reported at the field's path through the operation's recover function and makes the field null
// (and sets `failed`, when given). `standIn` stands for the context until it is made.
template <class MakeContext, class Body>
const graphql::Marshaler* guardedField(const graphql::Context& ctx, graphql::FieldContext& standIn,
                                       MakeContext makeContext, Body body, std::atomic<bool>* failed = nullptr) {
  graphql::FieldContext* context = &standIn;
  try {
    context = &makeContext();
    return body(ctx.with(*context), *context);
  } catch (...) {
    graphql::reportFailure(ctx.with(*context), std::current_exception());
    if (failed) *failed = true;
    return graphql::nullMarshaler();
  }
}

// The child lookup of a field whose value is a scalar or an enum: it has no fields.
graphql::ChildContext leafChildLookup(const graphql::FieldContext& parent, const graphql::Context& ctx,
                                      const graphql::CollectedField& child);

template <class Record>
struct ObjectField;

template <class Record>
struct ObjectRegistration {
  static const bool done;
};

template <class Record>
struct ObjectField {
  std::string_view name;
  std::string_view text;  // the scalar a text member stands for
  // The field's work once its context is attached: reads the member (through the operation's
  // field middleware, when there is one) and writes it.
  const graphql::Marshaler* (*write)(const graphql::Context& ctx, graphql::FieldContext& context,
                                     const graphql::SelectionList& selections, const Record& record);
  bool nonNull;  // a null value makes the enclosing object null
  // Whether the field's context must outlive the call: objects and lists of objects, whose
  // children refer to it. Leaves are written at once (a non-finite Float keeps its path).
  bool lastingContext;
  graphql::ChildLookup childLookup;  // the fields of the member's value
  // The GraphQL type the member stands for ("Text" for the row's text scalar), for the check
  // against the schema.
  std::string (*graphqlType)();
};

template <class Record>
struct ObjectTable {
  std::string_view name;
  std::vector<ObjectField<Record>> fields;  // in the schema's field order

  ObjectTable(std::string_view typeName, std::vector<ObjectField<Record>> rows)
      : name(typeName), fields(std::move(rows)) {
    for (const auto& row : fields) index.emplace(row.name, &row);
    (void)ObjectRegistration<Record>::done;  // every table that exists takes part in the checks
  }

  const ObjectField<Record>* find(std::string_view field) const {
    const auto found = index.find(field);
    return found == index.end() ? nullptr : found->second;
  }

  std::unordered_map<std::string_view, const ObjectField<Record>*> index;
};

// One table per object type, in objects.cpp.
template <class Record>
const ObjectTable<Record>& objectTable();
template <>
const ObjectTable<model::Auditor>& objectTable<model::Auditor>();
template <>
const ObjectTable<model::Contact>& objectTable<model::Contact>();
template <>
const ObjectTable<model::Address>& objectTable<model::Address>();
template <>
const ObjectTable<model::Image>& objectTable<model::Image>();
template <>
const ObjectTable<model::PageInfo>& objectTable<model::PageInfo>();
template <>
const ObjectTable<model::ExecutionResultResource>& objectTable<model::ExecutionResultResource>();
template <>
const ObjectTable<model::Link>& objectTable<model::Link>();
template <>
const ObjectTable<model::Building>& objectTable<model::Building>();
template <>
const ObjectTable<model::Company>& objectTable<model::Company>();
template <>
const ObjectTable<model::CompanyMeta>& objectTable<model::CompanyMeta>();
template <>
const ObjectTable<model::CompanyPage>& objectTable<model::CompanyPage>();
template <>
const ObjectTable<model::SingleCompanyMeta>& objectTable<model::SingleCompanyMeta>();
template <>
const ObjectTable<model::SingleCompanyResult>& objectTable<model::SingleCompanyResult>();
template <>
const ObjectTable<model::ExcelReportResponse>& objectTable<model::ExcelReportResponse>();
template <>
const ObjectTable<model::DatabaseExportResponse>& objectTable<model::DatabaseExportResponse>();
template <>
const ObjectTable<model::LastExportResponse>& objectTable<model::LastExportResponse>();
template <>
const ObjectTable<model::HealthCheckResponse>& objectTable<model::HealthCheckResponse>();
template <>
const ObjectTable<model::MoveLeakageResult>& objectTable<model::MoveLeakageResult>();
template <>
const ObjectTable<model::Leakage>& objectTable<model::Leakage>();
template <>
const ObjectTable<model::LeakageResult>& objectTable<model::LeakageResult>();
template <>
const ObjectTable<model::LeakageDescriptionResults>& objectTable<model::LeakageDescriptionResults>();
template <>
const ObjectTable<model::CommX>& objectTable<model::CommX>();
template <>
const ObjectTable<model::InputResponse>& objectTable<model::InputResponse>();
template <>
const ObjectTable<model::TestResponse>& objectTable<model::TestResponse>();
template <>
const ObjectTable<model::Migration>& objectTable<model::Migration>();
template <>
const ObjectTable<model::Place>& objectTable<model::Place>();
template <>
const ObjectTable<model::Project>& objectTable<model::Project>();
template <>
const ObjectTable<model::ProjectMeta>& objectTable<model::ProjectMeta>();
template <>
const ObjectTable<model::ProjectPage>& objectTable<model::ProjectPage>();
template <>
const ObjectTable<model::DeviceVersion>& objectTable<model::DeviceVersion>();
template <>
const ObjectTable<model::SoftwareVersionResponse>& objectTable<model::SoftwareVersionResponse>();
template <>
const ObjectTable<model::Time>& objectTable<model::Time>();
template <>
const ObjectTable<model::User>& objectTable<model::User>();

template <class T>
struct IsPointer : std::false_type {};
template <class T>
struct IsPointer<T*> : std::true_type {};

template <class Record>
const graphql::Marshaler* executeObject(const graphql::Context& ctx, const graphql::SelectionList& selections,
                                        const Record& record);

// `required`: whether an object this value refers to (itself or each element) must be there.
template <class T>
const graphql::Marshaler* writeValue(const graphql::Context& ctx, const graphql::SelectionList& selections,
                                     const T& value, bool required);

template <class Element>
const graphql::Marshaler* writeObjectList(const graphql::Context& ctx,
                                          const graphql::SelectionList& selections,
                                          const std::vector<Element>& list, bool required) {
  const std::size_t count = list.size();
  std::vector<const graphql::Marshaler*> slots(count, graphql::nullMarshaler());
  std::atomic<bool> failed = false;
  const std::string_view object = ctx.field ? ctx.field->object : std::string_view();
  auto writeElement = [&](std::size_t index) {
    graphql::FieldContext standIn;
    standIn.parent = ctx.field;
    standIn.index = index;
    slots[index] = guardedField(
        ctx, standIn,
        [&]() -> graphql::FieldContext& {
          auto& element = newFieldContext(ctx, object, nullptr, index);
          element.result = graphql::ValueRef::of(list[index]);
          return element;
        },
        [&](const graphql::Context& elementCtx, graphql::FieldContext&) {
          return writeValue(elementCtx, selections, list[index], required);
        },
        &failed);
  };
  if (count == 1)
    writeElement(0);
  else if (count > 1)
    ctx.operation->parallelFor(count, writeElement);
  if (failed) return graphql::marshalList(ctx, {});
  if (required)
    for (const auto* slot : slots)
      if (slot == graphql::nullMarshaler()) return graphql::nullMarshaler();
  return graphql::marshalList(ctx, std::move(slots));
}

template <class T>
const graphql::Marshaler* writeValue(const graphql::Context& ctx, const graphql::SelectionList& selections,
                                     const T& value, bool required) {
  if constexpr (IsOptional<T>::value) {
    if (!value) return graphql::nullMarshaler();
    return writeValue(ctx, selections, *value, required);
  } else if constexpr (IsVector<T>::value) {
    if constexpr (IsPointer<typename T::value_type>::value || IsOptional<typename T::value_type>::value) {
      return writeObjectList(ctx, selections, value, required);
    } else {
      std::vector<const graphql::Marshaler*> items;
      items.reserve(value.size());
      for (const auto& item : value) items.push_back(writeValue(ctx, selections, item, required));
      return graphql::marshalList(ctx, std::move(items));
    }
  } else if constexpr (IsPointer<T>::value) {
    if (!value) {
      if (required && !ctx.hasError()) ctx.addError(std::string(kNullNotAllowed));
      return graphql::nullMarshaler();
    }
    return executeObject(ctx, selections, *value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return graphql::marshalString(ctx, value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return graphql::marshalInt(ctx, value);
  } else if constexpr (std::is_same_v<T, double>) {
    return graphql::marshalFloat(ctx, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return graphql::marshalBoolean(ctx, value);
  } else {
    static_assert(IsEnum<T>::value, "no writer for this member type");
    std::string json;
    value.MarshalGQL(json);
    return graphql::marshalRawJson(ctx, std::move(json));
  }
}

// A field's value fetched through the operation's field middleware; `fetch` gives what the
// resolver call or the read gives. What the middleware answers decides: an error is the field's
// error; no value at all leaves the field null, with "must not be null" for a non-null field
// unless the field has an error already; a value of another type than the field's is an
// unexpected failure. The value comes back kept for the response, or nullptr when the field is
// null; `current` becomes the context the middleware passed on, which the rest of the field's
// work runs with.
template <class T, class Fetch>
const T* fetchThroughFieldMiddleware(const graphql::Context& ctx, graphql::Context& current, bool nonNull,
                                     Fetch fetch) {
  graphql::Resolved resolved;
  {
    support::ThreadPool::Blocking waiting;  // a middleware, like a resolver, may wait
    resolved = ctx.operation->fieldMiddleware(ctx, [&](const graphql::Context& given) -> graphql::Resolved {
      current = given;
      return fetch(given);
    });
  }
  if (resolved.error) {
    if (resolved.error->path.empty()) resolved.error->path = ctx.path();
    ctx.errors->add(std::move(*resolved.error));
    return nullptr;
  }
  if (!resolved.value.has_value()) {
    if (nonNull && !ctx.hasError()) ctx.addError(std::string(kMustNotBeNull));
    return nullptr;
  }
  const T* value = std::any_cast<T>(&resolved.value);
  if (!value) throw std::logic_error("the field middleware gave a value of another type than the field's");
  return current.arena().template make<T>(*value);
}

// The same, then written by the field's writer.
template <class T, class Fetch>
const graphql::Marshaler* throughFieldMiddleware(const graphql::Context& ctx, graphql::FieldContext& context,
                                                 const graphql::SelectionList& selections, bool required,
                                                 bool nonNull, Fetch fetch) {
  graphql::Context current = ctx;
  const T* value = fetchThroughFieldMiddleware<T>(ctx, current, nonNull, fetch);
  if (!value) return graphql::nullMarshaler();
  context.result = graphql::ValueRef::of(*value);
  return writeValue(current, selections, *value, required);
}

template <class T>
constexpr bool needsLastingContext() {
  if constexpr (IsOptional<T>::value || IsVector<T>::value)
    return needsLastingContext<typename T::value_type>();
  else
    return IsPointer<T>::value;
}

template <class Record>
graphql::ChildContext childSwitch(const graphql::FieldContext& parent, const graphql::Context& ctx,
                                  const graphql::CollectedField& child);

// The child lookup of a field holding a value of type T: the fields of its object type, or none.
template <class T>
constexpr graphql::ChildLookup childLookupOf() {
  if constexpr (IsOptional<T>::value || IsVector<T>::value)
    return childLookupOf<typename T::value_type>();
  else if constexpr (IsPointer<T>::value)
    return &childSwitch<std::remove_pointer_t<T>>;
  else
    return &leafChildLookup;
}

// "no field named "street" was found under type Place"
std::string noSuchField(std::string_view field, std::string_view type);

// The context a child field of a Record value gets: the child's own context, made as its
// executor makes it, whatever the child is.
template <class Record>
graphql::ChildContext childSwitch(const graphql::FieldContext& parent, const graphql::Context& ctx,
                                  const graphql::CollectedField& child) {
  const auto& table = objectTable<Record>();
  const auto* row = table.find(child.name());
  if (!row) return {nullptr, noSuchField(child.name(), table.name)};
  return {&newFieldContext(ctx, table.name, &child, std::nullopt, row->childLookup, &parent), {}};
}

// Whether a value of this type can come out null by itself (nullable forms).
template <class T>
constexpr bool isNonNullType(bool required) {
  if constexpr (IsOptional<T>::value)
    return false;
  else if constexpr (IsPointer<T>::value)
    return required;
  else
    return true;
}

// The GraphQL spelling of an output member type.
template <class T>
std::string outputTypeOf(bool required) {
  if constexpr (IsOptional<T>::value) {
    std::string inner = outputTypeOf<typename T::value_type>(required);
    return inner.substr(0, inner.size() - 1);
  } else if constexpr (IsVector<T>::value) {
    return "[" + outputTypeOf<typename T::value_type>(required) + "]!";
  } else if constexpr (IsPointer<T>::value) {
    return std::string(objectTable<std::remove_pointer_t<T>>().name) + (required ? "!" : "");
  } else {
    return graphqlTypeOf<T>();
  }
}

template <auto Member, bool Required>
std::string memberOutputType() {
  return outputTypeOf<typename MemberTraits<Member>::MemberType>(Required);
}

// A table row for the field `name` read from `Member`. `Required`: the object (or each object of
// the list) the member refers to must be there.
template <auto Member, bool Required = false>
ObjectField<typename MemberTraits<Member>::RecordType> out(FieldName field) {
  using Record = typename MemberTraits<Member>::RecordType;
  using T = typename MemberTraits<Member>::MemberType;
  return {field.name, field.text,
          [](const graphql::Context& ctx, graphql::FieldContext& context, const graphql::SelectionList& selections,
             const Record& record) {
            const T& member = record.*Member;
            if (!ctx.operation->fieldMiddleware) {
              context.result = graphql::ValueRef::of(member);
              return writeValue(ctx, selections, member, Required);
            }
            return throughFieldMiddleware<T>(ctx, context, selections, Required, isNonNullType<T>(Required),
                                             [&](const graphql::Context&) { return graphql::Resolved{member, {}}; });
          },
          isNonNullType<T>(Required), needsLastingContext<T>(), childLookupOf<T>(), &memberOutputType<Member, Required>};
}

template <class Record>
const graphql::Marshaler* executeObject(const graphql::Context& ctx, const graphql::SelectionList& selections,
                                        const Record& record) {
  const auto& table = objectTable<Record>();
  const std::string_view satisfies[] = {table.name};
  auto* set =
      ctx.arena().make<graphql::FieldSet>(graphql::collectFields(*ctx.operation, selections, satisfies));
  bool nullified = false;
  for (std::size_t slot = 0; slot < set->size(); ++slot) {
    const graphql::CollectedField& field = set->fields()[slot];
    if (field.name() == "__typename") {
      set->set(slot, graphql::marshalString(ctx, std::string(table.name)));
      continue;
    }
    const auto* row = table.find(field.name());
    if (!row) throw std::logic_error("unknown field \"" + field.name() + "\"");
    // Leaves need no context beyond this call; objects and lists keep theirs in the arena.
    graphql::FieldContext shortLived;
    shortLived.parent = ctx.field;
    shortLived.object = table.name;
    shortLived.field = &field;
    shortLived.childLookup = row->childLookup;
    const graphql::Marshaler* value = guardedField(
        ctx, shortLived,
        [&]() -> graphql::FieldContext& {
          return row->lastingContext ? newFieldContext(ctx, table.name, &field, std::nullopt, row->childLookup)
                                     : shortLived;
        },
        [&](const graphql::Context& fieldCtx, graphql::FieldContext& context) {
          return row->write(fieldCtx, context, field.selections, record);
        });
    set->set(slot, value);
    if (value == graphql::nullMarshaler() && row->nonNull) nullified = true;
  }
  return nullified ? graphql::nullMarshaler() : set;
}

template <class Record>
const bool ObjectRegistration<Record>::done = (registerTable({[] { return objectTable<Record>().name; },
                                                              graphql::TypeKind::Object,
                                                              [] { return tableShapes(objectTable<Record>()); },
                                                              nullptr}),
                                               true);

}  // namespace generated
