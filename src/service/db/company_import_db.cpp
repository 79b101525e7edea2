// The import of one company recorded by the leak detector.
#include "conversation/device_import.h"
#include "service/db/import_store.h"
#include "service/file/exchange_lock.h"
#include "support/log.h"

namespace db {
namespace {

namespace mm = mongoModel;

constexpr std::string_view kCompanyNotRead = "no company from aggregation pipeline for company ";
constexpr const char* kDescriptionsNotRead = "no leakage descriptions";
constexpr const char* kNoContact = "the imported company has no contact";
constexpr const char* kNoAddress = "the imported company has no address";
constexpr std::string_view kNoTarget = "no live company of the target name: ";
constexpr const char* kNotFinished = "the import did not finish";

// The live company of that name (an empty record when there is none); the failure logged.
support::Result<mm::GenericQueryResultDTO> companyNamed(const DB& store, const std::string& name) {
  // The second argument true matches by name, and GetCompany reads only live companies.
  auto row = store.GetCompany(name, true);
  if (!row) support::log::error(std::string(kCompanyNotRead) + name, {{"error", row.error()}});
  return row;
}

support::Error refused(std::string message) {
  support::log::error(message);
  return support::makeError(std::move(message));
}

}  // namespace

Status DB::ImportCompanies(const std::string& targetCompanyName, const std::string& targetProjectID,
                           const std::vector<model::ImportImage>& images, const model::ImportCompany& company,
                           support::SharedDeadline* gateWait) const {
  // Both records are checked before the gate is taken, so a missing one is refused without
  // touching the store.
  if (!company.Contact) return refused(kNoContact);
  if (!company.Address) return refused(kNoAddress);
  // `turn` holds the import gate until the function returns; if the gate can't be taken, the call
  // is refused with the gate's message.
  const auto turn = importGate().holdWithin(gateWait);
  if (!turn) return refused(turn.error().message);
  // Earlier unfinished imports are settled first, and a failure to settle them is returned as it
  // is.
  if (Status settled = imports::SettleEarlierImports(*this); !settled) return settled;

  auto live = companyNamed(*this, company.Company);
  if (!live) return live.error();
  mm::GenericQueryResultDTO target;
  // An empty target name leaves `target` as a default record; a named target must be a live
  // company, or the import is refused.
  if (!targetCompanyName.empty()) {
    auto named = companyNamed(*this, targetCompanyName);
    if (!named) return named.error();
    if (!named->Company) return refused(std::string(kNoTarget) + targetCompanyName);
    target = std::move(*named);
  }
  auto descriptions = LeakageDescriptionFields(std::nullopt);
  if (!descriptions) {
    support::log::error(kDescriptionsNotRead, {{"error", descriptions.error()}});
    return descriptions.error();
  }

  auto converted = conversation::ConvertGqlImportCompaniesToMongoLeakageDocument(
      targetCompanyName, targetProjectID, images, *descriptions, target, company, *live);
  if (!converted) return converted.error();
  imports::ImportOptions options;
  options.createdPictures = converted->savedPictures;
  imports::ImportWriter writer(*this, std::move(options));
  for (mongoModel::LeakageDocument& row : converted->rows) writer.add(std::move(row));
  // Complete returns success and NotKnownYet returns the outcome-unknown error. Only Unchanged
  // falls through, returning the writer's own failure if it has one, else kNotFinished.
  switch (writer.finish()) {
    case imports::Outcome::Complete: return {};
    case imports::Outcome::NotKnownYet: return support::makeError(imports::kOutcomeNotKnown);
    case imports::Outcome::Unchanged: break;
  }
  if (!writer.status()) return writer.status();
  return support::makeError(kNotFinished);
}

}  // namespace db
