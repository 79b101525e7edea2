#pragma once
// BSON encoding and decoding of the stored records.
//
// Encoding writes the declared BSON names in declaration order, leaves absent fields out
// unless the record marks them as always written (then null), and writes whole numbers as
// int32 when they fit. Decoding ignores undeclared fields (the pipelines add helper fields
// such as `sortname`), reads numbers leniently across int32, int64, double and decimal128,
// turns null into an absent field, and overwrites only the fields the document carries, so
// decoding several documents into one record lets later ones win.
#include <optional>
#include <string>

#include "mongoModel/bson_document.h"
#include "mongoModel/leakage_document.h"

namespace mongoModel {

// Defined for every record of leakage_document.h; other types fail to link.
template <class Record>
Bson ToBson(const Record& record);

// Decodes `document` into `into`. A field of the wrong BSON type is left as it was and the
// first such problem is returned; the other fields are still decoded.
template <class Record>
std::optional<std::string> FromBson(const bson_t* document, Record& into);

}  // namespace mongoModel
