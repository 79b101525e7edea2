#pragma once
// An owned BSON document (bson_t) with value semantics, so that filters, stages and encoded
// records can be passed around and kept in vectors without manual bson_destroy calls.
#include <bson/bson.h>

#include <string>
#include <string_view>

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

}  // namespace mongoModel
