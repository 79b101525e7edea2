// Writing companies: the company copy on every row of one company id.
#include "configs/env_config.h"
#include "conversation/images.h"
#include "service/db/entity_reads.h"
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

// The logo text to store: short text as it is, picture content saved under a new file id.
support::Result<std::string> storedLogo(const std::optional<std::string>& image) {
  const std::string text = image.value_or("");
  if (text.size() <= kLogoTextLimit) return text;
  const std::string fileId = utils::GenerateUUID();
  model::UpdateLeakageImage picture;
  picture.FileID = fileId;
  picture.Content = text;
  auto type = conversation::SaveUpdatedImage(picture);
  if (!type) return type.error();
  return fileId + "." + *type;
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
  // rows untouched.
  auto logo = storedLogo(input.Image);
  if (!logo) return logo.error();

  mongoModel::LeakageDocument row;
  mongoModel::Company& company = row.Company.emplace();
  company.ID = companyId;
  company.Name = input.Company;
  company.Logo = *logo;
  company.Contact = storedContact(input.Contact);
  company.Address = storedAddress(input.Address);
  if (creating) company.DeletedAt = "";
  // A new company is written under its new id, so that no other row can match the filter.
  Status written = CreateOrUpdateLeakageDb(row, byCompany(companyId));
  if (!written) {
    support::log::error(kNotWritten + input.ID.value_or(""), {{"error", written.error()}});
    return written.error();
  }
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
