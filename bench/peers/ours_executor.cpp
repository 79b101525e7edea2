// The company page: the object graph written as JSON for the other executor, and our executor
// timed over the same graph.
#include <charconv>
#include <stdexcept>
#include <unordered_map>

#include "executor/company_page.h"
#include "executor_harness.h"
#include "ours.h"

namespace peers {
namespace {

// Writes an object graph of API records as JSON, one member per GraphQL field under its
// GraphQL name, every field present (absent values as null) and enums by their GraphQL names.
// An object reached again is written as {"$ref": n}, n being the "$id" of its first writing,
// so that shared objects stay shared.
class GraphJson {
 public:
  // The root is passed by address, so it goes through the record-pointer overload and is written
  // as {"$id":0,...}. out_ is moved out, and ids_ is never cleared, so writing the same root again
  // with this writer would give only {"$ref":0}.
  template <class Record>
  std::string write(const Record& root) {
    value(&root);
    return std::move(out_);
  }

  // Every member begins with a comma. This is valid JSON because each record opens with {"$id":n
  // and its fields come after that member. Returning *this lets the fields overloads chain calls.
  template <class T>
  GraphJson& operator()(const char* name, const T& member) {
    out_ += ",\"";
    out_ += name;
    out_ += "\":";
    value(member);
    return *this;
  }

 private:
  // appendQuoted is given the text and out_, so the quoted string goes straight into the buffer.
  void value(const std::string& text) { support::json::appendQuoted(out_, text); }
  void value(bool flag) { out_ += flag ? "true" : "false"; }
  void value(std::int64_t number) { out_ += std::to_string(number); }
  void value(double number) {
    char text[32];
    // 32 bytes is more than the longest shortest-round-trip form of a double needs; only the
    // written part [text, ptr) is appended.
    auto written = std::to_chars(text, text + sizeof text, number);  // shortest text that reads back the same
    out_.append(text, written.ptr);
  }
  // An empty optional becomes null, so every field is present as the class promises.
  template <class T>
  void value(const std::optional<T>& optional) {
    if (optional)
      value(*optional);
    else
      out_ += "null";
  }
  template <class T>
  void value(const std::vector<T>& list) {
    out_ += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out_ += ',';
      value(list[i]);
    }
    out_ += ']';
  }
  // Only types with a MarshalGQL(std::string&) member match this overload, so ordinary record
  // types never land here and each enum writes its own GraphQL name.
  template <class Enum>
    requires requires(const Enum& e, std::string& out) { e.MarshalGQL(out); }
  void value(const Enum& member) {
    member.MarshalGQL(out_);
  }
  // Record fields are pointers. The first time an address is seen, it is stored under the next
  // number, ids_.size(), before its fields are written. A back pointer reached inside those
  // fields, such as Place.building leading back to a Building still being written, therefore finds
  // its entry and becomes {"$ref":n} instead of recursing forever. A Building reached first as the
  // third record is written {"$id":2,...}, and later {"$ref":2}.
  template <class Record>
  void value(Record* const& record) {
    if (!record) {
      out_ += "null";
      return;
    }
    // emplace leaves an existing entry untouched, so seen->second is the number from the first
    // writing either way.
    auto [seen, first] = ids_.emplace(record, ids_.size());
    out_ += first ? "{\"$id\":" : "{\"$ref\":";
    out_ += std::to_string(seen->second);
    if (first) fields(*this, *record);
    out_ += '}';
  }

