/*
 * Builds the reference data set as BSON rows. There are company rows, building rows, place rows,
 * project rows, leakage rows and standalone description rows, and each row embeds full copies of
 * the entities it refers to. Ids come from makeId with running counters shared across all
 * companies, so every building, place, project and leakage gets a distinct number. The constructor
 * collects each kind into its own group and then concatenates the groups into rows_ in a fixed
 * order; the destructor frees them.
 */
#include "reference_data.h"

#include <cstdio>

namespace refdata {

namespace {

// kImage is 9, the same kind that reference_store.h uses (kImageKind) to name the picture files,
// so the file names match the rows' image references.
enum Kind { kCompany = 1, kBuilding, kPlace, kProject, kLeakage, kMeasure, kFailure, kReplacement, kImage };

// The order follows kMeasure + k: index 0 is measure (6), 1 is failure (7) and 2 is replacement
// (8).
const char* const kDescriptionKinds[] = {"measure", "failure", "replacement"};

struct Named {
  std::string id;
  std::string name;
};

void appendNamed(bson_t* parent, const char* key, const Named& entity) {
  bson_t child;
  BSON_APPEND_DOCUMENT_BEGIN(parent, key, &child);
  BSON_APPEND_UTF8(&child, "id", entity.id.c_str());
  BSON_APPEND_UTF8(&child, "name", entity.name.c_str());
  BSON_APPEND_UTF8(&child, "deletedAt", "");
  bson_append_document_end(parent, &child);
}

void appendCompany(bson_t* row, const Named& company) {
  bson_t c, contact, address;
  BSON_APPEND_DOCUMENT_BEGIN(row, "company", &c);
  BSON_APPEND_UTF8(&c, "id", company.id.c_str());
  BSON_APPEND_UTF8(&c, "name", company.name.c_str());
  // The logo is named after the company id, which is the name writeReferencePictures gives each
  // company's logo file.
  BSON_APPEND_UTF8(&c, "logo", (company.id + ".png").c_str());
  BSON_APPEND_DOCUMENT_BEGIN(&c, "contact", &contact);
  BSON_APPEND_UTF8(&contact, "email", "contact@example.com");
  BSON_APPEND_UTF8(&contact, "phone", "+49 30 1234567");
  BSON_APPEND_UTF8(&contact, "prename", "Erika");
  BSON_APPEND_UTF8(&contact, "surname", "Muster");
  BSON_APPEND_UTF8(&contact, "role", "maintenance");
  bson_append_document_end(&c, &contact);
  BSON_APPEND_DOCUMENT_BEGIN(&c, "address", &address);
  BSON_APPEND_UTF8(&address, "street", "Hauptstrasse");
  BSON_APPEND_UTF8(&address, "number", "12");
  BSON_APPEND_UTF8(&address, "zip", "10115");
  BSON_APPEND_UTF8(&address, "city", "Berlin");
  bson_append_document_end(&c, &address);
  BSON_APPEND_UTF8(&c, "deletedAt", "");
  bson_append_document_end(row, &c);
}

void appendProject(bson_t* row, const Named& project) {
  bson_t p;
  BSON_APPEND_DOCUMENT_BEGIN(row, "project", &p);
  BSON_APPEND_UTF8(&p, "id", project.id.c_str());
  BSON_APPEND_UTF8(&p, "name", project.name.c_str());
  BSON_APPEND_UTF8(&p, "description", "compressed-air audit");
  BSON_APPEND_UTF8(&p, "co2Unit", "g/kWh");
  BSON_APPEND_UTF8(&p, "co2Amount", "420");
  BSON_APPEND_UTF8(&p, "costBase", "0.21");
  BSON_APPEND_UTF8(&p, "costTime", "8760");
  BSON_APPEND_UTF8(&p, "costUnit", "EUR");
  BSON_APPEND_UTF8(&p, "unitV", "l/min");
  BSON_APPEND_UTF8(&p, "energyAmount", "0.12");
  BSON_APPEND_UTF8(&p, "energyUnit", "kWh");
  BSON_APPEND_UTF8(&p, "energyCost", "0.25");
  BSON_APPEND_DOUBLE(&p, "elPr", 0.25);
  BSON_APPEND_DOUBLE(&p, "spPw", 0.12);
  BSON_APPEND_UTF8(&p, "deletedAt", "");
  BSON_APPEND_NULL(&p, "leakages");
  bson_append_document_end(row, &p);
}

void appendLeakage(bson_t* row, const std::string& id, size_t number, const std::string& imageA,
                   const std::string& imageB) {
  bson_t l, images, image;
  char text[32];
  BSON_APPEND_DOCUMENT_BEGIN(row, "leakage", &l);
  BSON_APPEND_UTF8(&l, "id", id.c_str());
  // Leak tags are numbers as the leak detector writes them; the leakage reads take them as Int.
  std::snprintf(text, sizeof text, "%zu", number);
  BSON_APPEND_UTF8(&l, "leakTag", text);
  BSON_APPEND_UTF8(&l, "level", "2");
  BSON_APPEND_UTF8(&l, "pressure", "6.5");
  BSON_APPEND_UTF8(&l, "unitP", "bar");
  BSON_APPEND_UTF8(&l, "distance", "3");
  BSON_APPEND_UTF8(&l, "unitD", "m");
  BSON_APPEND_UTF8(&l, "costBase", "0.21");
  BSON_APPEND_UTF8(&l, "costUnit", "EUR");
  BSON_APPEND_UTF8(&l, "date", "2026-03-14");
  BSON_APPEND_UTF8(&l, "time", "10:15");
  BSON_APPEND_UTF8(&l, "resLeakage", "12.4");
  BSON_APPEND_UTF8(&l, "resUnitL", "l/min");
  BSON_APPEND_UTF8(&l, "lossCosts", "315.20");
  BSON_APPEND_UTF8(&l, "status", "open");
  BSON_APPEND_UTF8(&l, "priority", "high");
  BSON_APPEND_UTF8(&l, "comment", "hissing at the coupling");
  BSON_APPEND_ARRAY_BEGIN(&l, "images", &images);
  const std::string* sources[] = {&imageA, &imageB};
  for (int i = 0; i < 2; ++i) {
    // BSON arrays are documents keyed "0", "1", and so on, so each picture's key is its index
    // written as text.
    char key[4];
    std::snprintf(key, sizeof key, "%d", i);
    BSON_APPEND_DOCUMENT_BEGIN(&images, key, &image);
    BSON_APPEND_UTF8(&image, "src", sources[i]->c_str());
    // Only the first picture of a leakage is marked checked.
    BSON_APPEND_BOOL(&image, "checked", i == 0);
    BSON_APPEND_BOOL(&image, "originalImage", false);
    bson_append_document_end(&images, &image);
  }
  bson_append_array_end(&l, &images);
  BSON_APPEND_BOOL(&l, "canEdit", true);
  BSON_APPEND_UTF8(&l, "deletedAt", "");
  BSON_APPEND_DOUBLE(&l, "gain", 1.5);
  BSON_APPEND_INT32(&l, "sens2X", 2);
  // number % 7 yields seven serial numbers, 1000 to 1006, which gives the serial-number pipeline
  // seven groups.
  BSON_APPEND_INT32(&l, "sn", static_cast<int32_t>(1000 + number % 7));
  BSON_APPEND_DOUBLE(&l, "sw", 1.4);
  bson_append_document_end(row, &l);
}

Named named(int kind, size_t number, const char* prefix) {
  char name[64];
  // Zero padding keeps name order the same as number order up to 999; for example, "Building 007"
  // sorts before "Building 012".
  std::snprintf(name, sizeof name, "%s %03zu", prefix, number);
  return {makeId(kind, number), name};
}

}  // namespace

std::string makeId(int kind, size_t number) {
  char id[40];
  // For example, kind 5 and number 42 give "00000005-0000-4000-8000-000000000042", which is 36
  // characters plus the terminator within the 40-byte buffer.
  std::snprintf(id, sizeof id, "%08d-0000-4000-8000-%012zu", kind, number);
  return id;
}

ReferenceData::ReferenceData() {
  std::vector<Named> descriptions[3];
  for (int k = 0; k < 3; ++k)
    for (size_t i = 0; i < kDescriptionsPerKind; ++i)
      descriptions[k].push_back(named(kMeasure + k, i, kDescriptionKinds[k]));

  std::vector<bson_t*> companies, buildings, places, projects, leakages;
  // These counters run across companies, so no two companies share a building, place, project or
  // leakage number.
  size_t buildingNo = 0, placeNo = 0, projectNo = 0, leakageNo = 0;
  for (size_t c = 0; c < kCompanies; ++c) {
    // Mixed case, so the lower-cased sort of the pipeline matters.
    Named company = named(kCompany, c, c % 2 ? "company" : "Company");
    companyIds_.push_back(company.id);
    bson_t* row = bson_new();
    appendCompany(row, company);
    companies.push_back(row);

    // Each company has 4 × 5 = 20 building and place pairs, which the company's leakages cycle
    // through.
    std::vector<std::pair<Named, Named>> placesOfCompany;  // building, place
    for (size_t b = 0; b < kBuildingsPerCompany; ++b) {
      Named building = named(kBuilding, buildingNo++, "Building");
      row = bson_new();
      appendCompany(row, company);
      appendNamed(row, "location", building);
      buildings.push_back(row);
      for (size_t p = 0; p < kPlacesPerBuilding; ++p) {
        Named place = named(kPlace, placeNo++, "place");
        row = bson_new();
        appendCompany(row, company);
        appendNamed(row, "location", building);
        appendNamed(row, "place", place);
        places.push_back(row);
        placesOfCompany.emplace_back(building, place);
      }
    }
    for (size_t p = 0; p < kProjectsPerCompany; ++p) {
      Named project = named(kProject, projectNo++, "Project");
      row = bson_new();
      appendCompany(row, company);
      appendProject(row, project);
      projects.push_back(row);
      for (size_t l = 0; l < kLeakagesPerProject; ++l, ++leakageNo) {
        // Each company starts at a leakageNo that is a multiple of 200, so its first leakage
        // always takes pair 0, and each pair serves 10 of the company's 200 leakages.
        const auto& [building, place] = placesOfCompany[leakageNo % placesOfCompany.size()];
        std::string id = makeId(kLeakage, leakageNo);
        leakageIds_.push_back(id);
        row = bson_new();
        appendCompany(row, company);
        appendProject(row, project);
        // Picture numbers 2n and 2n + 1 are the same ones writeReferencePictures uses to name the
        // files it writes.
        appendLeakage(row, id, leakageNo, makeId(kImage, 2 * leakageNo) + ".png",
                      makeId(kImage, 2 * leakageNo + 1) + ".jpeg");
        appendNamed(row, "place", place);
        appendNamed(row, "location", building);
        appendNamed(row, "replacement", descriptions[2][leakageNo % kDescriptionsPerKind]);
        appendNamed(row, "measure", descriptions[0][leakageNo % kDescriptionsPerKind]);
        // Dividing by 3 keeps failure out of step with measure and replacement. For example,
        // leakageNo 5 takes measure 5, replacement 5 and failure 1.
        appendNamed(row, "failure", descriptions[1][(leakageNo / 3) % kDescriptionsPerKind]);
        leakages.push_back(row);
      }
    }
  }
  // Description rows hold only their own entity, with no company or project copy.
  std::vector<bson_t*> descriptionRows;
  for (int k = 0; k < 3; ++k) {
    for (const Named& d : descriptions[k]) {
      bson_t* row = bson_new();
      appendNamed(row, kDescriptionKinds[k], d);
      descriptionRows.push_back(row);
    }
  }
  // This is 50 × 5 × 40 = 10,000 rows, the count writeReferencePictures loops over.
  leakageRows_ = leakages.size();
  // This order is what rows() promises and the order in which insertRows stores the rows.
  for (auto* group : {&companies, &buildings, &places, &projects, &descriptionRows, &leakages})
    rows_.insert(rows_.end(), group->begin(), group->end());
}

ReferenceData::~ReferenceData() {
  // rows_ owns every row, which is why copying the class is deleted.
  for (bson_t* row : rows_) bson_destroy(row);
}

}  // namespace refdata
