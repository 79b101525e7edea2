/*
 * Implements the existence and soft-deletion checks, where a text counts only when present and
 * non-empty, and the hex form of object ids.
 */
#include "mongoModel/leakage_document.h"

namespace mongoModel {
namespace {

bool hasText(const Text& text) { return text.has_value() && !text->empty(); }

template <class Entity>
bool existsWithId(const std::optional<Entity>& entity) {
  // An entity exists only when present with a non-empty id; an empty id counts as none.
  return entity.has_value() && hasText(entity->ID);
}

}  // namespace

std::string ObjectId::hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte gives two lowercase digits, high nibble first: 0xa5 gives "a5", so 12 bytes give 24
  // characters.
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

bool IsDeleted(const Place& place) { return hasText(place.DeletedAt); }
bool IsDeleted(const Location& location) { return hasText(location.DeletedAt); }

bool LocationExists(const std::optional<Location>& location) { return existsWithId(location); }
bool CompanyExists(const std::optional<Company>& company) { return existsWithId(company); }
bool ProjectExists(const std::optional<Project>& project) { return existsWithId(project); }
bool LeakageExists(const std::optional<Leakage>& leakage) { return existsWithId(leakage); }

bool LocationsExists(const GenericQueryResultDTO& result) { return !result.Locations.empty(); }
bool ProjectsExists(const GenericQueryResultDTO& result) { return !result.Projects.empty(); }
bool LeakagesExistsInProject(const Project& project) {
  // An absent list and an empty one both give false.
  return project.Leakages.has_value() && !project.Leakages->empty();
}

}  // namespace mongoModel
