#pragma once
// A step of a BSON iterator without a library call for the element types stored rows hold.
#include <bson/bson.h>

#include <cstdint>
#include <cstring>

namespace mongoModel {

// Steps to the next element as bson_iter_next does, checking the same bounds, but in place for
// the types stored rows hold; any other type, and anything out of bounds, is left to
// bson_iter_next itself, from the same position, so that every outcome stays the library's.
inline bool NextElement(bson_iter_t* it) {
  const std::uint8_t* data = it->raw;
  if (!data) return bson_iter_next(it);
  const std::uint32_t length = it->len;
  const std::uint32_t at = it->next_off;
  std::uint32_t value = at + 1;  // past the key's end once found
  while (value < length && data[value] != 0) ++value;
  if (value >= length) return bson_iter_next(it);
  ++value;
  std::uint32_t next = 0;
  std::uint32_t text = 0;
  switch (static_cast<bson_type_t>(data[at])) {
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED: next = value; break;
    case BSON_TYPE_INT32: next = value + 4; break;
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DATE_TIME: next = value + 8; break;
    case BSON_TYPE_OID: next = value + 12; break;
    case BSON_TYPE_DECIMAL128: next = value + 16; break;
    case BSON_TYPE_BOOL:
      if (value >= length || data[value] > 1) return bson_iter_next(it);
      next = value + 1;
      break;
    case BSON_TYPE_UTF8: {
      if (value + 4 >= length) return bson_iter_next(it);
      std::uint32_t size = 0;
      std::memcpy(&size, data + value, sizeof size);
      size = BSON_UINT32_FROM_LE(size);
      if (size == 0 || size > length - (value + 4)) return bson_iter_next(it);
      next = value + 4 + size;
      if (next >= length || data[value + 4 + size - 1] != 0) return bson_iter_next(it);
      text = value + 4;
      break;
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      if (value >= length - 4) return bson_iter_next(it);
      std::uint32_t size = 0;
      std::memcpy(&size, data + value, sizeof size);
      size = BSON_UINT32_FROM_LE(size);
      if (size > length - value) return bson_iter_next(it);
      next = value + size;
      break;
    }
    default: return bson_iter_next(it);
  }
  if (next >= length) return bson_iter_next(it);
  it->off = at;
  it->type = at;
  it->key = at + 1;
  it->d1 = value;
  it->d2 = text;
  it->d3 = 0;
  it->d4 = 0;
  it->next_off = next;
  it->err_off = 0;
  return true;
}

}  // namespace mongoModel
