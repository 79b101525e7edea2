/*
 * Orders, tests and keys values. compareValues gives a three-way order: it first separates types
 * by canonical rank, then compares within a rank (numbers exactly across int, long and double;
 * strings bytewise; documents and arrays entry by entry). appendEqualityKey and equalityHash turn
 * a value into a byte key and a hash built on the same choices, so values with equal keys always
 * hash alike, and integral numbers of any type share a key, as all NaNs do. sortValues uses
 * collectPathValues and compareValues to pick each value's key for every pattern field, then
 * stable-sorts the values by those keys.
 */
#include "compare.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

namespace devmongo {

namespace {

template <typename T>
int sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Exact comparison of a 64-bit integer with a double (no rounding of the integer).
int compareInt64Double(int64_t l, double d) {
  if (std::isnan(d)) return 1;  // NaN sorts below every number
  // 9.2233720368547758e18 is 2^63, the first double above every int64, so l is smaller. Anything
  // below -2^63 is smaller than every l, while -2^63 itself converts exactly below.
  if (d >= 9.2233720368547758e18) return -1;
  if (d < -9.2233720368547758e18) return 1;
  double truncated = std::trunc(d);
  auto asInt = static_cast<int64_t>(truncated);
  if (l != asInt) return sign(l, asInt);
  // When the integer parts are equal, the fraction decides: l = 3, d = 3.5 gives sign(0, 0.5) =
  // -1, and l = -3, d = -3.5 gives sign(0, -0.5) = 1.
  return sign(0.0, d - truncated);
}

int compareDoubles(double a, double b) {
  bool an = std::isnan(a), bn = std::isnan(b);
  // NaN sorts below every other double, and two NaNs compare equal, which keeps the order usable
  // for sorting.
  if (an || bn) return an && bn ? 0 : (an ? -1 : 1);
  return sign(a, b);
}

int compareNumbers(const Value& a, const Value& b) {
  Type ta = a.type(), tb = b.type();
  if (ta == Type::Decimal128 || tb == Type::Decimal128) {
    // A decimal is never converted. Against another numeric type, the order follows the Type enum
    // values, and two decimals compare by their raw payload bytes.
    if (ta != tb) return sign(static_cast<int>(ta), static_cast<int>(tb));
    return sign(a.opaque().bytes.compare(b.opaque().bytes), 0);
  }
  if (ta == Type::Double && tb == Type::Double) return compareDoubles(a.dbl(), b.dbl());
  // With the double on the left, the exact comparison runs with its sides swapped and its result
  // negated.
  if (ta == Type::Double) return -compareInt64Double(tb == Type::Int32 ? b.int32() : b.int64(), a.dbl());
  if (tb == Type::Double) return compareInt64Double(ta == Type::Int32 ? a.int32() : a.int64(), b.dbl());
  int64_t la = ta == Type::Int32 ? a.int32() : a.int64();
  int64_t lb = tb == Type::Int32 ? b.int32() : b.int64();
  return sign(la, lb);
}

int compareStrings(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int c = std::memcmp(a.data(), b.data(), n);
  // memcmp compares the bytes as unsigned. When one string is a prefix of the other, the shorter
  // sorts first, so "ab" < "abc".
  if (c != 0) return c < 0 ? -1 : 1;
  return sign(a.size(), b.size());
}

int compareDocuments(const Document& a, const Document& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Each field pair is ordered by the rank of its value's type, then by field name, then by
    // value. A document that runs out of fields first is the smaller.
    int c = sign(canonicalRank(a[i].second.type()), canonicalRank(b[i].second.type()));
    if (c != 0) return c;
    c = compareStrings(a[i].first, b[i].first);
    if (c != 0) return c;
    c = compareValues(a[i].second, b[i].second);
    if (c != 0) return c;
  }
  return sign(a.size(), b.size());
}

// The text of a string or a symbol (a symbol's payload is a length, the text and a NUL).
std::string_view textOf(const Value& v) {
  if (v.isString()) return v.str();
  std::string_view bytes = v.opaque().bytes;
  // Five bytes is the smallest payload holding a length and a NUL, and shorter payloads give empty
  // text. The length prefix is skipped, not read.
  return bytes.size() >= 5 ? bytes.substr(4, bytes.size() - 5) : std::string_view();
}

int compareArrays(const Array& a, const Array& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int c = compareValues(a[i], b[i]);
    if (c != 0) return c;
  }
  return sign(a.size(), b.size());
}

}  // namespace

