/*
 * Turns one leakage row of the reference set into as many distinct rows as asked. The constructor
 * keeps a pointer to the first row that has a "leakage" member, so the ReferenceData must outlive
 * this object. Each make call builds a new document from that row, and companyId reads the row's
 * company.id.
 */
#include "refdata/cloned_leakages.h"

#include <cstring>
#include <stdexcept>

namespace refdata {

namespace {

// Copy n of batch b gets the number b * kIdsPerBatch + n; batch 2, copy 7 gives makeId(5,
// 200000007), and batches cannot collide while n stays below 100,000,000.
constexpr int kLeakageKind = 5;  // the id kind of leakages (see makeId)
// Copies of different batches get ids of different ranges.
constexpr std::size_t kIdsPerBatch = 100'000'000;

}  // namespace

ClonedLeakages::ClonedLeakages(const ReferenceData& data) {
  for (const bson_t* row : data.rows()) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, row, "leakage")) {
      template_ = row;
      return;
    }
  }
  // Thrown when no row has a "leakage" member.
  throw std::runtime_error("the reference set holds no leakage row");
}

bson_t* ClonedLeakages::make(std::size_t n, int32_t batch) const {
  bson_t* copy = bson_new();
  bson_oid_t id;
  // A fresh ObjectId is appended first, so the template's own _id is skipped in the loop below;
  // otherwise every copy would carry the same _id.
  bson_oid_init(&id, nullptr);
  BSON_APPEND_OID(copy, "_id", &id);
  bson_iter_t it;
  bson_iter_init(&it, template_);
  while (bson_iter_next(&it)) {
    if (std::strcmp(bson_iter_key(&it), "_id") == 0) continue;
    if (std::strcmp(bson_iter_key(&it), "leakage") != 0) {
      bson_append_iter(copy, nullptr, 0, &it);
      continue;
    }
    bson_t leakage;
    bson_iter_t field;
    bson_iter_recurse(&it, &field);
    BSON_APPEND_DOCUMENT_BEGIN(copy, "leakage", &leakage);
    while (bson_iter_next(&field)) {
      if (std::strcmp(bson_iter_key(&field), "id") == 0)
        BSON_APPEND_UTF8(&leakage, "id", makeId(kLeakageKind, kIdsPerBatch * static_cast<std::size_t>(batch) + n).c_str());
      else
        bson_append_iter(&leakage, nullptr, 0, &field);
    }
    bson_append_document_end(copy, &leakage);
  }
  BSON_APPEND_INT32(copy, "copy", batch);
  return copy;
}

std::string ClonedLeakages::companyId() const {
  bson_iter_t it, company;
  if (bson_iter_init_find(&it, template_, "company") && bson_iter_recurse(&it, &company) &&
      bson_iter_find(&company, "id"))
    return bson_iter_utf8(&company, nullptr);
  // Empty when the template lacks company or company.id, or when that id is not reached by the
  // chain of checks above.
  return "";
}

}  // namespace refdata
