// The expression operators, one small unit each, registered by name in kOperators.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "compare.h"
#include "errors.h"
#include "expression.h"

namespace devmongo {

namespace {

using Args = std::vector<ExprPtr>;
using Fn = Value (*)(const Args& args, EvalContext& ctx);

// An operator whose arguments are a list of expressions, evaluated on demand by `fn` (so
// that $and, $or, $cond and $ifNull short-circuit as in MongoDB).
class FunctionExpr : public Expression {
 public:
  FunctionExpr(Args args, Fn fn) : args_(std::move(args)), fn_(fn) {}
  // The whole unevaluated argument list goes to fn_, so each operator function decides which
  // operands to evaluate and in what order; that is what lets $and stop at its first falsy
  // operand.
  Value evaluate(EvalContext& ctx) const override { return fn_(args_, ctx); }
  // Reads are collected from every argument, including operands that short-circuiting may never
  // evaluate.
  void collectReads(Reads& reads) const override { collectReadsOf(args_, reads); }

 private:
  Args args_;
  Fn fn_;
};

// An array is a list of operands, and any other value is a single operand. For example, {$size:
// "$a"} yields one argument, and {$eq: ["$a", 1]} yields two.
Args parseArgumentList(const Value& args, ParseScope& scope) {
  Args out;
  if (args.isArray()) {
    for (const Value& a : args.arr()) out.push_back(parseExpression(a, scope));
  } else {
    out.push_back(parseExpression(args, scope));
  }
  return out;
}

// A maxArgs of -1 means there is no upper limit. When min equals max, the "exactly" message is
// used: $eq given 3 operands fails with "takes exactly 2 arguments. 3 were passed in."
void checkArity(std::string_view name, size_t count, int minArgs, int maxArgs) {
  if (minArgs == maxArgs && count != static_cast<size_t>(minArgs))
    fail(16020, "Expression " + std::string(name) + " takes exactly " + std::to_string(minArgs) + " arguments. " +
                    std::to_string(count) + " were passed in.");
  if (count < static_cast<size_t>(minArgs))
    fail(16020, "Expression " + std::string(name) + " takes at least " + std::to_string(minArgs) + " arguments, but " +
                    std::to_string(count) + " were passed in.");
  if (maxArgs >= 0 && count > static_cast<size_t>(maxArgs))
    fail(16020, "Expression " + std::string(name) + " takes at most " + std::to_string(maxArgs) + " arguments, but " +
                    std::to_string(count) + " were passed in.");
}

// Object-form arguments ({input: ..., as: ...}): the named expressions, refusing unknown names.
struct NamedArgs {
  // The pairs are kept in document order. get returns the first pair whose name matches, or null
  // when none does.
  std::vector<std::pair<std::string, Value>> given;
  const Value* get(std::string_view name) const {
    for (const auto& [k, v] : given)
      if (k == name) return &v;
    return nullptr;
  }
};

// Every key must appear in `allowed`, otherwise parsing fails with FailedToParse. Keys may be
// absent; required() enforces the ones that must be present.
NamedArgs namedArgs(std::string_view op, const Value& args, std::initializer_list<std::string_view> allowed) {
  if (!args.isDocument())
    fail(code::FailedToParse, std::string(op) + " requires an object as an argument, found: " + typeName(args.type()));
  NamedArgs out;
  for (const auto& [name, value] : args.doc()) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      fail(code::FailedToParse, std::string(op) + " found an unknown argument: " + name);
    out.given.emplace_back(name, value);
  }
  return out;
}

// The returned reference points into `args`, so it stays valid only while that NamedArgs lives.
const Value& required(const NamedArgs& args, std::string_view op, std::string_view name) {
  const Value* v = args.get(name);
  if (!v) fail(code::FailedToParse, "Missing '" + std::string(name) + "' parameter to " + std::string(op));
  return *v;
}

// --- simple operators -------------------------------------------------------------------

std::string numberText(const Value& v) {
  // Integers print exactly. Anything else is read as a double.
  switch (v.type()) {
    case Type::Int32: return std::to_string(v.int32());
    case Type::Int64: return std::to_string(v.int64());
    default: {
      char buf[40];
      // Fifteen significant digits with trailing zeros dropped, so 2.5 prints "2.5" and 1e20
      // prints "1e+20".
      std::snprintf(buf, sizeof buf, "%.15g", v.dbl());
      return buf;
    }
  }
}

std::string toText(const Value& v) {
  // Null-like input becomes the empty string, so $toUpper of a null field yields "". Non-numeric,
  // non-string types fail with code 16007.
  if (v.isNullish()) return "";
  if (v.isString()) return std::string(v.str());
  if (v.isNumber()) return numberText(v);
  fail(16007, "can't convert from BSON type " + typeName(v.type()) + " to String");
}

// A single template serves both $toLower and $toUpper. The case mapping is passed as a function
// pointer and applied byte by byte.
template <int (*Convert)(int)>
Value changeCase(const Args& a, EvalContext& ctx) {
  Value scratch;
  std::string s = toText(a[0]->evaluateRef(ctx, scratch));
  // Each byte goes through unsigned char so that bytes of 0x80 and above reach Convert as
  // non-negative ints.
  for (char& c : s) c = static_cast<char>(Convert(static_cast<unsigned char>(c)));
  return Value(std::move(s));
}

// Only ASCII letters change, by the fixed distance of 32 between 'A' and 'a'. Bytes of multi-byte
// UTF-8 characters pass through untouched.
int lowerAscii(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
int upperAscii(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// The truthiness of an operand, read in place.
bool truthy(const ExprPtr& e, EvalContext& ctx) {
  Value scratch;
  return isTruthy(e->evaluateRef(ctx, scratch));
}

// With no operands the loop never runs, so $and of [] is true. The first falsy operand returns
// false without evaluating the rest.
Value andFn(const Args& a, EvalContext& ctx) {
  for (const auto& e : a)
    if (!truthy(e, ctx)) return Value(false);
  return Value(true);
}

// With no operands the result is false. The first truthy operand stops the evaluation.
Value orFn(const Args& a, EvalContext& ctx) {
  for (const auto& e : a)
    if (truthy(e, ctx)) return Value(true);
  return Value(false);
}

Value notFn(const Args& a, EvalContext& ctx) { return Value(!truthy(a[0], ctx)); }

// MongoDB's comparison of two operands, read in place.
int compareOperands(const Args& a, EvalContext& ctx) {
  // Two separate scratch values are needed because both references returned by evaluateRef must
  // stay alive until compareValues has read them.
  Value left, right;
  return compareValues(a[0]->evaluateRef(ctx, left), a[1]->evaluateRef(ctx, right));
}

// The six comparison operators share this body and differ only in how Test reads the sign of the
// comparison result.
template <bool (*Test)(int)>
Value comparison(const Args& a, EvalContext& ctx) {
  return Value(Test(compareOperands(a, ctx)));
}
bool isEq(int c) { return c == 0; }
bool isNe(int c) { return c != 0; }
bool isGt(int c) { return c > 0; }
bool isGte(int c) { return c >= 0; }
bool isLt(int c) { return c < 0; }
bool isLte(int c) { return c <= 0; }

// Only the sign of compareValues is kept, so a raw result of 7 becomes 1 and -3 becomes -1, always
// as Int32.
Value cmpFn(const Args& a, EvalContext& ctx) {
  int c = compareOperands(a, ctx);
  return Value(static_cast<int32_t>(c < 0 ? -1 : (c > 0 ? 1 : 0)));
}

// Every operand but the last is tested in turn, and the first one that is not null-like is
// returned. The last operand is returned as it is, even when it is null itself.
Value ifNullFn(const Args& a, EvalContext& ctx) {
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    Value scratch;
    const Value& v = a[i]->evaluateRef(ctx, scratch);
    if (!v.isNullish()) return v;
  }
  return a.back()->evaluate(ctx);
}

// The needle is evaluated before the haystack. Membership uses valuesEqual, the same equality as
// the comparison operators, element by element.
Value inFn(const Args& a, EvalContext& ctx) {
  Value needleScratch, haystackScratch;
  const Value& needle = a[0]->evaluateRef(ctx, needleScratch);
  const Value& haystack = a[1]->evaluateRef(ctx, haystackScratch);
  if (!haystack.isArray())
    fail(40081, "$in requires an array as a second argument, found: " + typeName(haystack.type()));
  for (const Value& v : haystack.arr())
    if (valuesEqual(needle, v)) return Value(true);
  return Value(false);
}

// Operands are checked in order, so [null, 5] yields null before the 5 is examined, whereas [5,
// null] fails with 28664. With no operands the result is an empty array.
Value concatArraysFn(const Args& a, EvalContext& ctx) {
  Array out;
  for (const auto& e : a) {
    Value scratch;
    const Value& v = e->evaluateRef(ctx, scratch);
    if (v.isNullish()) return Value::null();
    if (!v.isArray())
      fail(28664, "$concatArrays only supports arrays, not " + typeName(v.type()));
    out.insert(out.end(), v.arr().begin(), v.arr().end());
  }
  return Value(std::move(out));
}

// Null-like operands and non-strings are handled the same way as in $concatArrays. With no
// operands the result is "".
Value concatFn(const Args& a, EvalContext& ctx) {
  std::string out;
  for (const auto& e : a) {
    Value scratch;
    const Value& v = e->evaluateRef(ctx, scratch);
    if (v.isNullish()) return Value::null();
    if (!v.isString())
      fail(16702, "$concat only supports strings, not " + typeName(v.type()));
    out += v.str();
  }
  return Value(std::move(out));
}

// The count is returned as Int32. A null argument is not excepted and fails like any other
// non-array.
Value sizeFn(const Args& a, EvalContext& ctx) {
  Value scratch;
  const Value& v = a[0]->evaluateRef(ctx, scratch);
  if (!v.isArray())
    fail(17124, "The argument to $size must be an array. Type of argument: " + typeName(v.type()));
  return Value(static_cast<int32_t>(v.arr().size()));
}

// If either operand is null-like, the result is null. This check runs before the type checks, so
// {$arrayElemAt: [5, null]} yields null rather than an error.
Value arrayElemAtFn(const Args& a, EvalContext& ctx) {
  Value arrayScratch, indexScratch;
  const Value& array = a[0]->evaluateRef(ctx, arrayScratch);
  const Value& index = a[1]->evaluateRef(ctx, indexScratch);
  if (array.isNullish() || index.isNullish()) return Value::null();
  if (!array.isArray())
    fail(28689, "$arrayElemAt's first argument must be an array, but is " + typeName(array.type()));
  int64_t i = 0;
  if (!index.isNumber())
    fail(28690, "$arrayElemAt's second argument must be a numeric value, but is " + typeName(index.type()));
  // The index must convert through asInt64 and also fit in 32 bits; for example, 2^31 fails with
  // 28691.
  if (!index.asInt64(i) || i < INT32_MIN || i > INT32_MAX)
    fail(28691, "$arrayElemAt's second argument must be representable as a 32-bit integer: " +
                    toDisplayString(index));
  const Array& elements = array.arr();
  int64_t size = static_cast<int64_t>(elements.size());
  // Negative indexes count from the end: with 3 elements, -1 becomes 2 and -4 becomes -1.
  if (i < 0) i += size;
  // An index outside the array yields a default-constructed Value rather than null.
  if (i < 0 || i >= size) return Value();
  return elements[static_cast<size_t>(i)];
}

// A plain operator: its name, the arity that checkArity enforces at parse time, and the function
// that evaluates the parsed operands.
struct FunctionSpec {
  std::string_view name;
  int minArgs;
  int maxArgs;  // -1: no limit
  Fn fn;
};

// The names are searched linearly, both by findOperator and again by parseFunction.
constexpr FunctionSpec kFunctions[] = {
    {"$toLower", 1, 1, changeCase<lowerAscii>},
    {"$toUpper", 1, 1, changeCase<upperAscii>},
    {"$and", 0, -1, andFn},
    {"$or", 0, -1, orFn},
    {"$not", 1, 1, notFn},
    {"$eq", 2, 2, comparison<isEq>},
    {"$ne", 2, 2, comparison<isNe>},
    {"$gt", 2, 2, comparison<isGt>},
    {"$gte", 2, 2, comparison<isGte>},
    {"$lt", 2, 2, comparison<isLt>},
    {"$lte", 2, 2, comparison<isLte>},
    {"$cmp", 2, 2, cmpFn},
    {"$ifNull", 2, -1, ifNullFn},
    {"$in", 2, 2, inFn},
    {"$concatArrays", 0, -1, concatArraysFn},
    {"$concat", 0, -1, concatFn},
    {"$size", 1, 1, sizeFn},
    {"$arrayElemAt", 2, 2, arrayElemAtFn},
};

// All operands are parsed before the count is checked, so a malformed operand reports its own
// error ahead of any arity error. Returns null for names not in kFunctions.
ExprPtr parseFunction(std::string_view name, const Value& args, ParseScope& scope) {
  for (const auto& spec : kFunctions) {
    if (spec.name != name) continue;
    Args parsed = parseArgumentList(args, scope);
    checkArity(name, parsed.size(), spec.minArgs, spec.maxArgs);
    return std::make_shared<FunctionExpr>(std::move(parsed), spec.fn);
  }
  return nullptr;
}

// --- operators with object arguments -----------------------------------------------------

ExprPtr parseLiteral(std::string_view, const Value& args, ParseScope&) { return makeConstant(args); }

// Only the chosen branch is evaluated.
Value condFn(const Args& a, EvalContext& ctx) {
  return truthy(a[0], ctx) ? a[1]->evaluate(ctx) : a[2]->evaluate(ctx);
}

// Accepts both the array form [if, then, else] and the object form {if, then, else}.
ExprPtr parseCond(std::string_view name, const Value& args, ParseScope& scope) {
  if (!args.isDocument()) {
    Args parsed = parseArgumentList(args, scope);
    checkArity(name, parsed.size(), 3, 3);
    return std::make_shared<FunctionExpr>(std::move(parsed), condFn);
  }
  // Three empty slots, filled by key. A repeated key overwrites the expression parsed from its
  // earlier occurrence.
  Args parsed(3);
  for (const auto& [key, value] : args.doc()) {
    if (key == "if") parsed[0] = parseExpression(value, scope);
    else if (key == "then") parsed[1] = parseExpression(value, scope);
    else if (key == "else") parsed[2] = parseExpression(value, scope);
    else fail(17083, "Unrecognized parameter to $cond: " + key);
  }
  // The slots are checked in if, then, else order, so the first missing one decides the error
  // code, from 17080 through 17082.
  if (!parsed[0]) fail(17080, "Missing 'if' parameter to $cond");
  if (!parsed[1]) fail(17081, "Missing 'then' parameter to $cond");
  if (!parsed[2]) fail(17082, "Missing 'else' parameter to $cond");
  return std::make_shared<FunctionExpr>(std::move(parsed), condFn);
}

// When there is no spec, `fallback` is used without validation.
std::string variableName(const Value* spec, std::string_view fallback) {
  if (!spec) return std::string(fallback);
  if (!spec->isString() || spec->str().empty())
    fail(code::FailedToParse, "variable names must be non-empty strings");
  std::string name(spec->str());
  // The first byte must be an ASCII lowercase letter or have its high bit set, as the lead byte of
  // any multi-byte UTF-8 character does. Names such as "X" or "_x" are therefore rejected.
  if (!std::islower(static_cast<unsigned char>(name[0])) && !(static_cast<unsigned char>(name[0]) & 0x80))
    fail(code::FailedToParse, "'" + name + "' starts with an invalid character for a user variable name");
  return name;
}

// Binds each element in turn to the variable named as_ and keeps the elements for which cond_ is
// truthy, preserving their order.
class FilterExpr : public Expression {
 public:
  FilterExpr(ExprPtr input, std::string as, ExprPtr cond) : input_(std::move(input)), as_(std::move(as)), cond_(std::move(cond)) {}
  Value evaluate(EvalContext& ctx) const override {
    Value scratch;
    const Value& input = input_->evaluateRef(ctx, scratch);
    if (input.isNullish()) return Value::null();
    if (!input.isArray()) fail(28651, "input to $filter must be an array not " + typeName(input.type()));
    Array out;
    for (const Value& element : input.arr()) {
      // The binding exists only while cond_ runs; unbind drops it before the next element is
      // bound.
      ctx.bind(as_, element);
      bool keep = truthy(cond_, ctx);
      ctx.unbind();
      if (keep) out.push_back(element);
    }
    return Value(std::move(out));
  }
  void collectReads(Reads& reads) const override { collectReadsOf({input_, cond_}, reads); }

 private:
  ExprPtr input_;
  std::string as_;
  ExprPtr cond_;
};

// Input is parsed before the variable is pushed, so only cond can refer to it. Push and pop must
// stay paired, so that sibling expressions do not see the name.
ExprPtr parseFilter(std::string_view name, const Value& args, ParseScope& scope) {
  NamedArgs named = namedArgs(name, args, {"input", "as", "cond"});
  ExprPtr input = parseExpression(required(named, name, "input"), scope);
  std::string as = variableName(named.get("as"), "this");
  scope.variables.push_back(as);
  ExprPtr cond = parseExpression(required(named, name, "cond"), scope);
  scope.variables.pop_back();
  return std::make_shared<FilterExpr>(std::move(input), std::move(as), std::move(cond));
}

// Folds the array from left to right. With an empty array the loop never runs, and the result is
// initialValue unchanged.
class ReduceExpr : public Expression {
 public:
  ReduceExpr(ExprPtr input, ExprPtr initial, ExprPtr in)
      : input_(std::move(input)), initial_(std::move(initial)), in_(std::move(in)) {}
  Value evaluate(EvalContext& ctx) const override {
    Value scratch;
    const Value& input = input_->evaluateRef(ctx, scratch);
    if (input.isNullish()) return Value::null();
    if (!input.isArray())
      fail(40080, "$reduce requires that 'input' be an array, found: " + toDisplayString(input));
    // The initial value is evaluated before any binding exists, so it cannot see $$value or
    // $$this.
    Value accumulated = initial_->evaluate(ctx);
    for (const Value& element : input.arr()) {
      // Two bindings are made and undone by the two unbind calls below. The accumulator is
      // replaced only after both are gone.
      ctx.bind("value", accumulated);
      ctx.bind("this", element);
      Value next = in_->evaluate(ctx);
      ctx.unbind();
      ctx.unbind();
      accumulated = std::move(next);
    }
    return accumulated;
  }
  void collectReads(Reads& reads) const override { collectReadsOf({input_, initial_, in_}, reads); }

 private:
  ExprPtr input_, initial_, in_;
};

// Input and initialValue are parsed outside the scope of value and this, matching the order in
// which evaluate binds them.
ExprPtr parseReduce(std::string_view name, const Value& args, ParseScope& scope) {
  NamedArgs named = namedArgs(name, args, {"input", "initialValue", "in"});
  ExprPtr input = parseExpression(required(named, name, "input"), scope);
  ExprPtr initial = parseExpression(required(named, name, "initialValue"), scope);
  scope.variables.push_back("value");
  scope.variables.push_back("this");
  ExprPtr in = parseExpression(required(named, name, "in"), scope);
  // Drops exactly the two names pushed above.
  scope.variables.resize(scope.variables.size() - 2);
  return std::make_shared<ReduceExpr>(std::move(input), std::move(initial), std::move(in));
}

// The sort pattern is fixed at parse time; only the input is evaluated, which is why only input_
// reports reads.
class SortArrayExpr : public Expression {
 public:
  SortArrayExpr(ExprPtr input, SortPattern pattern) : input_(std::move(input)), pattern_(std::move(pattern)) {}
  Value evaluate(EvalContext& ctx) const override {
    Value scratch;
    const Value& input = input_->evaluateRef(ctx, scratch);
    if (input.isNullish()) return Value::null();
    if (!input.isArray())
      fail(2942504, "The input argument to $sortArray must be an array, but was of type: " + typeName(input.type()));
    // The array is copied, so the sort never reorders the evaluated input.
    Array elements = input.arr();
    sortValues(elements, pattern_);
    return Value(std::move(elements));
  }
  void collectReads(Reads& reads) const override { input_->collectReads(reads); }

 private:
  ExprPtr input_;
  SortPattern pattern_;
};

// Returns true for ascending (1) and false for descending (-1). Any other value fails with
// 2942505, as does a number that asInt64 rejects.
bool sortDirection(const Value& v) {
  int64_t d = 0;
  if (!v.isNumber() || !v.asInt64(d) || (d != 1 && d != -1))
    fail(2942505, "$sortArray sort direction must be 1 or -1");
  return d == 1;
}

// A document sorts by field paths in document order; a bare number sorts whole elements.
ExprPtr parseSortArray(std::string_view name, const Value& args, ParseScope& scope) {
  NamedArgs named = namedArgs(name, args, {"input", "sortBy"});
  ExprPtr input = parseExpression(required(named, name, "input"), scope);
  const Value& sortBy = required(named, name, "sortBy");
  SortPattern pattern;
  if (sortBy.isDocument()) {
    if (sortBy.doc().empty()) fail(2942506, "$sortArray sortBy must not be empty");
    for (const auto& [path, direction] : sortBy.doc()) pattern.push_back({splitPath(path), sortDirection(direction)});
  } else {
    // An empty path means each element is compared as a whole.
    pattern.push_back({{}, sortDirection(sortBy)});
  }
  return std::make_shared<SortArrayExpr>(std::move(input), std::move(pattern));
}

// Operators whose arguments are not a plain operand list. Each one has its own parser.
struct SpecialSpec {
  std::string_view name;
  OperatorParser parse;
};

constexpr SpecialSpec kSpecial[] = {
    {"$literal", parseLiteral}, {"$cond", parseCond},           {"$filter", parseFilter},
    {"$reduce", parseReduce},   {"$sortArray", parseSortArray},
};

}  // namespace

// kSpecial is searched first. Plain operators all share parseFunction, which looks up their spec
// by name again. Returns null for unknown names.
OperatorParser findOperator(std::string_view name) {
  for (const auto& spec : kSpecial)
    if (spec.name == name) return spec.parse;
  for (const auto& spec : kFunctions)
    if (spec.name == name) return parseFunction;
  return nullptr;
}

}  // namespace devmongo