int compareValues(const Value& a, const Value& b) {
  Type ta = a.type(), tb = b.type();
  int rank = sign(canonicalRank(ta), canonicalRank(tb));
  // Values of different rank never look further. The switch cases group the types that are
  // compared together once their ranks match.
  if (rank != 0) return rank;
  switch (ta) {
    case Type::Missing:
    case Type::Undefined:
    case Type::Null:
    case Type::MinKey:
    case Type::MaxKey: return 0;
    case Type::Double:
    case Type::Int32:
    case Type::Int64:
    case Type::Decimal128: return compareNumbers(a, b);
    case Type::String:
    case Type::Symbol: return compareStrings(textOf(a), textOf(b));
    // Two values backed by the same container are equal without walking it.
    case Type::Document: return a.sharesContainerWith(b) ? 0 : compareDocuments(a.doc(), b.doc());
    case Type::Array: return a.sharesContainerWith(b) ? 0 : compareArrays(a.arr(), b.arr());
    case Type::ObjectId: return sign(std::memcmp(a.oid().bytes.data(), b.oid().bytes.data(), 12), 0);
    case Type::Bool: return sign(a.boolean(), b.boolean());
    case Type::Date: return sign(a.date().millis, b.date().millis);
    default: return sign(a.opaque().bytes.compare(b.opaque().bytes), 0);
  }
}

// Only missing, null, undefined, false and a zero int, long or double are false. Every other
// value, decimals and NaN included, is true.
bool isTruthy(const Value& v) {
  switch (v.type()) {
    case Type::Missing:
    case Type::Null:
    case Type::Undefined: return false;
    case Type::Bool: return v.boolean();
    case Type::Int32: return v.int32() != 0;
    case Type::Int64: return v.int64() != 0;
    case Type::Double: return v.dbl() != 0;
    default: return true;
  }
}

namespace {

void appendBytes(std::string& key, const void* data, size_t size) {
  key.append(static_cast<const char*>(data), size);
}

void appendLengthPrefixed(std::string& key, std::string_view text) {
  auto size = static_cast<uint32_t>(text.size());
  // The length is written as four bytes in host byte order, so the text's end is known without
  // scanning it.
  appendBytes(key, &size, sizeof size);
  key.append(text);
}

}  // namespace

// Every part is self-delimiting (fixed size, length-prefixed, or a list whose entries start
// with 1 and which ends with 0), so different values never run together into one key.
void appendEqualityKey(std::string& key, const Value& v) {
  Type type = v.type();
  // The rank byte leads, so values of different rank never share a key.
  key += static_cast<char>(canonicalRank(type));
  int64_t integral = 0;
  switch (type) {
    case Type::Missing:
    case Type::Undefined:
    case Type::Null:
    case Type::MinKey:
    case Type::MaxKey: return;
    case Type::Int32:
    case Type::Int64:
    case Type::Double: {
      // A number holding an exact int64 is keyed by that integer whatever its type, so Int32 5 and
      // Double 5.0 match. Other doubles keep their bits, and every NaN becomes one quiet NaN.
      if (v.asInt64(integral)) {
        key += 'i';
        appendBytes(key, &integral, sizeof integral);
      } else {
        double d = std::isnan(v.dbl()) ? std::numeric_limits<double>::quiet_NaN() : v.dbl();
        key += 'd';
        appendBytes(key, &d, sizeof d);
      }
      return;
    }
    case Type::String:
    case Type::Symbol: appendLengthPrefixed(key, textOf(v)); return;
    case Type::Document:
      for (const auto& [name, value] : v.doc()) {
        // Marking each field with 1 and the end with 0 keeps {a: 1} apart from {a: 1, b: 2}, whose
        // key would otherwise merely continue.
        key += '\1';
        appendLengthPrefixed(key, name);
        appendEqualityKey(key, value);
      }
      key += '\0';
      return;
    case Type::Array:
      for (const Value& element : v.arr()) {
        key += '\1';
        appendEqualityKey(key, element);
      }
      key += '\0';
      return;
    case Type::ObjectId: appendBytes(key, v.oid().bytes.data(), v.oid().bytes.size()); return;
    case Type::Bool: key += v.boolean() ? '\1' : '\0'; return;
    case Type::Date: {
      int64_t millis = v.date().millis;
      appendBytes(key, &millis, sizeof millis);
      return;
    }
    default:
      // Compared by type and payload bytes (decimals only among themselves).
      key += static_cast<char>(type);
      appendLengthPrefixed(key, v.opaque().bytes);
      return;
  }
}

