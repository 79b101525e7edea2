#pragma once
// Rows that try the edge cases of the company reads, stored before and after the reference data
// set: repeated and half-repeated leakages, leakages without an id, rows without a company id or
// with a null one, unnamed projects and buildings, copies of one building or place that disagree,
// stale lists in stored copies, parts that cannot be decoded.
#include <sstream>
#include <string>
#include <vector>

#include "refdata/reference_data.h"
#include "refdata/reference_store.h"
#include "store_fixture.h"

namespace storetest {

// Before the reference rows, so that the company's projects and buildings are first met early.
inline const std::vector<std::string> kRowsBefore = {
    R"({"company": {"id": "e1", "name": "edge", "deletedAt": ""}, "location": {"id": "eb1", "name": "hall", "deletedAt": ""},
        "place": {"id": "ep1", "name": "North", "deletedAt": ""}})",
    R"({"company": {"id": "e1", "name": "edge", "deletedAt": ""},
        "project": {"id": "ep", "name": "Edge audit", "deletedAt": "", "leakages": [{"id": "stale"}]},
        "leakage": {"id": "el1", "comment": "first", "deletedAt": "", "location": {"id": "stale"}},
        "location": {"id": "eb1", "name": "hall", "deletedAt": ""}, "place": {"id": "ep1", "name": "North", "deletedAt": ""}})",
    R"({"company": {"id": "t1", "name": "Twin", "deletedAt": ""}, "project": {"id": "tp1", "name": "One", "deletedAt": ""},
        "leakage": {"id": "tl1", "deletedAt": ""}})",
};

inline const std::string kEdge = R"("company": {"id": "e1", "name": "edge", "deletedAt": ""})";
inline const std::string kEdgeAudit = R"("project": {"id": "ep", "name": "Edge audit", "deletedAt": "", "leakages": null})";

inline constexpr const char* kDeleted = "2024-05-01T10:00:00Z";

// A building or place copy.
inline std::string copy(const std::string& id, const std::string& name, const std::string& deletedAt = "") {
  return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "deletedAt": ")" + deletedAt + R"("})";
}

// A row of the company "Half": its project (hp "Half audit", hp2 "Second audit"; none for ""),
// its leakage (none for ""), its building and its place.
inline std::string halfRow(const std::string& project, const std::string& leakage, const std::string& leakageDeletedAt,
                           const std::string& building, const std::string& place) {
  std::string row = R"({"company": {"id": "e7", "name": "Half", "deletedAt": ""})";
  if (!project.empty())
    row += R"(, "project": {"id": ")" + project + R"(", "name": ")" + (project == "hp" ? "Half audit" : "Second audit") +
           R"(", "deletedAt": ""})";
  if (!leakage.empty()) row += R"(, "leakage": {"id": ")" + leakage + R"(", "deletedAt": ")" + leakageDeletedAt + R"("})";
  return row + R"(, "location": )" + building + R"(, "place": )" + place + "}";
}

