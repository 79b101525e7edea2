#include "mongoModel/bson_document.h"

#include <utility>

namespace mongoModel {

Bson::Bson() : doc_(bson_new()) {}
Bson::Bson(bson_t* owned) : doc_(owned ? owned : bson_new()) {}
Bson::Bson(const Bson& other) : doc_(bson_copy(other.doc_)) {}
Bson::Bson(Bson&& other) noexcept : doc_(std::exchange(other.doc_, bson_new())) {}
Bson& Bson::operator=(Bson other) noexcept {
  std::swap(doc_, other.doc_);
  return *this;
}
Bson::~Bson() { bson_destroy(doc_); }

std::string Bson::json() const {
  size_t length = 0;
  char* text = bson_as_relaxed_extended_json(doc_, &length);
  if (!text) return {};
  std::string out(text, length);
  bson_free(text);
  return out;
}

Bson Bson::fromJson(std::string_view json, std::string* error) {
  bson_error_t err;
  bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                   static_cast<ssize_t>(json.size()), &err);
  if (!doc && error) *error = err.message;
  return Bson(doc);
}

}  // namespace mongoModel
