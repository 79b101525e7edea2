/*
 * Parses a query filter once into a tree of match nodes, then tests documents against that tree.
 * parseFilter turns each top-level key into a clause and joins them all under one AndNode. $and,
 * $or and $nor become AndNode or OrNode over filters parsed recursively, $expr becomes an
 * ExprNode, and every other key becomes one or more PathNodes. A PathNode splits its dotted path
 * and gathers candidate values from the document, by an array-free lookup or by the general
 * search, which also yields array elements. It then applies its operator; $ne and $nin are $eq and
 * $in negated. Separately, the first top-level equality an index can answer is kept, and
 * equalityFields gathers the fixed fields for upserts.
 */
#include "matcher.h"

#include <algorithm>
#include <cmath>

#include "compare.h"
#include "errors.h"
#include "expression.h"

namespace devmongo {

namespace {

using NodePtr = std::shared_ptr<const MatchNode>;

class AndNode : public MatchNode {
 public:
  explicit AndNode(std::vector<NodePtr> children) : children_(std::move(children)) {}
  bool matches(const Value& d) const override {
    // all_of over no children is true, so a filter with no clauses, such as {} or one holding only
    // $comment, matches every document. Evaluation stops at the first child that fails.
    return std::all_of(children_.begin(), children_.end(), [&](const NodePtr& c) { return c->matches(d); });
  }

 private:
  std::vector<NodePtr> children_;
};

class OrNode : public MatchNode {
 public:
  OrNode(std::vector<NodePtr> children, bool negate) : children_(std::move(children)), negate_(negate) {}
  bool matches(const Value& d) const override {
    bool any = std::any_of(children_.begin(), children_.end(), [&](const NodePtr& c) { return c->matches(d); });
    // For $or the result is `any`; for $nor it is inverted. For example, $nor with no child
    // matching gives any == false against negate true, which is true.
    return any != negate_;
  }

 private:
  std::vector<NodePtr> children_;
  bool negate_;
};

class ExprNode : public MatchNode {
 public:
  explicit ExprNode(ExprPtr expr) : expr_(std::move(expr)) {}
  // The expression is evaluated over the whole document, and only its truthiness decides the
  // match.
  bool matches(const Value& d) const override { return isTruthy(evaluateDocument(expr_, d)); }

 private:
  ExprPtr expr_;
};

// The candidates a path yields for one document: the reached values and, for a reached
// array, its elements too (so {a: 5} matches {a: [5, 6]}).
struct Candidates {
  // Some pointers may point at `read`, so they stay valid only as long as this Candidates does.
  std::vector<const Value*> values;  // into the document being matched, or `read`
  // Set when the path reaches nothing, which lets {a: null} match a document that has no `a`.
  bool sawMissing = false;
  Value read;  // a value read from the bytes of a document not decoded
};

// The common case without arrays on the way: one value or none, found without allocating
// (and without decoding what is not decoded yet). Returns false when an array is met and the
// general search is needed.
bool simpleLookup(const Value& document, const std::vector<std::string>& path, const Value*& found, Value& read) {
  const Value* current = &document;
  for (const std::string& part : path) {
    if (current->isArray()) return false;
    // A scalar partway along the path ends the path there and counts as missing, as for path a.b
    // on {a: 5}.
    if (!current->isDocument()) {
      found = nullptr;
      return true;
    }
    // field may fill `read` when it takes the value from undecoded bytes; it returns null when the
    // part is absent.
    current = current->field(part, read);
    if (!current) {
      found = nullptr;
      return true;
    }
  }
  // An array at the end also needs the general search, because its elements are candidates too.
  if (current->isArray()) return false;
  found = current;
  return true;
}

void collectCandidates(const Value& document, const std::vector<std::string>& path, Candidates& c) {
  const Value* found = nullptr;
  // c.read is passed so that a value found there stays valid as long as `c` does.
  if (simpleLookup(document, path, found, c.read)) {
    if (found)
      c.values.push_back(found);
    else
      c.sawMissing = true;
    return;
  }
  std::vector<const Value*> reached;
  collectPathValues(document, path, 0, reached, c.sawMissing);
  // A search that reaches no value at all counts as missing.
  if (reached.empty()) c.sawMissing = true;
  for (const Value* v : reached) {
    // Both the elements and the array itself become candidates. So {a: 5} matches {a: [5, 6]}, and
    // {a: [5, 6]} still matches the whole array.
    if (v->isArray())
      for (const Value& e : v->arr()) c.values.push_back(&e);
    c.values.push_back(v);
  }
}

enum class Op { Eq, Gt, Gte, Lt, Lte, Exists, In };

bool compareOp(Op op, const Value& candidate, const Value& operand) {
  // Range comparisons only within one type class (MongoDB's type bracketing).
  if (canonicalRank(candidate.type()) != canonicalRank(operand.type())) return false;
  int c = compareValues(candidate, operand);
  switch (op) {
    case Op::Eq: return c == 0;
    case Op::Gt: return c > 0;
    case Op::Gte: return c >= 0;
    case Op::Lt: return c < 0;
    case Op::Lte: return c <= 0;
    // Exists and In are handled in PathNode::test and never rank values here; they yield false.
    default: return false;
  }
}

bool equalityMatches(const Candidates& c, const Value& operand) {
  // A null operand matches a missing path, so {a: null} matches {}.
  if (operand.isNull() && c.sawMissing) return true;
  for (const Value* v : c.values)
    if (compareOp(Op::Eq, *v, operand)) return true;
  return false;
}

class PathNode : public MatchNode {
 public:
  PathNode(std::string path, Op op, Value operand, bool negate)
      : path_(splitPath(path)), op_(op), operand_(std::move(operand)), negate_(negate) {}
  bool matches(const Value& d) const override {
    Candidates c;
    collectCandidates(d, path_, c);
    // Negation is applied after the test, so {a: {$ne: 5}} matches a document without `a`: the
    // test is false, and false != true gives true.
    return test(c) != negate_;
  }

