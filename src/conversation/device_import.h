#pragma once
// The rows of one company recorded by the leak detector: its first project and that
// project's leakages, each leakage one row with copies of its company, project, building,
// place and descriptions. Entities the store already has are found by name (in any letter
// case) and reused; everything else gets a new id, shared by equal names within the import.
#include <string>
#include <vector>

#include "graph/model/models_gen.h"
#include "mongoModel/leakage_document.h"
#include "support/result.h"

namespace conversation {

struct DeviceImportRows {
  std::vector<mongoModel::LeakageDocument> rows;
  // Files the conversion wrote to the image folder (the logo, the leakages' pictures), for
  // the caller to remove when the rows are not stored.
  std::vector<std::string> savedPictures;
};

// `targetCompany`: the live company named `targetCompanyName` (an empty record when that
// name is ""); `liveCompany`: the live company named like the imported one, or an empty
// record. Without a project the result is one row holding the company alone; a first
// project without leakages gives no row. Fails when the logo cannot be saved; a leakage
// picture that cannot be saved leaves that leakage without pictures.
support::Result<DeviceImportRows> ConvertGqlImportCompaniesToMongoLeakageDocument(
    const std::string& targetCompanyName, const std::string& targetProjectID,
    const std::vector<model::ImportImage>& images, const mongoModel::LeakageDescriptionDTO& descriptions,
    const mongoModel::GenericQueryResultDTO& targetCompany, const model::ImportCompany& company,
    const mongoModel::GenericQueryResultDTO& liveCompany);

}  // namespace conversation
