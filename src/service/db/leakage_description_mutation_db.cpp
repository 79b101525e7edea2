// Writes of the leakage descriptions.
#include "service/db/entity_rows.h"
#include "support/json.h"
#include "support/text.h"

namespace db {
namespace {

// failed joins kind, this text and the id into its log message; for example, kind "failure" and id
// "f1" are joined with this text between them.
constexpr const char* kNotUpdated = " could got not be updated: ";
constexpr const char* kNotDeleted = " could got not be deleted: ";

// The kind's text names the row part a write or delete goes to, so only the three kinds get
// through: any other text would address another part of the rows ("company" would delete a
// whole company).
support::Result<const DescriptionKind*> knownKind(const std::string& type) {
  // descriptionKind gives null for any unknown text, which turns into an error naming the three
  // expected kinds.
  if (const DescriptionKind* kind = descriptionKind(type)) return kind;
  return support::makeError("unknown leakage description type " + support::json::quote(type) +
                            ": expected measure, failure or replacement");
}

// A kind whose name is "measure" gives the key "measure.id".
std::string idKey(const DescriptionKind& kind) { return std::string(kind.name) + ".id"; }

// Logs the joined message with the error, then returns a false result that still carries the
// error.
ExecutionResult failed(const std::string& kind, const char* what, const std::string& id, support::Error error) {
  support::log::error(kind + what + id, {{"error", error}});
  return {model::ExecutionResultResource{false}, std::move(error)};
}

}  // namespace

support::Result<model::CommX> DB::CreateOrUpdateCommX(const std::string& name, const std::optional<std::string>& id,
                                                      const std::string& commXType) const {
  auto kind = knownKind(commXType);
  if (!kind) return kind.error();
  const std::string descriptionId = id ? *id : utils::GenerateUUID();
  // With an id, the write targets rows whose description of this kind has that id, and the id is
  // kept. Without one, it targets rows whose description has this name, and the description gets a
  // fresh UUID.
  const Bson filter = id ? CreateFilterWithKeyAndValuesForCreateUpdate(idKey(**kind), {*id})
                         : CreateFilterWithKeyAndValuesForCreateUpdate(std::string((*kind)->name) + ".name", {name});
  mongoModel::LeakageDocument row;
  // The kind's member pointer picks which row part receives the description, so one code path
  // serves all three kinds.
  row.*((*kind)->part) = mongoModel::CommX{descriptionId, name, std::string()};
  if (Status written = CreateOrUpdateLeakageDb(row, filter); !written) return written.error();
  return model::CommX{descriptionId, name, std::string()};
}

ExecutionResult DB::UpdateLeakageDescription(const std::string& id, const std::string& text,
                                             const std::string& typeArg) const {
  // The kind is lowercased before lookup, so "Measure" and "MEASURE" both reach the kind
  // "measure".
  const std::string kind = support::text::lowerUtf8(typeArg);
  auto updated = CreateOrUpdateCommX(text, id, kind);
  if (!updated) return failed(kind, kNotUpdated, id, updated.error());
  return {model::ExecutionResultResource{true}, Status{}};
}

ExecutionResult DB::DeleteLeakageDescription(const std::string& id, const std::string& typeArg) const {
  const std::string kindName = support::text::lowerUtf8(typeArg);
  auto kind = knownKind(kindName);
  if (!kind) return failed(kindName, kNotDeleted, id, kind.error());
  // The filter matches every row holding a description of this kind with this id, and all of them
  // are passed to DeleteManyLeakageDb.
  Status deleted = DeleteManyLeakageDb(CreateFilterWithKeyAndValuesForCreateUpdate(idKey(**kind), {id}));
  if (!deleted) return failed(kindName, kNotDeleted, id, deleted.error());
  return {model::ExecutionResultResource{true}, Status{}};
}

}  // namespace db
