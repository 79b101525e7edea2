/*
 * Builds, for each schema object type, a table that pairs the type's schema name with one writer
 * row per field. Most rows come straight from out<member>(name); the row of Project's `leakages`
 * is replaced by projectLeakages, which wraps the standard list writer. That wrapper handles
 * projects whose leakages are made on demand in one of two ways. Without a field middleware it
 * makes and writes one leakage at a time, each in a short-lived arena. With one, it makes them all
 * into the response's arena and writes them as an ordinary list. Each table is a function-local
 * static, built on its first call and returned by reference.
 */
#include <algorithm>

#include "graph/generated/output.h"
#include "graph/model/model_custom.h"

namespace generated {
namespace {

// A project's leakages made on demand, written as the elements of its list would be: each made
// into records of its own, written and dropped. A leakage's records (the leakage, its building
// copy, its pictures) take about 2 KiB.
constexpr std::size_t kMadeLeakageBlockBytes = 4 * 1024;

// Writes the on-demand leakages as a list of leakage objects: writeObjectElements gets the count
// from leakages.size() and a callback that receives each element's index, so a leakage is only
// made when its element is written, not all up front. Its result is returned unchanged to the
// field writer.
bool writeMadeLeakages(Out& out, const graphql::Context& ctx, const graphql::CollectedField& field,
                       const model::LeakagesOnDemand& leakages) {
  return writeObjectElements(out, ctx, leakages.size(), true,
                             [&](Out& into, const graphql::Context& elementCtx, graphql::FieldContext& element,
                                 std::size_t index) {
                               // Each element gets a fresh arena sized by kMadeLeakageBlockBytes,
                               // twice the estimate of one leakage's records. The arena is a local
                               // of this callback, so it is destroyed when the element is done,
                               // and at most one made leakage's records are held at a time however
                               // long the list is.
                               model::Arena records(kMadeLeakageBlockBytes);
                               // The leakage at this index is built with its records allocated in
                               // `records`, so the pointer only stays valid while `records` lives,
                               // that is, until this callback returns.
                               model::Leakage* leakage = leakages.make(index, records);
                               element.result = graphql::ValueRef::of(leakage);
                               // Every element is written with the same collected `leakages`
                               // field, so each gets the selection that the query made on the
                               // list; the callback returns this write's result.
                               return writeValue(into, elementCtx, field, leakage, true);
                             });
}

// The field `leakages` of a project: its list of records or, where it has its leakages made on
// demand, those. A field middleware gets them all made, as a list of records of the response.
ObjectField<model::Project> projectLeakages() {
  // Starts from the standard row of Project::Leakages, flagged true like the other record-list
  // rows, so the row keeps its generated name and setup and only its writer is swapped below.
  ObjectField<model::Project> row = out<&model::Project::Leakages, true>("leakages");
  // Keeps the standard writer in static storage because the replacement lambda captures nothing
  // and can reach it only that way. projectLeakages is called only from the Project table's static
  // initializer, so this is set once.
  static const auto listed = row.write;
  // Chooses one of three paths per project: the plain list, streamed on-demand leakages, or
  // on-demand leakages made into one list for a middleware.
  row.write = [](Out& buffer, const graphql::Context& ctx, graphql::FieldContext& context,
                 const graphql::CollectedField& collected, const model::Project& project) {
    // A project whose LeakagesMade is null has an ordinary Leakages list and is written exactly as
    // the standard row would write it.
    if (!project.LeakagesMade) return listed(buffer, ctx, context, collected, project);
    const model::LeakagesOnDemand& made = *project.LeakagesMade;
    // With no field middleware, nothing needs the leakages as one list. The field's result is the
    // on-demand source itself, and each leakage is made, written and dropped in turn by
    // writeMadeLeakages.
    if (!ctx.operation->fieldMiddleware) {
      context.result = graphql::ValueRef::of(made);
      return writeMadeLeakages(buffer, ctx, collected, made);
    }
    // With a middleware, a temporary project is built that carries only the made list, so the
    // standard writer sees an ordinary Leakages list, as for any listed project.
    model::Project listing;
    // The arena for this list is itself made in the context's arena, unlike the per-element arenas
    // of writeMadeLeakages. The made records therefore outlive this call and last as the
    // response's own. With N leakages, all N are held at once.
    listing.Leakages = model::LeakagesOf(project, *ctx.arena().make<model::Arena>());
    // `listing` is passed in place of `project`; its other members keep their defaults, which is
    // enough because the standard writer of this row was made from Project::Leakages alone.
    return listed(buffer, ctx, context, collected, listing);
  };
  // The finished row is placed in the Project table between importDate and nLeakages, at the
  // position of `leakages` in schema order.
  return row;
}

}  // namespace

// One table per object type (the object executor exec_<Type>), one row per field (the field
// executor exec_<Type>_<field>), in schema order.

template <>
const ObjectTable<model::Auditor>& objectTable<model::Auditor>() {
  // A function-local static: C++ initializes it once, on the first call, even if several threads
  // call at the same time, and every later call returns the same object. Each name string is the
  // schema field name, so spellings such as "_deleted_at" for DeletedAt and "isAssigned" beside
  // "display_name" must stay as the schema has them.
  static const ObjectTable<model::Auditor> table{"Auditor",
                                                 {
                                                     out<&model::Auditor::ID>(id("id")),
                                                     out<&model::Auditor::DisplayName>("display_name"),
                                                     out<&model::Auditor::FirstName>("first_name"),
                                                     out<&model::Auditor::LastName>("last_name"),
                                                     out<&model::Auditor::Company>("company"),
                                                     out<&model::Auditor::Phone>("phone"),
                                                     out<&model::Auditor::Email>("email"),
                                                     out<&model::Auditor::Role>("role"),
                                                     out<&model::Auditor::Street>("street"),
                                                     out<&model::Auditor::Number>("number"),
                                                     out<&model::Auditor::Zip>("zip"),
                                                     out<&model::Auditor::City>("city"),
                                                     out<&model::Auditor::Image>("image"),
                                                     out<&model::Auditor::DeletedAt>("_deleted_at"),
                                                     out<&model::Auditor::IsAssigned>("isAssigned"),
                                                 }};
  return table;
}

// Contact has no id row, so its objects carry only the five personal fields, in schema order.
template <>
const ObjectTable<model::Contact>& objectTable<model::Contact>() {
  static const ObjectTable<model::Contact> table{"Contact",
                                                 {
                                                     out<&model::Contact::Email>("email"),
                                                     out<&model::Contact::Phone>("phone"),
                                                     out<&model::Contact::Prename>("prename"),
                                                     out<&model::Contact::Surname>("surname"),
                                                     out<&model::Contact::Role>("role"),
                                                 }};
  return table;
}

// Address has four rows, street to city; Auditor and User carry the same four fields as members of
// their own instead of an Address.
template <>
const ObjectTable<model::Address>& objectTable<model::Address>() {
  static const ObjectTable<model::Address> table{"Address",
                                                 {
                                                     out<&model::Address::Street>("street"),
                                                     out<&model::Address::Number>("number"),
                                                     out<&model::Address::Zip>("zip"),
                                                     out<&model::Address::City>("city"),
                                                 }};
  return table;
}

// Image's id is written through id("id"), like the ids of Auditor, Building, Company, Leakage,
// CommX, Place and Project.
template <>
const ObjectTable<model::Image>& objectTable<model::Image>() {
  static const ObjectTable<model::Image> table{"Image",
                                               {
                                                   out<&model::Image::ID>(id("id")),
                                                   out<&model::Image::Selected>("selected"),
                                                   out<&model::Image::OriginalImage>("originalImage"),
                                                   out<&model::Image::Name>("name"),
                                                   out<&model::Image::Contents>("contents"),
                                               }};
  return table;
}

// PageInfo's three rows map one to one onto same-named members; the order offset, count, size is
// the schema's.
template <>
const ObjectTable<model::PageInfo>& objectTable<model::PageInfo>() {
  static const ObjectTable<model::PageInfo> table{"PageInfo",
                                                  {
                                                      out<&model::PageInfo::Offset>("offset"),
                                                      out<&model::PageInfo::Count>("count"),
                                                      out<&model::PageInfo::Size>("size"),
                                                  }};
  return table;
}

// ExecutionResultResource, InputResponse and TestResponse each have a single `success` row.
template <>
const ObjectTable<model::ExecutionResultResource>& objectTable<model::ExecutionResultResource>() {
  static const ObjectTable<model::ExecutionResultResource> table{
      "ExecutionResultResource",
      {
          out<&model::ExecutionResultResource::Success>("success"),
      }};
  return table;
}

template <>
const ObjectTable<model::Link>& objectTable<model::Link>() {
  static const ObjectTable<model::Link> table{"Link",
                                              {
                                                  out<&model::Link::URL>("url"),
                                                  out<&model::Link::MimeType>("mimeType"),
                                                  out<&model::Link::Filename>("filename"),
                                                  out<&model::Link::Description>("description"),
                                                  out<&model::Link::Extension>("extension"),
                                              }};
  return table;
}

// Building has the same deletable and usedLeakages rows as Place; its `places` row is not flagged
// true, unlike the record lists of Company and Leakage.
template <>
const ObjectTable<model::Building>& objectTable<model::Building>() {
  static const ObjectTable<model::Building> table{"Building",
                                                  {
                                                      out<&model::Building::ID>(id("id")),
                                                      out<&model::Building::Name>("name"),
                                                      out<&model::Building::Places>("places"),
                                                      out<&model::Building::DeletedAt>("_deleted_at"),
                                                      out<&model::Building::Deletable>("deletable"),
                                                      out<&model::Building::UsedLeakages>("usedLeakages"),
                                                  }};
  return table;
}

// Besides `id`, Company's `logo` row also goes through id(). `buildings` is flagged true while
// `projects` is not, and nProjects and nBuildings are their own members, written as stored.
template <>
const ObjectTable<model::Company>& objectTable<model::Company>() {
  static const ObjectTable<model::Company> table{"Company",
                                                 {
                                                     out<&model::Company::ID>(id("id")),
                                                     out<&model::Company::Company>("company"),
                                                     out<&model::Company::Logo>(id("logo")),
                                                     out<&model::Company::Buildings, true>("buildings"),
                                                     out<&model::Company::Projects>("projects"),
                                                     out<&model::Company::Address>("address"),
                                                     out<&model::Company::Contact>("contact"),
                                                     out<&model::Company::NProjects>("nProjects"),
                                                     out<&model::Company::NBuildings>("nBuildings"),
                                                     out<&model::Company::DeletedAt>("_deleted_at"),
                                                     out<&model::Company::CanEdit>("canEdit"),
                                                 }};
  return table;
}

template <>
const ObjectTable<model::CompanyMeta>& objectTable<model::CompanyMeta>() {
  static const ObjectTable<model::CompanyMeta> table{
      "CompanyMeta",
      {
          out<&model::CompanyMeta::TotalElements>("totalElements"),
          out<&model::CompanyMeta::RootAccess>("rootAccess"),
          out<&model::CompanyMeta::AllowedCompanies>("allowedCompanies"),
          out<&model::CompanyMeta::TypePermissionEdit>("typePermissionEdit"),
      }};
  return table;
}

// The meta row is named "_meta" here but "meta" in SingleCompanyResult and ProjectPage; each
// string is its own type's schema name.
template <>
const ObjectTable<model::CompanyPage>& objectTable<model::CompanyPage>() {
  static const ObjectTable<model::CompanyPage> table{"CompanyPage",
                                                     {
                                                         out<&model::CompanyPage::Meta>("_meta"),
                                                         out<&model::CompanyPage::Data>("data"),
                                                     }};
  return table;
}

template <>
const ObjectTable<model::SingleCompanyMeta>& objectTable<model::SingleCompanyMeta>() {
  static const ObjectTable<model::SingleCompanyMeta> table{
      "SingleCompanyMeta",
      {
          out<&model::SingleCompanyMeta::EditBuildings>("editBuildings"),
          out<&model::SingleCompanyMeta::AddBuildings>("addBuildings"),
      }};
  return table;
}

// The `company` row here is flagged true, like Company's `buildings`.
template <>
const ObjectTable<model::SingleCompanyResult>& objectTable<model::SingleCompanyResult>() {
  static const ObjectTable<model::SingleCompanyResult> table{
      "SingleCompanyResult",
      {
          out<&model::SingleCompanyResult::Company, true>("company"),
          out<&model::SingleCompanyResult::Meta>("meta"),
      }};
  return table;
}

// ExcelReportResponse and DatabaseExportResponse have the same two rows, link and error.
template <>
const ObjectTable<model::ExcelReportResponse>& objectTable<model::ExcelReportResponse>() {
  static const ObjectTable<model::ExcelReportResponse> table{
      "ExcelReportResponse",
      {
          out<&model::ExcelReportResponse::Link>("link"),
          out<&model::ExcelReportResponse::Error>("error"),
      }};
  return table;
}

template <>
const ObjectTable<model::DatabaseExportResponse>& objectTable<model::DatabaseExportResponse>() {
  static const ObjectTable<model::DatabaseExportResponse> table{
      "DatabaseExportResponse",
      {
          out<&model::DatabaseExportResponse::Link>("link"),
          out<&model::DatabaseExportResponse::Error>("error"),
      }};
  return table;
}

// Both rows are written from members as stored.
template <>
const ObjectTable<model::LastExportResponse>& objectTable<model::LastExportResponse>() {
  static const ObjectTable<model::LastExportResponse> table{
      "LastExportResponse",
      {
          out<&model::LastExportResponse::LastExportTimestamp>("lastExportTimestamp"),
          out<&model::LastExportResponse::LastExportDays>("lastExportDays"),
      }};
  return table;
}

template <>
const ObjectTable<model::HealthCheckResponse>& objectTable<model::HealthCheckResponse>() {
  static const ObjectTable<model::HealthCheckResponse> table{
      "HealthCheckResponse",
      {
          out<&model::HealthCheckResponse::Health>("health"),
      }};
  return table;
}

// companyId and projectId here are plain rows, not wrapped in id().
template <>
const ObjectTable<model::MoveLeakageResult>& objectTable<model::MoveLeakageResult>() {
  static const ObjectTable<model::MoveLeakageResult> table{
      "MoveLeakageResult",
      {
          out<&model::MoveLeakageResult::CompanyID>("companyId"),
          out<&model::MoveLeakageResult::ProjectID>("projectId"),
      }};
  return table;
}

// The largest table, with one row per leakage field in schema order. Of its rows, only `date` goes
// through date(). Of the id-like rows, id and placeId go through id(), while projectId and
// companyId are plain. `images` is flagged true, and `building` and `place` write nested records
// through their own tables' rows.
template <>
const ObjectTable<model::Leakage>& objectTable<model::Leakage>() {
  static const ObjectTable<model::Leakage> table{
      "Leakage",
      {
          out<&model::Leakage::ID>(id("id")),
          out<&model::Leakage::CommF>("commF"),
          out<&model::Leakage::CommM>("commM"),
          out<&model::Leakage::CommR>("commR"),
          out<&model::Leakage::Comment>("comment"),
          out<&model::Leakage::CostBase>("costBase"),
          out<&model::Leakage::CostRelevantAttributesEdited>("costRelevantAttributesEdited"),
          out<&model::Leakage::CostTime>("costTime"),
          out<&model::Leakage::CostUnit>("costUnit"),
          out<&model::Leakage::Date>(date("date")),
          out<&model::Leakage::Distance>("distance"),
          out<&model::Leakage::Gain>("gain"),
          out<&model::Leakage::GasType>("gasType"),
          out<&model::Leakage::Images, true>("images"),
          out<&model::Leakage::LeakTag>("leakTag"),
          out<&model::Leakage::Level>("level"),
          out<&model::Leakage::Location>("location"),
          out<&model::Leakage::Place>("place"),
          out<&model::Leakage::PlaceID>(id("placeId")),
          out<&model::Leakage::Pressure>("pressure"),
          out<&model::Leakage::ResCost>("resCost"),
          out<&model::Leakage::ResFlag>("resFlag"),
          out<&model::Leakage::ResLeakage>("resLeakage"),
          out<&model::Leakage::ResUnitL>("resUnitL"),
          out<&model::Leakage::Sn>("sn"),
          out<&model::Leakage::Sw>("sw"),
          out<&model::Leakage::Threshold>("threshold"),
          out<&model::Leakage::UnitD>("unitD"),
          out<&model::Leakage::UnitP>("unitP"),
          out<&model::Leakage::UnitV>("unitV"),
          out<&model::Leakage::UnitC>("unitC"),
          out<&model::Leakage::Version>("version"),
          out<&model::Leakage::Building>("building"),
          out<&model::Leakage::ProjectID>("projectId"),
          out<&model::Leakage::CompanyID>("companyId"),
          out<&model::Leakage::Priority>("priority"),
          out<&model::Leakage::ResolvableUnderPressure>("resolvableUnderPressure"),
          out<&model::Leakage::Note>("note"),
          out<&model::Leakage::Resolved>("resolved"),
          out<&model::Leakage::ResolvedAt>("resolvedAt"),
          out<&model::Leakage::ResolvedBy>("resolvedBy"),
          out<&model::Leakage::DeletedAt>("_deleted_at"),
          out<&model::Leakage::LossCosts>("lossCosts"),
          out<&model::Leakage::Status>("status"),
          out<&model::Leakage::CanEdit>("canEdit"),
          out<&model::Leakage::CommRup>("commRup"),
      }};
  return table;
}

// The `leakages` row here is the standard flagged list row with no on-demand path; only Project's
// `leakages` gets the wrapper above.
template <>
const ObjectTable<model::LeakageResult>& objectTable<model::LeakageResult>() {
  static const ObjectTable<model::LeakageResult> table{
      "LeakageResult",
      {
          out<&model::LeakageResult::Leakages, true>("leakages"),
          out<&model::LeakageResult::PageInfo>("pageInfo"),
      }};
  return table;
}

// All three lists are flagged true.
template <>
const ObjectTable<model::LeakageDescriptionResults>& objectTable<model::LeakageDescriptionResults>() {
  static const ObjectTable<model::LeakageDescriptionResults> table{
      "LeakageDescriptionResults",
      {
          out<&model::LeakageDescriptionResults::Measures, true>("measures"),
          out<&model::LeakageDescriptionResults::Failures, true>("failures"),
          out<&model::LeakageDescriptionResults::Replacements, true>("replacements"),
      }};
  return table;
}

// CommX rows are the ones the `commF`, `commM` and `commR` field names suggest, though the Leakage
// rows themselves only name members.
template <>
const ObjectTable<model::CommX>& objectTable<model::CommX>() {
  static const ObjectTable<model::CommX> table{"CommX",
                                               {
                                                   out<&model::CommX::ID>(id("id")),
                                                   out<&model::CommX::Text>("text"),
                                                   out<&model::CommX::DeletedAt>("_deleted_at"),
                                               }};
  return table;
}

template <>
const ObjectTable<model::InputResponse>& objectTable<model::InputResponse>() {
  static const ObjectTable<model::InputResponse> table{"InputResponse",
                                                       {
                                                           out<&model::InputResponse::Success>("success"),
                                                       }};
  return table;
}

template <>
const ObjectTable<model::TestResponse>& objectTable<model::TestResponse>() {
  static const ObjectTable<model::TestResponse> table{"TestResponse",
                                                      {
                                                          out<&model::TestResponse::Success>("success"),
                                                      }};
  return table;
}

// Migration's `id` row takes the bare name rather than id("id"), unlike the other tables' id rows.
template <>
const ObjectTable<model::Migration>& objectTable<model::Migration>() {
  static const ObjectTable<model::Migration> table{"Migration",
                                                   {
                                                       out<&model::Migration::ID>("id"),
                                                       out<&model::Migration::Status>("status"),
                                                   }};
  return table;
}

// Place links back to its building through the `building` row.
template <>
const ObjectTable<model::Place>& objectTable<model::Place>() {
  static const ObjectTable<model::Place> table{"Place",
                                               {
                                                   out<&model::Place::ID>(id("id")),
                                                   out<&model::Place::Name>("name"),
                                                   out<&model::Place::Building>("building"),
                                                   out<&model::Place::DeletedAt>("_deleted_at"),
                                                   out<&model::Place::Deletable>("deletable"),
                                                   out<&model::Place::UsedLeakages>("usedLeakages"),
                                               }};
  return table;
}

// The one table built with a custom row: projectLeakages() stands where
// out<&model::Project::Leakages, true>("leakages") would. Reordering the rows would move fields
// away from schema order.
template <>
const ObjectTable<model::Project>& objectTable<model::Project>() {
  static const ObjectTable<model::Project> table{"Project",
                                                 {
                                                     out<&model::Project::ID>(id("id")),
                                                     out<&model::Project::CostBase>("costBase"),
                                                     out<&model::Project::CostTime>("costTime"),
                                                     out<&model::Project::CostUnit>("costUnit"),
                                                     out<&model::Project::EnergyAmount>("energyAmount"),
                                                     out<&model::Project::EnergyUnit>("energyUnit"),
                                                     out<&model::Project::UnitV>("unitV"),
                                                     out<&model::Project::Name>("name"),
                                                     out<&model::Project::Description>("description"),
                                                     out<&model::Project::ImportDate>("importDate"),
                                                     projectLeakages(),
                                                     out<&model::Project::NLeakages>("nLeakages"),
                                                     out<&model::Project::TotalLeakage>("totalLeakage"),
                                                     out<&model::Project::TotalCost>("totalCost"),
                                                     out<&model::Project::DeletedAt>("_deleted_at"),
                                                     out<&model::Project::Co2Amount>("co2Amount"),
                                                     out<&model::Project::Co2Unit>("co2Unit"),
                                                     out<&model::Project::EnergyCost>("energyCost"),
                                                     out<&model::Project::CanEdit>("canEdit"),
                                                     out<&model::Project::ElPr>("elPr"),
                                                     out<&model::Project::SpPw>("spPw"),
                                                     out<&model::Project::USpPw>("uSpPw"),
                                                     out<&model::Project::SpPwID>("spPwId"),
                                                     out<&model::Project::CMod>("cMod"),
                                                     out<&model::Project::SigE3>("sigE3"),
                                                     out<&model::Project::Company>("company"),
                                                 }};
  return table;
}

template <>
const ObjectTable<model::ProjectMeta>& objectTable<model::ProjectMeta>() {
  static const ObjectTable<model::ProjectMeta> table{"ProjectMeta",
                                                     {
                                                         out<&model::ProjectMeta::CanAdd>("canAdd"),
                                                     }};
  return table;
}

// Both `projects` and `meta` are flagged true.
template <>
const ObjectTable<model::ProjectPage>& objectTable<model::ProjectPage>() {
  static const ObjectTable<model::ProjectPage> table{"ProjectPage",
                                                     {
                                                         out<&model::ProjectPage::Projects, true>("projects"),
                                                         out<&model::ProjectPage::Meta, true>("meta"),
                                                     }};
  return table;
}

template <>
const ObjectTable<model::DeviceVersion>& objectTable<model::DeviceVersion>() {
  static const ObjectTable<model::DeviceVersion> table{
      "DeviceVersion",
      {
          out<&model::DeviceVersion::SoftwareVersion>("softwareVersion"),
          out<&model::DeviceVersion::Serialnumber>("serialnumber"),
          out<&model::DeviceVersion::IsUpdateable>("isUpdateable"),
      }};
  return table;
}

// deviceVersions writes DeviceVersion records through that table's three rows.
template <>
const ObjectTable<model::SoftwareVersionResponse>& objectTable<model::SoftwareVersionResponse>() {
  static const ObjectTable<model::SoftwareVersionResponse> table{
      "SoftwareVersionResponse",
      {
          out<&model::SoftwareVersionResponse::DeviceVersions>("deviceVersions"),
          out<&model::SoftwareVersionResponse::CurrentSoftwareVersion>("currentSoftwareVersion"),
      }};
  return table;
}

template <>
const ObjectTable<model::Time>& objectTable<model::Time>() {
  static const ObjectTable<model::Time> table{"Time",
                                              {
                                                  out<&model::Time::UnixTime>("unixTime"),
                                                  out<&model::Time::TimeStamp>("timeStamp"),
                                              }};
  return table;
}

// User, like Contact, has no id row; its address fields are flat members, as in Auditor.
template <>
const ObjectTable<model::User>& objectTable<model::User>() {
  static const ObjectTable<model::User> table{"User",
                                              {
                                                  out<&model::User::Email>("email"),
                                                  out<&model::User::Phone>("phone"),
                                                  out<&model::User::Prename>("prename"),
                                                  out<&model::User::Surname>("surname"),
                                                  out<&model::User::Street>("street"),
                                                  out<&model::User::Number>("number"),
                                                  out<&model::User::Zip>("zip"),
                                                  out<&model::User::City>("city"),
                                                  out<&model::User::Company>("company"),
                                                  out<&model::User::Image>("image"),
                                                  out<&model::User::Language>("language"),
                                              }};
  return table;
}

}  // namespace generated