namespace {

uint64_t mix(uint64_t h, uint64_t x) {
  // Combines x into h with the 64-bit golden-ratio constant and shifts of h, so the order in which
  // parts are mixed changes the result.
  h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

uint64_t hashBytes(uint64_t h, std::string_view bytes) {
  return mix(h, std::hash<std::string_view>{}(bytes));
}

// Documents and arrays are hashed by their size and first entries only, down to a few
// levels: enough to tell apart the values sets usually hold, at a bounded cost.
constexpr size_t kHashedEntries = 4;
constexpr int kHashedLevels = 3;

uint64_t hashValue(const Value& v, int levels) {
  Type type = v.type();
  // Starting from the rank and mirroring the equality key's choices keeps the hash equal wherever
  // equalityKey is equal.
  uint64_t h = static_cast<uint64_t>(canonicalRank(type));
  switch (type) {
    case Type::Int32:
    case Type::Int64:
    case Type::Double: {
      // As in the equality key: integral numbers by their integer, NaNs all alike.
      int64_t integral = 0;
      if (v.asInt64(integral)) return mix(h, static_cast<uint64_t>(integral));
      if (std::isnan(v.dbl())) return mix(h, 1);
      uint64_t bits;
      double d = v.dbl();
      std::memcpy(&bits, &d, sizeof bits);
      return mix(h, bits);
    }
    case Type::String:
    case Type::Symbol: return hashBytes(h, textOf(v));
    case Type::Document: {
      const Document& doc = v.doc();
      h = mix(h, doc.size());
      // With no levels left, only the size counts. Otherwise, the first kHashedEntries names and
      // values are mixed, each value one level shallower, so documents alike in these parts share
      // a hash.
      if (levels == 0) return h;
      for (size_t i = 0; i < doc.size() && i < kHashedEntries; ++i)
        h = mix(hashBytes(h, doc[i].first), hashValue(doc[i].second, levels - 1));
      return h;
    }
    case Type::Array: {
      const Array& arr = v.arr();
      h = mix(h, arr.size());
      if (levels == 0) return h;
      for (size_t i = 0; i < arr.size() && i < kHashedEntries; ++i) h = mix(h, hashValue(arr[i], levels - 1));
      return h;
    }
    case Type::ObjectId: return hashBytes(h, {reinterpret_cast<const char*>(v.oid().bytes.data()), 12});
    case Type::Bool: return mix(h, v.boolean());
    case Type::Date: return mix(h, static_cast<uint64_t>(v.date().millis));
    default:
      // Missing, null and the like are equal by rank alone; decimals only among themselves,
      // which the rank also leaves to the comparison.
      return h;
  }
}

}  // namespace

uint64_t equalityHash(const Value& value) { return hashValue(value, kHashedLevels); }

std::string equalityKey(const Value& value) {
  std::string key;
  appendEqualityKey(key, value);
  return key;
}

}  // namespace devmongo

#include <algorithm>
#include <numeric>