inline const std::vector<std::string> kRowsAfter = {
    // The same leakage again, whole, once with another comment, and once with a field more that
    // the page does not show.
    kRowsBefore[1],
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "el1", "comment": "second", "deletedAt": ""},
        "location": {"id": "eb1", "name": "hall", "deletedAt": ""}, "place": {"id": "ep1", "name": "North", "deletedAt": ""}})",
    R"({"company": {"id": "e1", "name": "edge", "deletedAt": ""},
        "project": {"id": "ep", "name": "Edge audit", "deletedAt": "", "leakages": [{"id": "stale"}]},
        "leakage": {"id": "el1", "comment": "first", "deletedAt": "", "location": {"id": "stale"}, "sn": 5},
        "location": {"id": "eb1", "name": "hall", "deletedAt": ""}, "place": {"id": "ep1", "name": "North", "deletedAt": ""}})",
    // A building named alike but for the case, and a place renamed on some rows only.
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "el2", "deletedAt": ""},
        "location": {"id": "eb2", "name": "Hall", "deletedAt": ""}, "place": {"id": "ep2", "name": "South", "deletedAt": ""}})",
    "{" + kEdge + R"(, "location": {"id": "eb1", "name": "hall", "deletedAt": ""}, "place": {"id": "ep1", "name": "North renamed"}})",
    "{" + kEdge + R"(, "location": {"id": "eb1", "name": "hall", "deletedAt": ""}, "place": {"id": "ep1", "name": "North"}})",
    // No leakage: an empty id, no id, a project without a name.
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "", "comment": "empty id"}})",
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"comment": "no id"}})",
    "{" + kEdge + R"(, "project": {"id": "unnamed", "deletedAt": ""}, "leakage": {"id": "el3", "deletedAt": ""}})",
    // Soft-deleted parts.
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "el4", "deletedAt": "2024-05-01T10:00:00Z"}})",
    "{" + kEdge + R"(, "project": {"id": "ep3", "name": "Old audit", "deletedAt": "2024-05-01T10:00:00Z"},
        "leakage": {"id": "el5", "deletedAt": ""}, "location": {"id": "eb5", "name": "Annex", "deletedAt": "2024-05-01T10:00:00Z"}})",
    R"({"company": {"id": "e2", "name": "Closed", "deletedAt": "2024-05-01T10:00:00Z"}, "project": {"id": "cp", "name": "Last", "deletedAt": ""},
        "leakage": {"id": "cl1", "deletedAt": ""}})",
    // What the company row sets on a leakage, over what the stored leakage holds: a stale
    // description in place, names of descriptions the row lacks, a repeated name.
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "el7", "commF": "stale", "failure": {"id": "old"},
        "deletedAt": "", "commM": "stale", "commF": "twice"}, "failure": {"id": "f2"}, "location": {"id": "eb1", "name": "hall"}})",
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "el8", "deletedAt": "", "location": "stale", "place": 3},
        "measure": {"id": "m9", "name": null}})",
    // Rows without a company id, with a null one, without a company.
    R"({"company": {"name": "Nameless", "deletedAt": ""}, "project": {"id": "np", "name": "Nameless audit", "deletedAt": ""},
        "leakage": {"id": "nl1", "deletedAt": ""}})",
    R"({"company": {"id": null, "name": "Null id", "deletedAt": ""}, "project": {"id": "np", "name": "Nameless audit", "deletedAt": ""},
        "leakage": {"id": "nl2", "deletedAt": ""}})",
    R"({"project": {"id": "orphan", "name": "Orphan", "deletedAt": ""}, "leakage": {"id": "ol1", "deletedAt": ""}})",
    // Parts that cannot be decoded: a leakage beside a good one, a place's name, an unnamed building.
    "{" + kEdge + R"(, "project": {"id": "ep4", "name": "Broken", "deletedAt": ""}, "leakage": {"id": "bl1", "distance": {"not": "text"}}})",
    "{" + kEdge + R"(, "project": {"id": "ep4", "name": "Broken", "deletedAt": ""}, "leakage": {"id": "bl2", "deletedAt": ""}})",
    "{" + kEdge + R"(, "location": {"id": "eb3", "name": "Shed", "deletedAt": ""}, "place": {"id": "ep3", "name": 7}})",
    "{" + kEdge + R"(, "location": {"id": "eb4", "deletedAt": ""}})",
    R"({"company": {"id": "e3", "name": "Odd project", "deletedAt": ""}, "project": {"id": "op", "name": "Odd", "deletedAt": "", "costBase": 5},
        "leakage": {"id": "ol2", "deletedAt": "", "comment": 9}})",
    R"({"company": {"id": "e4", "name": "Odd building", "deletedAt": ""}, "project": {"id": "ob", "name": "Odd", "deletedAt": ""},
        "leakage": {"id": "ol3", "deletedAt": ""}, "location": {"id": "ob1", "name": "Cellar", "deletedAt": 1}})",
    R"({"company": {"id": "e5", "name": "Odd unnamed", "deletedAt": ""}, "project": {"id": "ou", "deletedAt": ""},
        "leakage": {"id": "ol4", "deletedAt": ""}, "location": {"id": "ou1", "name": "Loft"}, "place": {"id": "ou2", "name": "Pit", "deletedAt": 5}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": "", "contact": "none"}, "location": {"id": "oc1", "name": 3}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": ""}, "location": {"id": "oc2", "name": ""}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": ""}, "location": {"id": "oc3", "name": 0}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": ""}, "location": {"id": "oc4", "name": "Ärger"}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": ""}, "location": {"id": "oc5", "name": "apfel"}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": ""}, "location": {"id": "oc6", "name": "Zelt"}})",
    // A place whose soft-delete mark is null on one row and undefined (as a JavaScript driver
    // writes a missing value) on another: the store tells them apart.
    "{" + kEdge + R"(, "location": {"id": "eb6", "name": "Tower", "deletedAt": ""}, "place": {"id": "ep6", "name": "Roof", "deletedAt": null}})",
    "{" + kEdge + R"(, "location": {"id": "eb6", "name": "Tower", "deletedAt": ""}, "place": {"id": "ep6", "name": "Roof", "deletedAt": {"$undefined": true}}})",
    // Two live companies of one name.
    R"({"company": {"id": "t2", "name": "Twin", "deletedAt": "", "logo": "t2.png"}, "project": {"id": "tp2", "name": "Two", "deletedAt": ""},
        "leakage": {"id": "tl2", "deletedAt": ""}})",
    // A building soft-deleted on some of its rows only (as while a soft delete reaches them), met
    // in turn with its places, one of which is renamed on a later row and also stands in another
    // building of the same name.
    halfRow("hp", "hl1", "", copy("hb1", "Depot", kDeleted), copy("hq1", "Bay")),
    halfRow("hp", "hl2", "", copy("hb1", "Depot"), copy("hq2", "Gate")),
    halfRow("hp", "hl3", "", copy("hb1", "Depot", kDeleted), copy("hq1", "Bay")),
    halfRow("", "", "", copy("hb1", "Depot", kDeleted), copy("hq3", "Annex", kDeleted)),
    halfRow("hp", "hl4", kDeleted, copy("hb2", "Depot"), copy("hq1", "Bay moved")),
    halfRow("hp", "hl5", "", copy("hb1", "Depot", kDeleted), copy("hq1", "Bay")),
    halfRow("hp2", "hl6", "", copy("hb1", "Depot"), copy("hq1", "Bay renamed")),
    halfRow("", "", "", copy("hb1", "Depot", kDeleted), copy("hq3", "Annex", kDeleted)),
    halfRow("hp", "hl7", "", copy("hb1", "Depot"), copy("hq2", "Gate")),
    // A place renamed and named back on rows of one project: the last copy names it. Then a
    // building deleted on some rows, whose live copy comes after a place's first copy: the places
    // of the live building are met from that copy on (two of them named alike).
    halfRow("hp", "hl8", "", copy("hb3", "Store"), copy("hq5", "Shelf")),
    halfRow("hp", "", "", copy("hb3", "Store"), copy("hq5", "Shelf old")),
    halfRow("hp", "hl9", "", copy("hb3", "Store"), copy("hq5", "Shelf")),
    halfRow("hp", "", "", copy("hb4", "Yard", kDeleted), copy("hq6", "Corner")),
    halfRow("hp", "hl10", "", copy("hb4", "Yard"), copy("hq7", "Pit")),
    halfRow("hp", "hl11", "", copy("hb4", "Yard", kDeleted), copy("hq6", "Corner")),
    halfRow("hp", "", "", copy("hb4", "Yard"), copy("hq8", "Corner")),
    halfRow("hp", "", "", copy("hb4", "Yard", kDeleted), copy("hq6", "Corner")),
};

// A store holding the reference data set with the rows above around it.
class EdgeRowsTest : public StoreTest {
 protected:
  void SetUp() override {
    insertJson(kRowsBefore);
    refdata::insertReferenceRows(testcommon::devmongoUri(), database_.name(), refdata::ReferenceData());
    insertJson(kRowsAfter);
  }
};

// The entries of a log that say what a read could not decode (its messages begin so), from
// their level on.
inline std::string decodingProblems(const std::string& log) {
  std::string problems;
  std::istringstream entries(log);
  for (std::string line; std::getline(entries, line);)
    if (line.find("Error decoding") != std::string::npos) problems += line.substr(line.find("level=")) + "\n";
  return problems;
}

}  // namespace storetest
