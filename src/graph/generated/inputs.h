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

// The registry of input decoders of one operation: the decoder of every input type, bound to
// the operation's schema, by the type's name. Queries and mutations get one; the executors
// decode their arguments directly and never look here, it is there for code that meets raw
// input values of its own, such as a field middleware.
class InputDecoders {
 public:
  explicit InputDecoders(const graphql::Schema& schema);

  std::size_t size() const { return decoders_.size(); }
  bool contains(std::string_view type) const { return find(type) != nullptr; }
  // Decodes a raw input object of the named type into a new record of its record type, held in
  // `record`; errors carry `path` and what the decoding enters below it.
  DecodeResult decode(std::string_view type, const graphql::Value& raw, graphql::Path path, std::any& record) const;

 private:
  const RegisteredTable* find(std::string_view type) const;

  const graphql::Schema& schema_;
  std::vector<const RegisteredTable*> decoders_;
};

}  // namespace generated