  // The fields of each record type of the company page, in schema order.
  static void fields(GraphJson& w, const model::CompanyPage& r) { w("_meta", r.Meta)("data", r.Data); }
  static void fields(GraphJson& w, const model::CompanyMeta& r) {
    w("totalElements", r.TotalElements)("rootAccess", r.RootAccess)("allowedCompanies", r.AllowedCompanies)(
        "typePermissionEdit", r.TypePermissionEdit);
  }
  static void fields(GraphJson& w, const model::Company& r) {
    w("id", r.ID)("company", r.Company)("logo", r.Logo)("buildings", r.Buildings)("projects", r.Projects)(
        "address", r.Address)("contact", r.Contact)("nProjects", r.NProjects)("nBuildings", r.NBuildings)(
        "_deleted_at", r.DeletedAt)("canEdit", r.CanEdit);
  }
  static void fields(GraphJson& w, const model::Address& r) {
    w("street", r.Street)("number", r.Number)("zip", r.Zip)("city", r.City);
  }
  static void fields(GraphJson& w, const model::Contact& r) {
    w("email", r.Email)("phone", r.Phone)("prename", r.Prename)("surname", r.Surname)("role", r.Role);
  }
  static void fields(GraphJson& w, const model::Building& r) {
    w("id", r.ID)("name", r.Name)("places", r.Places)("_deleted_at", r.DeletedAt)("deletable", r.Deletable)(
        "usedLeakages", r.UsedLeakages);
  }
  static void fields(GraphJson& w, const model::Place& r) {
    w("id", r.ID)("name", r.Name)("building", r.Building)("_deleted_at", r.DeletedAt)("deletable", r.Deletable)(
        "usedLeakages", r.UsedLeakages);
  }
  static void fields(GraphJson& w, const model::ProjectPage& r) { w("projects", r.Projects)("meta", r.Meta); }
  static void fields(GraphJson& w, const model::ProjectMeta& r) { w("canAdd", r.CanAdd); }
  static void fields(GraphJson& w, const model::Project& r) {
    w("id", r.ID)("costBase", r.CostBase)("costTime", r.CostTime)("costUnit", r.CostUnit)(
        "energyAmount", r.EnergyAmount)("energyUnit", r.EnergyUnit)("unitV", r.UnitV)("name", r.Name)(
        "description", r.Description)("importDate", r.ImportDate)("leakages", r.Leakages)("nLeakages", r.NLeakages)(
        "totalLeakage", r.TotalLeakage)("totalCost", r.TotalCost)("_deleted_at", r.DeletedAt)(
        "co2Amount", r.Co2Amount)("co2Unit", r.Co2Unit)("energyCost", r.EnergyCost)("canEdit", r.CanEdit)(
        "elPr", r.ElPr)("spPw", r.SpPw)("uSpPw", r.USpPw)("spPwId", r.SpPwID)("cMod", r.CMod)("sigE3", r.SigE3)(
        "company", r.Company);
  }
  static void fields(GraphJson& w, const model::Image& r) {
    w("id", r.ID)("selected", r.Selected)("originalImage", r.OriginalImage)("name", r.Name)("contents", r.Contents);
  }
  static void fields(GraphJson& w, const model::Leakage& r) {
    w("id", r.ID)("commF", r.CommF)("commM", r.CommM)("commR", r.CommR)("comment", r.Comment)("costBase", r.CostBase)(
        "costRelevantAttributesEdited", r.CostRelevantAttributesEdited)("costTime", r.CostTime)(
        "costUnit", r.CostUnit)("date", r.Date)("distance", r.Distance)("gain", r.Gain)("gasType", r.GasType)(
        "images", r.Images)("leakTag", r.LeakTag)("level", r.Level)("location", r.Location)("place", r.Place)(
        "placeId", r.PlaceID)("pressure", r.Pressure)("resCost", r.ResCost)("resFlag", r.ResFlag)(
        "resLeakage", r.ResLeakage)("resUnitL", r.ResUnitL)("sn", r.Sn)("sw", r.Sw)("threshold", r.Threshold)(
        "unitD", r.UnitD)("unitP", r.UnitP)("unitV", r.UnitV)("unitC", r.UnitC)("version", r.Version)(
        "building", r.Building)("projectId", r.ProjectID)("companyId", r.CompanyID)("priority", r.Priority)(
        "resolvableUnderPressure", r.ResolvableUnderPressure)("note", r.Note)("resolved", r.Resolved)(
        "resolvedAt", r.ResolvedAt)("resolvedBy", r.ResolvedBy)("_deleted_at", r.DeletedAt)(
        "lossCosts", r.LossCosts)("status", r.Status)("canEdit", r.CanEdit)("commRup", r.CommRup);
  }

  // The JSON text built so far.
  std::string out_;
  // Keyed by record address, holding the "$id" number given at first writing.
  std::unordered_map<const void*, std::size_t> ids_;
};

}  // namespace

void writeExecutorInputs(const fs::path& folder) {
  model::Arena graph;
  // The graph's records live in the arena, which stays alive until the write is done because the
  // writer follows raw pointers into it.
  writeFile(folder / "graph.json", GraphJson().write(*company_page::buildCompanyPage(graph)));
  writeFile(folder / "query.graphql", benchquery::kCompanyPage);
}

void runExecutor(const fs::path& folder, const Runs& runs) {
  model::Arena graph;
  // The graph is built once, outside the timed part, so only query execution is measured.
  model::CompanyPage* page = company_page::buildCompanyPage(graph);
  testing_resolver::TestRoot resolver;
  // The resolver answers GetCompanies with the same page pointer on every run.
  resolver.state.answer<support::Result<model::CompanyPage*>>(
      "GetCompanies", [page](const generated::Context&) { return support::Result(page); });
  const std::string query = readFile(folder / "query.graphql");
  testing_resolver::Outcome outcome;
  // outcome is overwritten by every run, so the checks and the output file see the last run.
  measure(runs, [&] { outcome = testing_resolver::run(resolver, query); });
  // An empty error string and an empty JSON array both count as success.
  if (outcome.errors != "[]" && !outcome.errors.empty()) throw std::runtime_error("errors: " + outcome.errors);
  writeFile(runs.output, outcome.data);
}

}  // namespace peers
