#pragma once
// The decoding tables of the schema's input types: one row per input field, in the schema's
// field order, each naming the record member it fills.
#include <string_view>

#include "graph/generated/decode.h"

namespace generated {

template <>
const InputTable<model::AuditorInput>& inputTable<model::AuditorInput>();
template <>
const InputTable<model::UpdateUser>& inputTable<model::UpdateUser>();
template <>
const InputTable<model::UpdateContact>& inputTable<model::UpdateContact>();
template <>
const InputTable<model::UpdateAddress>& inputTable<model::UpdateAddress>();
template <>
const InputTable<model::PageableParam>& inputTable<model::PageableParam>();
template <>
const InputTable<model::UpdateBuilding>& inputTable<model::UpdateBuilding>();
template <>
const InputTable<model::ImportBuilding>& inputTable<model::ImportBuilding>();
template <>
const InputTable<model::ImportCompany>& inputTable<model::ImportCompany>();
template <>
const InputTable<model::ImportImage>& inputTable<model::ImportImage>();
template <>
const InputTable<model::UpdateCompany>& inputTable<model::UpdateCompany>();
template <>
const InputTable<model::ExportCompany>& inputTable<model::ExportCompany>();
template <>
const InputTable<model::UpdateLeakageImage>& inputTable<model::UpdateLeakageImage>();
template <>
const InputTable<model::ImportLeakage>& inputTable<model::ImportLeakage>();
template <>
const InputTable<model::UpdateLeakage>& inputTable<model::UpdateLeakage>();
template <>
const InputTable<model::MoveLeakage>& inputTable<model::MoveLeakage>();
template <>
const InputTable<model::UpdateLeakageDescription>& inputTable<model::UpdateLeakageDescription>();
template <>
const InputTable<model::LeakageDocumentInput>& inputTable<model::LeakageDocumentInput>();
template <>
const InputTable<model::PlaceInput>& inputTable<model::PlaceInput>();
template <>
const InputTable<model::LocationInput>& inputTable<model::LocationInput>();
template <>
const InputTable<model::CommXInput>& inputTable<model::CommXInput>();
template <>
const InputTable<model::AddressInput>& inputTable<model::AddressInput>();
template <>
const InputTable<model::ContactInput>& inputTable<model::ContactInput>();
template <>
const InputTable<model::CompanyInput>& inputTable<model::CompanyInput>();
template <>
const InputTable<model::ProjectInput>& inputTable<model::ProjectInput>();
template <>
const InputTable<model::LeakageInput>& inputTable<model::LeakageInput>();
template <>
const InputTable<model::ImagesInput>& inputTable<model::ImagesInput>();
template <>
const InputTable<model::UpdatePlace>& inputTable<model::UpdatePlace>();
template <>
const InputTable<model::CreatePlace>& inputTable<model::CreatePlace>();
template <>
const InputTable<model::UpdateProject>& inputTable<model::UpdateProject>();
template <>
const InputTable<model::ImportProject>& inputTable<model::ImportProject>();
template <>
const InputTable<model::UserInput>& inputTable<model::UserInput>();

// Names of every input type with a table, in schema order.
inline constexpr std::string_view kInputTypeNames[] = {
    "AuditorInput",         "UpdateUser",     "UpdateContact",  "UpdateAddress",
    "PageableParam",        "UpdateBuilding", "ImportBuilding", "ImportCompany",
    "ImportImage",          "UpdateCompany",  "ExportCompany",  "UpdateLeakageImage",
    "ImportLeakage",        "UpdateLeakage",  "MoveLeakage",    "UpdateLeakageDescription",
    "LeakageDocumentInput", "PlaceInput",     "LocationInput",  "CommXInput",
    "AddressInput",         "ContactInput",   "CompanyInput",   "ProjectInput",
    "LeakageInput",         "ImagesInput",    "UpdatePlace",    "CreatePlace",
    "UpdateProject",        "ImportProject",  "UserInput"};

// Checks every input table against the schema: same fields, same order, same types. Returns one
// line per difference, none when they agree.
std::vector<std::string> checkInputTables(const graphql::Schema& schema);

}  // namespace generated
