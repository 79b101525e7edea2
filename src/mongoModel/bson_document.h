#pragma once
// An owned BSON document (bson_t) with value semantics, so that filters, stages and encoded
// records can be passed around and kept in vectors without manual bson_destroy calls.
#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mongoModel {

class Bson {
 public:
  Bson();                       // an empty document
  explicit Bson(bson_t* owned);  // adopts a document made with bson_new/BCON_NEW
  Bson(const Bson& other);
  Bson(Bson&& other) noexcept;
  Bson& operator=(Bson other) noexcept;
  ~Bson();

  const bson_t* get() const { return doc_; }
  bson_t* get() { return doc_; }
  bool empty() const { return bson_count_keys(doc_) == 0; }

  // Relaxed extended JSON, keys in document order; for logs and tests.
  std::string json() const;
  // Parses (relaxed or canonical) extended JSON; an invalid text gives an empty document
  // and sets `error` when given.
  static Bson fromJson(std::string_view json, std::string* error = nullptr);

 private:
  bson_t* doc_;
};

// Documents kept one after the other in blocks, for a long list of small ones: no allocation of
// its own for each, and no block moved while the list grows. The blocks grow from a few
// kilobytes to a megabyte, so that a short list stays small; blocks of a megabyte are mapped
// from the system of their own, so that a long list, once dropped, gives its memory back at once
// rather than leaving it to the allocator, which keeps it for small allocations.
class Documents {
 public:
  Documents() = default;
  Documents(const Documents&) = delete;
  Documents& operator=(const Documents&) = delete;
  ~Documents();

  void add(std::string_view bytes);
  std::size_t size() const { return places_.size(); }
  // The bytes of the i-th document, valid as long as the list.
  std::string_view bytes(std::size_t i) const {
    const Place& place = places_[i];
    return {blocks_[place.block].get() + place.offset, place.length};
  }

 private:
  struct Place {
    std::uint32_t block, offset, length;
  };
  static constexpr std::size_t kFirstBlockBytes = 4 << 10, kLargestBlockBytes = 1 << 20;
  struct Block {
    char* bytes;
    std::size_t size;
    bool mapped;
    char* get() const { return bytes; }
  };
  std::vector<Block> blocks_;
  std::size_t used_ = 0, capacity_ = 0;  // of the last block
  std::vector<Place> places_;
};

// The leakages a read kept of each project of a company row, in the row's order of projects.
using ProjectLeakages = std::vector<std::shared_ptr<const Documents>>;

}  // namespace mongoModel
