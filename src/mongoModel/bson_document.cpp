/*
 * Implements the owning BSON handle, whose every constructor leaves a non-null bson_t for the
 * destructor to destroy, and the block list, where add() copies each document into the last block
 * and records where it lies.
 */
#include "mongoModel/bson_document.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <utility>

namespace mongoModel {

Bson::Bson() : doc_(bson_new()) {}
// A null document, as bson_new_from_json gives for invalid text, becomes an empty one.
Bson::Bson(bson_t* owned) : doc_(owned ? owned : bson_new()) {}
Bson::Bson(const Bson& other) : doc_(bson_copy(other.doc_)) {}
// The moved-from object gets a fresh empty document, so its destructor and later use stay valid.
Bson::Bson(Bson&& other) noexcept : doc_(std::exchange(other.doc_, bson_new())) {}
Bson& Bson::operator=(Bson other) noexcept {
  std::swap(doc_, other.doc_);
  return *this;
}
Bson::~Bson() { bson_destroy(doc_); }

Documents::~Documents() {
  for (const Block& block : blocks_) {
    if (block.mapped)
      munmap(block.bytes, block.size);
    else
      delete[] block.bytes;
  }
}

void Documents::add(std::string_view bytes) {
  if (blocks_.empty() || used_ + bytes.size() > capacity_) {
    // Doubles the last size within 4 KiB to 1 MiB, so blocks are 4096 bytes, then 8192 and so on;
    // a larger document gets a block of its own size.
    capacity_ = std::max(bytes.size(), std::clamp(2 * capacity_, kFirstBlockBytes, kLargestBlockBytes));
    // Only blocks of at least 1 MiB are mapped, and a failed mapping falls back to new[].
    void* mapped = capacity_ >= kLargestBlockBytes
                       ? mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                       : MAP_FAILED;
    blocks_.reserve(blocks_.size() + 1);
    if (mapped != MAP_FAILED)
      blocks_.push_back({static_cast<char*>(mapped), capacity_, true});
    else
      blocks_.push_back({new char[capacity_], capacity_, false});
    used_ = 0;
  }
  std::memcpy(blocks_.back().get() + used_, bytes.data(), bytes.size());
  places_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(used_),
                     static_cast<std::uint32_t>(bytes.size())});
  used_ += bytes.size();
}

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
