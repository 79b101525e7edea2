#pragma once
// Read conversions of stored projects and leakages into API records. Stored rows keep most
// numbers as text and an entity as embedded copies; the API carries numbers and gives every
// leakage its building, place and pictures. None of these conversions fails as a whole: a
// number that does not read gives 0, a picture that cannot be read is left out after an
// error entry, and a list without items is left absent (the API answers null for it).
//
// The same leakage conversion serves three reads that differ in a few fields:
//
//   field                  Project              SingleCompany          LeakageList
//   building               from a copy with     from any copy (a missing id or name gives "")
//                          id and name, else
//                          an empty building
//   costTime               "" and "undefined" give 0 quietly          handed to StringToInt
//   placeId, commRup       null                 null                   the place id, commRup
//   companyId              null                 the company's name     the company's id
//   canEdit                stored               stored                 always true
//
// and the project conversion serves two of them:
//
//   field                  Project                          SingleCompany
//   energyAmount           null for no text, "", "undefined"   real (0 for those)
//   energyCost             null for no text or ""; a plain      real
//                          decimal number (0 when it is not one)
//   leakages               every stored leakage                 only live leakages of a present,
//                                                               live building
//   company                null                                 the company's name
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "graph/model/arena.h"
#include "conversation/images.h"
#include "graph/model/models_gen.h"
#include "mongoModel/bson_codec.h"
#include "mongoModel/leakage_document.h"
#include "support/files.h"

namespace conversation {

// What the project reads convert of their leakages, by what the query selects: the leakages
// themselves only when it selects a project's `leakages` (`nLeakages` counts them without), and
// their pictures only when it selects a leakage's `images` (see Pictures). What is not converted
// logs nothing either: no number that does not read, no picture that cannot be read.
struct ReadScope {
  bool leakages = true;
  Pictures pictures = Pictures::Read;
};

enum class ReadVariant {
  Project,        // the company list and the project reads
  SingleCompany,  // the single-company read
  LeakageList,    // the leakage lists
};

// Stored number text read as a real: no text, "" and "undefined" give 0; anything else goes
// through StringToFloat64 (decimal comma accepted; a failure is logged and gives 0).
double StoredReal(const mongoModel::Text& text);
// The same for whole numbers, through StringToInt.
std::int64_t StoredWhole(const mongoModel::Text& text);

// The building a leakage shows (no places, not deletable, no usage count), by the rule of the
// read; a leakage without a building copy shows a building with empty id and name.
model::Building* ConvertMongoLeakageLocationToGqlBuilding(model::Arena& arena, const mongoModel::Leakage& leakage,
                                                          ReadVariant variant);

// One stored leakage of the project `projectId`. `company` is what the read puts in
// `companyId` (the company's name for SingleCompany, its id for LeakageList; ignored for
// Project). Pictures, unless skipped, are read from the image folder and carried as Base64; a
// caller that converts many leakages passes the folder it holds open for them (see
// OpenImageFolder).
model::Leakage* ConvertMongoLeakageDtoToGqlLeakage(model::Arena& arena, const mongoModel::Leakage& leakage,
                                                   ReadVariant variant, const std::string& projectId,
                                                   const std::optional<std::string>& company,
                                                   Pictures pictures = Pictures::Read,
                                                   const support::files::Folder* images = nullptr);
// The same taking the texts over from a leakage the caller drops afterwards.
model::Leakage* ConvertMongoLeakageDtoToGqlLeakage(model::Arena& arena, mongoModel::Leakage&& leakage,
                                                   ReadVariant variant, const std::string& projectId,
                                                   const std::optional<std::string>& company,
                                                   Pictures pictures = Pictures::Read,
                                                   const support::files::Folder* images = nullptr);

// Whether the single-company read shows the leakage: it is live and its building copy is
// present (a copy holding only the pipeline's sort key is none) and live.
bool IsShownInSingleCompanyRead(const mongoModel::Leakage& leakage);

// Adds to `unread` the fields of a stored project's leakages (with their building and place
// copies) that the Project read of ConvertMongoProjectDtoToGqlProject never looks at under
// `scope`, so that a read decoding the rows only for it can leave them out.
void LeaveOutUnreadOfProjectRead(mongoModel::LeftOut& unread, ReadScope scope);

// One stored project with every stored leakage, for the company list and the project reads.
// An absent project gives a project whose fields are all empty, zero or null.
model::Project* ConvertMongoProjectDtoToGqlProject(model::Arena& arena,
                                                   const std::optional<mongoModel::Project>& project,
                                                   ReadScope scope = {});
// The same for a present project, read where it is (no copy of its leakages).
model::Project* ConvertMongoProjectDtoToGqlProject(model::Arena& arena, const mongoModel::Project& project,
                                                   ReadScope scope = {});
// The same taking the texts of the leakages over from a project the caller drops afterwards.
model::Project* ConvertMongoProjectDtoToGqlProject(model::Arena& arena, mongoModel::Project&& project,
                                                   ReadScope scope = {});

// How leakages that a read kept as documents (as the company row holds them) are made while they
// are written: decoded without the fields `unread` names, converted in variant Project with their
// pictures as `pictures` says from `images`. Until each is made, the documents count against the
// request budget of `budget` (the request's records).
struct LeakageMaking {
  std::shared_ptr<const mongoModel::LeftOut> unread;
  Pictures pictures = Pictures::Read;
  std::shared_ptr<const std::optional<support::files::Folder>> images;
  const model::Arena* budget = nullptr;
};
LeakageMaking MakingLeakages(mongoModel::LeftOut unread, Pictures pictures, const model::Arena& budget);

// The same for a stored project whose leakages a read kept as documents, in stored order (none
// when its list could not be read): they are made while they are written.
model::Project* ConvertMongoProjectDtoToGqlProject(model::Arena& arena, const mongoModel::Project& project,
                                                   std::shared_ptr<const mongoModel::Documents> leakages,
                                                   const LeakageMaking& making);

// One stored project of the company named `companyName` for the single-company read.
model::Project* ConvertMongoProjectDtoToGqlSingleCompanyProject(model::Arena& arena,
                                                                const mongoModel::Project& project,
                                                                const std::string& companyName,
                                                                ReadScope scope = {});

}  // namespace conversation
