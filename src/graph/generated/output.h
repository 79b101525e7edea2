#pragma once
// Writing API records into the response. Values are written straight into a response buffer as
// the executors walk the selection; a writer tells whether it wrote a value or nothing (null), and
// takes back what it wrote of an object that turns out null. Which writer runs follows from the
// C++ type of the member or result; whether a missing object is allowed comes from the table row,
// since a pointer does not say. The rules: a nullable value that is absent is null; a non-null
// list that is absent is []; a missing object where the schema requires one is null with "the
// requested element is null which the schema does not allow" (unless that path already has an
// error); a list of non-null elements with a null element is null as a whole; a failure inside
// a list element is reported at the element and the list is written as [].
#include <any>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "graph/generated/decode.h"
#include "graph/model/models_gen.h"
#include "graphql/execution.h"
#include "graphql/response_buffer.h"
#include "support/numtext.h"
#include "support/share_out.h"
#include "support/thread_pool.h"

namespace generated {

inline constexpr std::string_view kNullNotAllowed =
    "the requested element is null which the schema does not allow";
inline constexpr std::string_view kMustNotBeNull = "must not be null";

// A field context that lives as long as the response, with the context the request carries as
// its parent unless another is given.
graphql::FieldContext& newFieldContext(const graphql::Context& ctx, std::string_view object,
                                       const graphql::CollectedField* field,
                                       std::optional<std::size_t> index = std::nullopt,
                                       graphql::ChildLookup childLookup = nullptr,
                                       const graphql::FieldContext* parent = nullptr);

// The frame of a root field: `body` runs with the field's context attached (the one `makeContext`
// gives), and every failure inside, also one while the context is made, is reported at the field's
// path through the operation's recover function and makes the field null (and sets `failed`, when
// given). `standIn` stands for the context until it is made.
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

using Out = graphql::ResponseBuffer;

// The frame of every object field and list element, written into `out`: `write` writes the value
// and tells whether it did (false: null, and nothing written). Every failure inside is reported at
// the path of `ctx` through the operation's recover function; what was written since the frame
// began is taken back and the value is null.
// A failure also sets `failed`, when given.
template <class Write>
bool writeGuarded(Out& out, const graphql::Context& ctx, Write write, std::atomic<bool>* failed = nullptr) {
  const Out::Mark start = out.mark();
  try {
    return write();
  } catch (...) {
    out.rollback(start);
    graphql::reportFailure(ctx, std::current_exception());
    if (failed) *failed = true;
    return false;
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

// The scalar members that an object's executor writes in place, without a call of the field's
// own: texts, whole numbers, reals and truth values, optional or not. Enums and everything
// that refers to other objects go through the field's writer.
enum class ScalarMember : std::uint8_t {
  None,
  Text,
  OptionalText,
  Int,
  OptionalInt,
  Float,
  OptionalFloat,
  Boolean,
  OptionalBoolean,
};

template <class T>
constexpr ScalarMember scalarMemberOf() {
  if constexpr (std::is_same_v<T, std::string>) return ScalarMember::Text;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return ScalarMember::OptionalText;
  else if constexpr (std::is_same_v<T, std::int64_t>) return ScalarMember::Int;
  else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) return ScalarMember::OptionalInt;
  else if constexpr (std::is_same_v<T, double>) return ScalarMember::Float;
  else if constexpr (std::is_same_v<T, std::optional<double>>) return ScalarMember::OptionalFloat;
  else if constexpr (std::is_same_v<T, bool>) return ScalarMember::Boolean;
  else if constexpr (std::is_same_v<T, std::optional<bool>>) return ScalarMember::OptionalBoolean;
  else return ScalarMember::None;
}

template <class Record>
struct ObjectField {
  std::string_view name;
  std::string_view text;  // the scalar a text member stands for
  // The field's work once its context is attached: reads the member (through the operation's
  // field middleware, when there is one) and writes it; false when the field is null.
  bool (*write)(Out& out, const graphql::Context& ctx, graphql::FieldContext& context,
                const graphql::CollectedField& field, const Record& record);
  bool nonNull;  // a null value makes the enclosing object null
  graphql::ChildLookup childLookup;  // the fields of the member's value
  // The GraphQL type the member stands for ("Text" for the row's text scalar), for the check
  // against the schema.
  std::string (*graphqlType)();
  ScalarMember scalar = ScalarMember::None;
  std::size_t offset = 0;                      // of the member in the record, for scalar members
  const std::type_info* memberType = nullptr;  // for the field context's view of the value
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
bool executeObject(Out& out, const graphql::Context& ctx, const graphql::CollectedField& field, const Record& record);

// Writes a value of the field `field` (whose sub-selections apply to the objects it refers to);
// false, with nothing written, when it is null. `required`: whether an object this value refers
// to (itself or each element) must be there.
template <class T>
bool writeValue(Out& out, const graphql::Context& ctx, const graphql::CollectedField& field, const T& value,
                bool required);

// The most tasks the elements of a list are written on. Each task writes a run of elements into
// a buffer of its own: the elements keep their order, their own contexts and their errors, and
// tasks are started by the dozen, not by the thousand.
std::size_t mostListTasks();

// The elements of a list of objects, `count` of them: `writeAt(into, elementCtx, element, i)`
// gives element i its value as the element context's result and writes it (false: null).
template <class WriteAt>
bool writeObjectElements(Out& out, const graphql::Context& ctx, std::size_t count, bool required, WriteAt writeAt) {
  ctx.arena().countValues(1);
  std::atomic<bool> failed = false;    // an element failed: the list is written []
  std::atomic<bool> nullified = false;  // a required element is null: so is the list
  const std::string_view object = ctx.field ? ctx.field->object : std::string_view();
  const auto writeElement = [&](Out& into, std::size_t index) {
    // Past the response's budget the answer is the error alone: the elements not yet written
    // are left, and the list with them.
    if (ctx.arena().exhausted()) {
      failed = true;
      return;
    }
    graphql::FieldContext element;
    element.parent = ctx.field;
    element.object = object;
    element.index = index;
    const graphql::Context elementCtx = ctx.with(element);
    const bool written = writeGuarded(
        into, elementCtx, [&] { return writeAt(into, elementCtx, element, index); }, &failed);
    if (written) return;
    into.appendLiteral("null");
    if (required) nullified = true;
  };
  const Out::Mark start = out.mark();
  out.push('[');
  // Written here while that is quick; a list that takes longer shares out the rest in runs.
  std::vector<Out> parts;
  support::takeInOrder(
      count, mostListTasks(),
      [&](std::size_t i) {
        if (i) out.push(',');
        writeElement(out, i);
      },
      [&](std::size_t run, std::size_t begin, std::size_t end) {
        Out part;  // the run's own until it is done
        for (std::size_t i = begin; i < end; ++i) {
          part.push(',');  // the first element is always written here
          writeElement(part, i);
        }
        parts[run] = std::move(part);
      },
      [&](std::size_t runs, const std::function<void(std::size_t)>& body) {
        parts.resize(runs);
        ctx.operation->parallelFor(runs, body);
      });
  for (Out& part : parts) out.append(std::move(part));
  out.push(']');
  if (failed) {
    out.rollback(start);
    out.append("[]");
  } else if (nullified) {
    out.rollback(start);
    return false;
  }
  return true;
}

template <class Element>
bool writeObjectList(Out& out, const graphql::Context& ctx, const graphql::CollectedField& field,
                     const std::vector<Element>& list, bool required) {
  return writeObjectElements(out, ctx, list.size(), required,
                             [&](Out& into, const graphql::Context& elementCtx, graphql::FieldContext& element,
                                 std::size_t index) {
                               element.result = graphql::ValueRef::of(list[index]);
                               return writeValue(into, elementCtx, field, list[index], required);
                             });
}

template <class T>
bool writeValue(Out& out, const graphql::Context& ctx, const graphql::CollectedField& field, const T& value,
                bool required) {
  if constexpr (IsOptional<T>::value) {
    return value && writeValue(out, ctx, field, *value, required);
  } else if constexpr (IsVector<T>::value) {
    if constexpr (IsPointer<typename T::value_type>::value || IsOptional<typename T::value_type>::value) {
      return writeObjectList(out, ctx, field, value, required);
    } else {
      ctx.arena().countValues(1 + value.size());
      out.push('[');
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out.push(',');
        writeValue(out, ctx, field, value[i], required);
      }
      out.push(']');
      return true;
    }
  } else if constexpr (IsPointer<T>::value) {
    if (!value) {
      if (required && !ctx.hasError()) ctx.addError(std::string(kNullNotAllowed));
      return false;
    }
    return executeObject(out, ctx, field, *value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    graphql::writeString(out, value);
    return true;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    graphql::writeInt(out, value);
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    graphql::writeFloat(out, ctx, value);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    graphql::writeBoolean(out, value);
    return true;
  } else {
    static_assert(IsEnum<T>::value, "no writer for this member type");
    value.MarshalGQL(out);
    return true;
  }
}

// A value written into a buffer of its own and kept for the response: the marshaler of a root
// field's value. The null marshaler when `write` writes nothing.
template <class Write>
const graphql::Marshaler* writtenValue(const graphql::Context& ctx, Write write) {
  Out text;
  if (!write(text)) return graphql::nullMarshaler();
  return graphql::marshalWritten(ctx, std::move(text));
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
bool throughFieldMiddleware(Out& out, const graphql::Context& ctx, graphql::FieldContext& context,
                            const graphql::CollectedField& field, bool required, bool nonNull, Fetch fetch) {
  graphql::Context current = ctx;
  const T* value = fetchThroughFieldMiddleware<T>(ctx, current, nonNull, fetch);
  if (!value) return false;
  context.result = graphql::ValueRef::of(*value);
  return writeValue(out, current, field, *value, required);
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

// Where a member lies in its record, measured on a record made for the purpose.
template <class Record>
const Record& probeRecord() {
  static const Record probe{};
  return probe;
}
template <auto Member>
std::size_t memberOffset() {
  const auto& probe = probeRecord<typename MemberTraits<Member>::RecordType>();
  return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*Member)) -
                                  reinterpret_cast<const char*>(&probe));
}

// A table row for the field `name` read from `Member`. `Required`: the object (or each object of
// the list) the member refers to must be there.
template <auto Member, bool Required = false>
ObjectField<typename MemberTraits<Member>::RecordType> out(FieldName field) {
  using Record = typename MemberTraits<Member>::RecordType;
  using T = typename MemberTraits<Member>::MemberType;
  return {field.name, field.text,
          [](Out& out, const graphql::Context& ctx, graphql::FieldContext& context,
             const graphql::CollectedField& collected, const Record& record) {
            const T& member = record.*Member;
            if (!ctx.operation->fieldMiddleware) {
              context.result = graphql::ValueRef::of(member);
              return writeValue(out, ctx, collected, member, Required);
            }
            return throughFieldMiddleware<T>(out, ctx, context, collected, Required, isNonNullType<T>(Required),
                                             [&](const graphql::Context&) { return graphql::Resolved{member, {}}; });
          },
          isNonNullType<T>(Required),
          childLookupOf<T>(),
          &memberOutputType<Member, Required>,
          scalarMemberOf<T>(),
          scalarMemberOf<T>() == ScalarMember::None ? 0 : memberOffset<Member>(),
          &typeid(T)};
}

// How a scalar member was written in place: a value, nothing (null), or not at all, as the
// field's writer has to do it (a text too long to be escaped in one piece, a real that is not
// finite and makes an error).
enum class WrittenInPlace { Value, Null, ByWriter };

inline WrittenInPlace writeTextInPlace(Out& out, const std::string& text) {
  if (text.size() > graphql::kShortJsonText) return WrittenInPlace::ByWriter;
  graphql::writeString(out, text);
  return WrittenInPlace::Value;
}

inline WrittenInPlace writeFloatInPlace(Out& out, double value) {
  if (!std::isfinite(value)) return WrittenInPlace::ByWriter;
  graphql::writeFiniteFloat(out, value);
  return WrittenInPlace::Value;
}

// Writes the scalar member at `member`. Fails only before anything is written (when the
// buffer cannot grow).
[[gnu::always_inline]] inline WrittenInPlace writeScalarInPlace(Out& out, ScalarMember kind, const void* member) {
  const auto as = [member]<class T>(std::type_identity<T>) -> const T& { return *static_cast<const T*>(member); };
  const auto optional = [&]<class T>(std::type_identity<T>, auto write) {
    const auto& value = as(std::type_identity<std::optional<T>>());
    return value ? write(*value) : WrittenInPlace::Null;
  };
  const auto text = [&](const std::string& value) { return writeTextInPlace(out, value); };
  const auto integer = [&](std::int64_t value) {
    graphql::writeInt(out, value);
    return WrittenInPlace::Value;
  };
  const auto real = [&](double value) { return writeFloatInPlace(out, value); };
  const auto boolean = [&](bool value) {
    graphql::writeBoolean(out, value);
    return WrittenInPlace::Value;
  };
  switch (kind) {
    case ScalarMember::Text: return text(as(std::type_identity<std::string>()));
    case ScalarMember::OptionalText: return optional(std::type_identity<std::string>(), text);
    case ScalarMember::Int: return integer(as(std::type_identity<std::int64_t>()));
    case ScalarMember::OptionalInt: return optional(std::type_identity<std::int64_t>(), integer);
    case ScalarMember::Float: return real(as(std::type_identity<double>()));
    case ScalarMember::OptionalFloat: return optional(std::type_identity<double>(), real);
    case ScalarMember::Boolean: return boolean(as(std::type_identity<bool>()));
    case ScalarMember::OptionalBoolean: return optional(std::type_identity<bool>(), boolean);
    case ScalarMember::None: break;
  }
  return WrittenInPlace::ByWriter;
}

// The table row of a collected field of a Record, or nullptr ("__typename", or a name the type
// lacks), looked up once per operation and selection.
template <class Record>
const void* rowOf(const graphql::CollectedField& field) {
  return objectTable<Record>().find(field.name());
}

template <class Record>
bool executeObject(Out& out, const graphql::Context& ctx, const graphql::CollectedField& field, const Record& record) {
  const auto& table = objectTable<Record>();
  const std::string_view satisfies[] = {table.name};
  const graphql::SubFields& selected = graphql::collectSubFields(*ctx.operation, field, satisfies, &rowOf<Record>);
  ctx.arena().countValues(1 + selected.entries.size());
  const Out::Mark start = out.mark();
  out.push('{');
  bool nullified = false;
  // The fields' contexts, one after the other: nothing refers to a field's context once the
  // field is written.
  graphql::FieldContext context;
  context.parent = ctx.field;
  context.object = table.name;
  const graphql::Context fieldCtx = ctx.with(context);
  // Without field middleware, scalar members are written in place; the frame stays that of
  // writeGuarded (a failure is reported at the field, which is null), though nothing is ever
  // written before the failure to be taken back.
  const bool inPlace = !ctx.operation->fieldMiddleware;
  for (const graphql::SubFields::Entry& entry : selected.entries) {
    const graphql::CollectedField& child = *entry.field;
    out.appendPadded(entry.prefix);
    const auto* row = static_cast<const ObjectField<Record>*>(entry.found);
    if (!row) {
      if (child.name() != "__typename") throw std::logic_error("unknown field \"" + child.name() + "\"");
      graphql::writeString(out, table.name);
      continue;
    }
    context.field = &child;
    context.childLookup = row->childLookup;
    context.result = {};
    if (inPlace && row->scalar != ScalarMember::None) {
      const void* member = reinterpret_cast<const char*>(&record) + row->offset;
      context.result = {member, row->memberType};
      WrittenInPlace written = WrittenInPlace::Null;
      try {
        written = writeScalarInPlace(out, row->scalar, member);
      } catch (...) {
        graphql::reportFailure(fieldCtx, std::current_exception());
      }
      if (written == WrittenInPlace::Value) continue;
      if (written == WrittenInPlace::Null) {
        out.appendLiteral("null");
        if (row->nonNull) nullified = true;
        continue;
      }
      context.result = {};
    }
    if (writeGuarded(out, fieldCtx, [&] { return row->write(out, fieldCtx, context, child, record); })) continue;
    out.appendLiteral("null");
    if (row->nonNull) nullified = true;
  }
  out.push('}');
  if (!nullified) return true;
  out.rollback(start);
  return false;
}

template <class Record>
const bool ObjectRegistration<Record>::done = (registerTable({[] { return objectTable<Record>().name; },
                                                              graphql::TypeKind::Object,
                                                              [] { return tableShapes(objectTable<Record>()); },
                                                              nullptr}),
                                               true);

}  // namespace generated
