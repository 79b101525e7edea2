// Writing companies: the company copy on every row of one company id.
#include <bson/bson.h>

#include "configs/env_config.h"
#include "conversation/images.h"
#include "service/db/entity_rows.h"
#include "service/file/file_service.h"
#include "utils/utls.h"

namespace db {
namespace {

constexpr const char* kCompanyKey = "company.id";
constexpr const char* kNotWritten = "company could not be created/updated: ";
constexpr const char* kFileNotDeleted = "file could not be deleted ";
constexpr const char* kFileDeleted = "file deleted ";
// A longer `image` is picture content to be saved; a shorter one is stored as the logo text.
constexpr std::size_t kLogoTextLimit = 100;

Bson byCompany(const std::string& id) { return CreateFilterWithKeyAndValuesForCreateUpdate(kCompanyKey, {id}); }

mongoModel::Contact storedContact(const std::optional<model::UpdateContact>& input) {
  // The role is not written: a stored role keeps its value.
  if (!input) return {};
  return mongoModel::Contact{input->Email, input->Phone, input->Prename, input->Surname, std::nullopt};
}

mongoModel::Address storedAddress(const std::optional<model::UpdateAddress>& input) {
  if (!input) return {};
  return mongoModel::Address{input->Street, input->Number, input->Zip, input->City};
}

// The logo text to store: short text as it is, picture content saved under a new file id
// (handed to `saved`, which removes it again unless the rows naming it are written).
support::Result<std::string> storedLogo(const std::optional<std::string>& image, SavedPictures& saved) {
  const std::string text = image.value_or("");
  if (text.size() <= kLogoTextLimit) return text;
  const std::string fileId = utils::GenerateUUID();
  model::UpdateLeakageImage picture;
  picture.FileID = fileId;
  picture.Content = text;
  auto type = conversation::SaveUpdatedImage(picture);
  if (!type) return type.error();
  std::string name = fileId + "." + *type;
  saved.add(name);
  return name;
}

// Rows written by the earlier release hold null for an empty contact or address, and a dotted
// write cannot create a field inside null. Where the edit sets fields of such a record, the
// null becomes an empty record first (which reads the same), so that the fields land in it;
// a record the edit writes whole (without fields) needs nothing.
template <class Record>
Status emptyNullRecord(const DB& store, const std::string& companyId, const char* path,
                       std::optional<Record> mongoModel::Company::*part, const mongoModel::Company& edit) {
  if (!(edit.*part) || mongoModel::ToBson(*(edit.*part)).empty()) return {};
  mongoModel::LeakageDocument emptied;
  (emptied.Company.emplace().*part).emplace();
  const Bson nullRecordOfCompany(BCON_NEW(kCompanyKey, "{", "$in", "[", BCON_UTF8(companyId.c_str()), "]", "}", path,
                                          "{", "$eq", BCON_NULL, "$exists", BCON_BOOL(true), "}"));
  return store.UpdateExistingLeakageDb(emptied, nullRecordOfCompany);
}

// Writes the edited company on every row of its id (a new row when none holds it).
Status writeCompany(const DB& store, const mongoModel::LeakageDocument& row, bool creating) {
  const std::string& id = *row.Company->ID;
  if (!creating) {
    Status emptied = emptyNullRecord(store, id, "company.contact", &mongoModel::Company::Contact, *row.Company);
    if (emptied) emptied = emptyNullRecord(store, id, "company.address", &mongoModel::Company::Address, *row.Company);
    if (!emptied) return emptied;
  }
  // A new company is written under its new id, so that no other row can match the filter.
  return store.CreateOrUpdateLeakageDb(row, byCompany(id));
}

// Removes a replaced logo from the image folder. Only a plain file name inside that folder
// is ever removed; a failure is logged and does not undo the update.
void removeReplacedLogo(const std::optional<std::string>& deletedImage) {
  if (!deletedImage || deletedImage->empty()) return;
  auto path = configs::imageFilePath(*deletedImage);
  if (!path) {
    support::log::error(kFileNotDeleted + *deletedImage, {{"error", path.error()}});
    return;
  }
  utils::HandleError(file::DeleteFile(*path), kFileNotDeleted + *path);
  support::log::debug(kFileDeleted + *path);
}

}  // namespace

support::Result<model::Company> DB::CreateOrUpdateCompany(const model::UpdateCompany& input) const {
  const bool creating = !input.ID.has_value();
  const std::string companyId = creating ? utils::GenerateUUID() : *input.ID;
  // The logo is saved before anything is written: a picture that cannot be saved leaves the
  // rows untouched, and rows that cannot be written leave no new picture behind.
  SavedPictures saved;
  auto logo = storedLogo(input.Image, saved);
  if (!logo) return logo.error();

  mongoModel::LeakageDocument row;
  mongoModel::Company& company = row.Company.emplace();
  company.ID = companyId;
  company.Name = input.Company;
  company.Logo = *logo;
  company.Contact = storedContact(input.Contact);
  company.Address = storedAddress(input.Address);
  if (creating) company.DeletedAt = "";
  Status written = writeCompany(*this, row, creating);
  if (!written) {
    support::log::error(kNotWritten + input.ID.value_or(""), {{"error", written.error()}});
    return written.error();
  }
  saved.keep();
  // Only now that no row refers to the replaced logo any more.
  removeReplacedLogo(input.DeletedImage);
  model::Company result;
  result.ID = companyId;
  return result;
}

std::pair<model::ExecutionResultResource, Status> DB::ToggleSoftDeleteCompany(const std::string& id,
                                                                              bool toDelete) const {
  const auto mark = entity::softDeleteMark(&mongoModel::LeakageDocument::Company, toDelete);
  return entity::executionResult(UpdateExistingLeakageDb(mark, byCompany(id)));
}

std::pair<model::ExecutionResultResource, Status> DB::SoftDeleteCompany(const std::string& id) const {
  return ToggleSoftDeleteCompany(id, true);
}

std::pair<model::ExecutionResultResource, Status> DB::RestoreCompanyByID(const std::string& id) const {
  return ToggleSoftDeleteCompany(id, false);
}

std::pair<model::ExecutionResultResource, Status> DB::DeleteCompany(const std::string& id) const {
  return FinalDeleteWithExecutionResultResource(byCompany(id));
}

}  // namespace db
