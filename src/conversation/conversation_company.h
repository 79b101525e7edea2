#pragma once
// Read conversions of the store's company rows (one GenericQueryResultDTO per company) into
// the company page and the single company. They never fail: whatever a row lacks gives an
// empty or null field.
#include <memory>
#include <optional>
#include <vector>

#include "graph/model/arena.h"
#include "graph/model/models_gen.h"
#include "conversation/conversation_project.h"
#include "mongoModel/leakage_document.h"

namespace conversation {

// The page of companies: one Company per row that has a company (an id or a name), in row
// order, each with its
// live buildings (id, name, deletion time only) and its live named projects with all their
// leakages. `totalElements` counts the rows received, rows without a company included.
model::CompanyPage* ConvertMongoGetCompaniesDtoToGqlCompanyPage(
    model::Arena& arena, const std::vector<mongoModel::GenericQueryResultDTO>& rows, ReadScope scope = {});

// One row of the company page converted on its own, so that rows can be converted while the
// later ones are still being read: the company (null when the row has none) and an arena of
// its own holding it and every record it refers to.
struct PageCompany {
  std::unique_ptr<model::Arena> records;
  model::Company* company = nullptr;
};
PageCompany ConvertPageCompany(const mongoModel::GenericQueryResultDTO& row, ReadScope scope = {});
// The same taking the texts of the leakages over from a row the caller drops afterwards.
PageCompany ConvertPageCompany(mongoModel::GenericQueryResultDTO&& row, ReadScope scope = {});
// The same for a row whose projects' leakages a read kept as documents, those of each project in
// `leakages`, which follows the row's projects: they are made while they are written.
PageCompany ConvertPageCompany(const mongoModel::GenericQueryResultDTO& row, mongoModel::ProjectLeakages&& leakages,
                               const LeakageMaking& making);
// The fields of a row that ConvertPageCompany never reads under `scope`: the row's place list,
// the company's logo, contact and address, the places of the building copies, and what the
// project read leaves unread of the leakages.
mongoModel::LeftOut PageCompanyUnread(ReadScope scope);

// The page of the converted rows, in their order; `arena` takes over the rows' records.
// `totalElements` counts every row, those without a company included.
model::CompanyPage* CompanyPageOf(model::Arena& arena, std::vector<PageCompany> rows);

// One company with its logo, address and contact, its live named projects with their shown
// leakages, and its buildings: first those its shown leakages use (not deletable), then the
// other live buildings of the company with their usage counts. `company` is null when the
// row has none. The place copies are not read.
model::SingleCompanyResult* ConvertMongoGeSingleCompanyDtoToGqlSingleCompanyResult(
    model::Arena& arena, const std::optional<mongoModel::Company>& company,
    const std::vector<mongoModel::Project>& projects, const std::vector<mongoModel::Location>& buildings,
    const std::vector<mongoModel::Place>& places, ReadScope scope = {});

// The live projects of a row: those with an id whose deletedAt is present and "", one per id
// (the first copy wins).
std::vector<const mongoModel::Project*> LiveProjects(const std::vector<mongoModel::Project>& projects);
// Whether the company page shows a project copy (with its leakages): it is live and named.
bool IsShownOnPage(const mongoModel::Project& project);

}  // namespace conversation