namespace devmongo {

// Appends each value the parts from index on reach, and sets sawMissing where a document lacks the
// next field. At an array, every document element is searched with the same part, so {a: [{b: 1},
// {b: 2}]} on a.b yields 1 and 2. A scalar met before the path ends adds nothing and sets no flag.
void collectPathValues(const Value& value, const std::vector<std::string>& parts, size_t index,
                       std::vector<const Value*>& out, bool& sawMissing) {
  if (index == parts.size()) {
    out.push_back(&value);
    return;
  }
  if (value.isDocument()) {
    const Value* field = findField(value.doc(), parts[index]);
    if (field)
      collectPathValues(*field, parts, index + 1, out, sawMissing);
    else
      sawMissing = true;
    return;
  }
  if (value.isArray()) {
    long position = arrayIndexOf(parts[index]);
    const Array& elements = value.arr();
    // A part naming an in-range position also descends into that element with the next part, so a
    // numeric part can match both ways.
    if (position >= 0 && static_cast<size_t>(position) < elements.size())
      collectPathValues(elements[static_cast<size_t>(position)], parts, index + 1, out, sawMissing);
    for (const Value& element : elements)
      if (element.isDocument()) collectPathValues(element, parts, index, out, sawMissing);
  }
}

namespace {

const Value kNullKey = Value::null();

// The key along a path of documents only: the value reached, or null when the path ends
// early; nullptr when an array is met (or reached), which needs the general search.
const Value* plainSortKey(const Value& value, const std::vector<std::string>& path) {
  const Value* at = &value;
  for (const std::string& part : path) {
    if (at->isArray()) return nullptr;
    if (!at->isDocument()) return &kNullKey;
    at = findField(at->doc(), part);
    if (!at) return &kNullKey;
  }
  // A final array needs its elements weighed, except under the empty path, where the whole value
  // is the key.
  if (at->isArray() && !path.empty()) return nullptr;
  return at->isMissing() ? &kNullKey : at;
}

const Value& sortKeyOf(const Value& value, const SortKey& key) {
  if (const Value* plain = plainSortKey(value, key.path)) return *plain;
  std::vector<const Value*> reached;
  bool sawMissing = false;
  collectPathValues(value, key.path, 0, reached, sawMissing);
  // An empty array sorts below null and missing, as undefined does.
  static const Value emptyArrayKey(Opaque{Type::Undefined, {}});
  std::vector<const Value*> candidates;
  // Arrays at the end of the path contribute their elements rather than themselves, and an empty
  // array contributes the undefined-typed constant.
  for (const Value* v : reached) {
    if (!v->isArray() || key.path.empty())
      candidates.push_back(v);
    else if (v->arr().empty())
      candidates.push_back(&emptyArrayKey);
    else
      for (const Value& element : v->arr()) candidates.push_back(&element);
  }
  // If nothing was reached, or a branch lacked the field, null is added as a candidate, so {a:
  // [{b: 5}, {}]} on a.b weighs null against 5.
  if (candidates.empty() || sawMissing) candidates.push_back(&kNullKey);
  const Value* best = candidates.front();
  // Ascending keeps the smallest candidate and descending the largest: {a: [3, 1, 2]} on a gives 1
  // ascending and 3 descending. The result points into value or at a static constant.
  for (const Value* candidate : candidates) {
    int c = compareValues(*candidate, *best);
    if (key.ascending ? c < 0 : c > 0) best = candidate;
  }
  return best->isMissing() ? kNullKey : *best;
}

}  // namespace

void sortValues(std::vector<Value>& values, const SortPattern& pattern) {
  // The keys of value i are keys[i * width ...]; they point into the values (or at
  // constants), which stay where they are until the sorted order is applied.
  const size_t width = pattern.size();
  std::vector<const Value*> keys(values.size() * width);
  for (size_t i = 0; i < values.size(); ++i)
    for (size_t k = 0; k < width; ++k) keys[i * width + k] = &sortKeyOf(values[i], pattern[k]);
  // Indices are sorted rather than the values, so the key pointers stay valid throughout.
  // stable_sort keeps values with equal keys in their input order.
  std::vector<size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    for (size_t k = 0; k < width; ++k) {
      int c = compareValues(*keys[x * width + k], *keys[y * width + k]);
      // The first pattern field that differs decides, and a descending field flips the sign. With
      // an empty pattern, every pair ties and the order is unchanged.
      if (c != 0) return (pattern[k].ascending ? c : -c) < 0;
    }
    return false;
  });
  std::vector<Value> sorted;
  sorted.reserve(values.size());
  // Each value is moved once into its sorted place; the keys are not used after this.
  for (size_t i : order) sorted.push_back(std::move(values[i]));
  values = std::move(sorted);
}

}  // namespace devmongo