 private:
  bool test(const Candidates& c) const {
    switch (op_) {
      case Op::Eq: return equalityMatches(c, operand_);
      // $exists takes its operand's truthiness. With a true operand at least one candidate must
      // exist; with {$exists: 0} none may.
      case Op::Exists: return (!c.values.empty()) == isTruthy(operand_);
      case Op::In:
        // The operand is known to be an array from parsing. Each listed value uses equality rules,
        // so null in the list also matches a missing path; $nin negates the result of the whole
        // list.
        for (const Value& v : operand_.arr())
          if (equalityMatches(c, v)) return true;
        return false;
      default:
        // Range operators match if any candidate compares, so {a: {$gt: 5}} matches {a: [1, 9]}
        // through the element 9.
        for (const Value* v : c.values)
          if (compareOp(op_, *v, operand_)) return true;
        return false;
    }
  }

  std::vector<std::string> path_;
  Op op_;
  Value operand_;
  bool negate_;
};

// Declared ahead because parseClauseList recurses into it.
NodePtr parseFilter(const Document& filter);

// Checks in order that the value is an array, that it is nonempty, and that each entry is a
// document; each entry is then parsed as a filter of its own.
std::vector<NodePtr> parseClauseList(const std::string& op, const Value& list) {
  if (!list.isArray()) fail(code::BadValue, op + " must be an array");
  if (list.arr().empty()) fail(code::BadValue, "$and/$or/$nor must be a nonempty array");
  std::vector<NodePtr> children;
  for (const Value& clause : list.arr()) {
    if (!clause.isDocument()) fail(code::BadValue, "$or/$and/$nor entries need to be full objects");
    children.push_back(parseFilter(clause.doc()));
  }
  return children;
}

struct PathOperator {
  std::string_view name;
  Op op;
  bool negate;
};

constexpr PathOperator kPathOperators[] = {
    {"$eq", Op::Eq, false},  {"$ne", Op::Eq, true},    {"$gt", Op::Gt, false}, {"$gte", Op::Gte, false},
    {"$lt", Op::Lt, false},  {"$lte", Op::Lte, false}, {"$in", Op::In, false}, {"$nin", Op::In, true},
    {"$exists", Op::Exists, false},
};

// Query operators of MongoDB that this server does not evaluate: refused, never guessed.
constexpr std::string_view kUnsupportedOperators[] = {
    "$regex", "$options", "$elemMatch", "$size", "$type", "$all", "$not", "$mod", "$text", "$where",
    "$geoWithin", "$geoIntersects", "$near", "$nearSphere", "$bitsAllSet", "$bitsAnySet", "$bitsAllClear",
    "$bitsAnyClear", "$jsonSchema", "$sampleRate",
};

void refuseRegex(const Value& v) {
  if (v.type() == Type::Regex)
    fail(code::NotImplemented, "regular expressions in filters are not supported by this server");
}

// Only the first key decides. {$gt: 1} is an operator document, while {x: 1}, {} and {x: 1, $gt:
// 2} are literal values compared whole.
bool isOperatorDocument(const Value& v) {
  return v.isDocument() && !v.doc().empty() && !v.doc().front().first.empty() && v.doc().front().first[0] == '$';
}

// Each operator becomes its own PathNode in `out`, so {a: {$gt: 1, $lt: 5}} becomes two clauses
// joined by the top AndNode.
void parsePathConditions(const std::string& path, const Value& conditions, std::vector<NodePtr>& out) {
  for (const auto& [name, operand] : conditions.doc()) {
    const PathOperator* found = nullptr;
    for (const auto& candidate : kPathOperators)
      if (candidate.name == name) found = &candidate;
    // Unknown names are checked against the unsupported list first, so a known MongoDB operator
    // gets NotImplemented rather than BadValue.
    if (!found) {
      for (auto unsupported : kUnsupportedOperators)
        if (name == unsupported) fail(code::NotImplemented, "the query operator " + name + " is not supported by this server");
      fail(code::BadValue, "unknown operator: " + name);
    }
    // A regex is refused as the operand of any operator, and for $in also as any element of its
    // list.
    refuseRegex(operand);
    if (found->op == Op::In) {
      if (!operand.isArray()) fail(code::BadValue, "$in needs an array");
      for (const Value& v : operand.arr()) {
        if (isOperatorDocument(v)) fail(code::BadValue, "cannot nest $ under $in");
        refuseRegex(v);
      }
    }
    out.push_back(std::make_shared<PathNode>(path, found->op, operand, found->negate));
  }
}

NodePtr parseFilter(const Document& filter) {
  std::vector<NodePtr> clauses;
  for (const auto& [key, value] : filter) {
    // A key starting with '$' is a top-level operator; an empty key is treated as a path.
    if (!key.empty() && key[0] == '$') {
      if (key == "$and") clauses.push_back(std::make_shared<AndNode>(parseClauseList(key, value)));
      else if (key == "$or") clauses.push_back(std::make_shared<OrNode>(parseClauseList(key, value), false));
      else if (key == "$nor") clauses.push_back(std::make_shared<OrNode>(parseClauseList(key, value), true));
      else if (key == "$expr") {
        ParseScope scope;
        clauses.push_back(std::make_shared<ExprNode>(parseExpression(value, scope)));
      } else if (key == "$comment") {
        // $comment adds no clause.
        continue;
      } else if (key == "$text" || key == "$where" || key == "$jsonSchema") {
        fail(code::NotImplemented, "the query operator " + key + " is not supported by this server");
      } else {
        fail(code::BadValue, "unknown top level operator: " + key);
      }
      continue;
    }
    refuseRegex(value);
    if (isOperatorDocument(value))
      parsePathConditions(key, value, clauses);
    else
      clauses.push_back(std::make_shared<PathNode>(key, Op::Eq, value, false));
  }
  // With no clauses the AndNode matches every document.
  return std::make_shared<AndNode>(std::move(clauses));
}

// $and is followed only when its value is an array, and other '$' keys such as $or are skipped. A
// literal value goes in as it is, and $in counts only with exactly one element.
void collectEqualities(const Document& filter, std::vector<std::pair<std::string, Value>>& out) {
  for (const auto& [key, value] : filter) {
    if (key == "$and" && value.isArray()) {
      for (const Value& clause : value.arr())
        if (clause.isDocument()) collectEqualities(clause.doc(), out);
      continue;
    }
    if (!key.empty() && key[0] == '$') continue;
    if (!isOperatorDocument(value)) {
      out.emplace_back(key, value);
      continue;
    }
    for (const auto& [op, operand] : value.doc()) {
      // Several operators on the same key may each add an entry.
      if (op == "$eq") out.emplace_back(key, operand);
      else if (op == "$in" && operand.isArray() && operand.arr().size() == 1) out.emplace_back(key, operand.arr()[0]);
    }
  }
}

bool allIndexable(const Array& values) {
  return std::all_of(values.begin(), values.end(), isIndexableScalar);
}

// Returns the first qualifying key in filter order and does not look inside $and. An empty $in
// list passes allIndexable and yields no values.
std::optional<IndexableEquality> findIndexableEquality(const Document& filter) {
  for (const auto& [key, value] : filter) {
    if (key.empty() || key[0] == '$') continue;
    if (!isOperatorDocument(value)) {
      // A literal that is not indexable, such as null, a document or an array, is skipped, and the
      // search goes on to the next key.
      if (isIndexableScalar(value)) return IndexableEquality{key, {value}};
      continue;
    }
    for (const auto& [op, operand] : value.doc()) {
      if (op == "$eq" && isIndexableScalar(operand)) return IndexableEquality{key, {operand}};
      if (op == "$in" && operand.isArray() && allIndexable(operand.arr())) return IndexableEquality{key, operand.arr()};
    }
  }
  return std::nullopt;
}

}  // namespace

bool isIndexableScalar(const Value& value) {
  switch (value.type()) {
    case Type::String:
    case Type::Int32:
    case Type::Int64:
    case Type::Bool:
    case Type::ObjectId:
    case Type::Date: return true;
    case Type::Double: return !std::isnan(value.dbl());  // NaN equals NaN whatever its bits
    default: return false;
  }
}

// Both members come from the same filter; a filter that does not parse makes the constructor throw
// through fail.
Matcher::Matcher(const Document& filter) : root_(parseFilter(filter)), equality_(findIndexableEquality(filter)) {}

std::vector<std::pair<std::string, Value>> equalityFields(const Document& filter) {
  std::vector<std::pair<std::string, Value>> out;
  collectEqualities(filter, out);
  // stable_sort keeps the filter order among entries that share a path.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace devmongo
