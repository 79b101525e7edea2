/*
 * Parses an aggregation expression specification into a tree of nodes and evaluates that tree
 * against a document. parseExpression chooses the node by the shape of the spec: a string starting
 * with '$' becomes a path, an array an ArrayExpr, a one-field document whose name starts with '$'
 * goes to the operator registry, other documents become ObjectExpr and anything else a Constant.
 * Evaluation passes an EvalContext holding the root and bound variables down the tree; paths and
 * constants answer evaluateRef with references instead of copies. collectReads gathers the
 * document paths a tree reads.
 */
#include "expression.h"

#include "errors.h"

namespace devmongo {

namespace {

// A default Value, which evaluateRef refers to when a path reaches nothing; being static, it
// outlives any reference handed out.
const Value kMissing;

class Constant : public Expression {
 public:
  explicit Constant(Value v) : value_(std::move(v)) {}
  Value evaluate(EvalContext&) const override { return value_; }
  const Value& evaluateRef(EvalContext&, Value&) const override { return value_; }
  // Reads nothing, overriding the default that claims the whole document.
  void collectReads(Reads&) const override {}

 private:
  Value value_;
};

// "$a.b" (relative to $$CURRENT, which this server never rebinds) or "$$name.a.b".
class PathExpr : public Expression {
 public:
  // CURRENT and ROOT both resolve to the root; REMOVE resolves to no value at all, so it always
  // evaluates to missing.
  PathExpr(std::string variable, std::vector<std::string> parts)
      : base_(variable == "CURRENT" || variable == "ROOT" ? Base::Root
              : variable == "REMOVE"                      ? Base::Remove
                                                          : Base::Variable),
        variable_(std::move(variable)),
        parts_(std::move(parts)) {}
  Value evaluate(EvalContext& ctx) const override {
    Value scratch;
    const Value& v = evaluateRef(ctx, scratch);
    // When the result was built in scratch it is moved out; otherwise the value referred to is
    // copied.
    return &v == &scratch ? std::move(scratch) : v;
  }
  // Documents are walked in place (a document not decoded yet is read from its bytes); an
  // array on the way maps to a new array of what its elements hold.
  const Value& evaluateRef(EvalContext& ctx, Value& scratch) const override {
    // REMOVE, and a variable not bound at evaluation time, give nullptr and so missing.
    const Value* at = base_ == Base::Root ? &ctx.root() : base_ == Base::Variable ? ctx.variable(variable_) : nullptr;
    if (!at) return kMissing;
    for (size_t i = 0; i < parts_.size(); ++i) {
      // From the first array on, the remaining parts map over its elements: for {a: [{b: 1}, {b:
      // 2}]}, "$a.b" meets the array at part 1 and yields [1, 2].
      if (at->isArray()) {
        scratch = evaluateFieldPath(*at, parts_, i);
        return scratch;
      }
      if (!at->isDocument()) return kMissing;
      at = at->field(parts_[i], scratch);
      if (!at) return kMissing;
    }
    return *at;
  }
  // A variable is bound inside the expression (stages take no outer ones), from what the
  // expression reads where it binds it.
  void collectReads(Reads& reads) const override {
    // Only root paths count; "$$ROOT" alone pushes an empty path, meaning the whole document.
    if (base_ == Base::Root) reads.paths.push_back(parts_);
  }
  bool isFieldPath(const std::vector<std::string>& parts) const override {
    return base_ == Base::Root && parts == parts_;
  }

 private:
  enum class Base { Root, Remove, Variable };
  Base base_;
  std::string variable_;
  std::vector<std::string> parts_;
};

class ObjectExpr : public Expression {
 public:
  explicit ObjectExpr(std::vector<std::pair<std::string, ExprPtr>> fields) : fields_(std::move(fields)) {}
  Value evaluate(EvalContext& ctx) const override {
    Document out;
    out.reserve(fields_.size());
    for (const auto& [name, expr] : fields_) {
      Value v = expr->evaluate(ctx);
      // Fields that evaluate to missing are left out of the output document.
      if (!v.isMissing()) out.emplace_back(name, std::move(v));
    }
    return Value(std::move(out));
  }
  void collectReads(Reads& reads) const override {
    for (const auto& field : fields_) field.second->collectReads(reads);
  }

 private:
  std::vector<std::pair<std::string, ExprPtr>> fields_;
};

class ArrayExpr : public Expression {
 public:
  explicit ArrayExpr(std::vector<ExprPtr> elements) : elements_(std::move(elements)) {}
  Value evaluate(EvalContext& ctx) const override {
    Array out;
    out.reserve(elements_.size());
    for (const auto& e : elements_) {
      Value v = e->evaluate(ctx);
      // Missing elements become null so positions are kept: ["$x", 1] without x gives [null, 1].
      out.push_back(v.isMissing() ? Value::null() : std::move(v));
    }
    return Value(std::move(out));
  }
  void collectReads(Reads& reads) const override { collectReadsOf(elements_, reads); }

 private:
  std::vector<ExprPtr> elements_;
};

bool isBuiltinVariable(std::string_view name) { return name == "ROOT" || name == "CURRENT" || name == "REMOVE"; }

ExprPtr parsePath(std::string_view text, const ParseScope& scope) {
  if (text == "$") fail(16872, "'$' by itself is not a valid FieldPath");
  if (text.rfind("$$", 0) == 0) {
    std::vector<std::string> parts = splitPath(std::string_view(text).substr(2));
    // The first dotted part names the variable: "$$this.a" gives variable this and parts {a}.
    std::string variable = parts.front();
    parts.erase(parts.begin());
    if (variable.empty()) fail(16869, "empty variable names are not allowed");
    // Builtins need no declaration; any other name must be bound by an enclosing operator already
    // at parse time.
    if (!isBuiltinVariable(variable) && !scope.defines(variable))
      fail(17276, "Use of undefined variable: " + variable);
    for (const auto& p : parts) validateFieldName(p);
    return std::make_shared<PathExpr>(variable, std::move(parts));
  }
  std::vector<std::string> parts = splitPath(std::string_view(text).substr(1));
  for (const auto& p : parts) validateFieldName(p);
  // A plain path is relative to CURRENT, which resolves to the root.
  return std::make_shared<PathExpr>("CURRENT", std::move(parts));
}

}  // namespace

void collectReadsOf(const std::vector<ExprPtr>& expressions, Reads& reads) {
  for (const auto& e : expressions) e->collectReads(reads);
}

bool ParseScope::defines(std::string_view name) const {
  for (const auto& v : variables)
    if (v == name) return true;
  return false;
}

void validateFieldName(std::string_view name) {
  // Checks run in this order, so a name breaking several rules reports the first: "$a.b" fails
  // with 16410, not 16412.
  if (name.empty()) fail(15998, "FieldPath field names may not be empty strings.");
  if (name[0] == '$') fail(16410, "FieldPath field names may not start with '$'. Consider using $getField or $setField.");
  if (name.find('.') != std::string_view::npos) fail(16412, "FieldPath field names may not contain '.'.");
  if (name.find('\0') != std::string_view::npos) fail(16411, "FieldPath field names may not contain '\\0'.");
}

ExprPtr makeConstant(Value value) { return std::make_shared<Constant>(std::move(value)); }

Value evaluateFieldPath(const Value& base, const std::vector<std::string>& parts, size_t index) {
  if (base.isArray()) {
    Array out;
    // Elements that are not documents, nested arrays included, are skipped, and so are those
    // lacking the path: {a: [{b: 1}, 5, {c: 2}]} with "a.b" gives [1].
    for (const Value& element : base.arr()) {
      if (!element.isDocument()) continue;
      Value nested = evaluateFieldPath(element, parts, index);
      if (!nested.isMissing()) out.push_back(std::move(nested));
    }
    return Value(std::move(out));
  }
  if (!base.isDocument()) return Value();
  const Value* field = findField(base.doc(), parts[index]);
  if (!field) return Value();
  // The last part returns the field as stored, an array included.
  if (index + 1 == parts.size()) return *field;
  // A scalar before the last part ends the path as missing.
  if (field->isDocument() || field->isArray()) return evaluateFieldPath(*field, parts, index + 1);
  return Value();
}

ExprPtr parseExpression(const Value& spec, ParseScope& scope) {
  // A lone "$" reaches parsePath and fails there; an empty string stays a constant.
  if (spec.isString() && !spec.str().empty() && spec.str()[0] == '$') return parsePath(spec.str(), scope);
  if (spec.isArray()) {
    std::vector<ExprPtr> elements;
    for (const Value& e : spec.arr()) elements.push_back(parseExpression(e, scope));
    return std::make_shared<ArrayExpr>(std::move(elements));
  }
  if (!spec.isDocument()) return makeConstant(spec);
  const Document& doc = spec.doc();
  // Only the first field decides whether this is an operator: {$add: [1, 2], x: 1} fails with
  // 15983, while {a: 1, $b: 2} becomes an object and fails on "$b" in validateFieldName.
  if (!doc.empty() && !doc.front().first.empty() && doc.front().first[0] == '$') {
    if (doc.size() != 1)
      fail(15983, "an expression specification must contain exactly one field, the name of the expression. Found " +
                      std::to_string(doc.size()) + " fields in " + toDisplayString(spec) +
                      ", while parsing object " + toDisplayString(spec));
    OperatorParser parser = findOperator(doc.front().first);
    if (!parser) fail(code::InvalidPipelineOperator, "Unrecognized expression '" + doc.front().first + "'");
    return parser(doc.front().first, doc.front().second, scope);
  }
  std::vector<std::pair<std::string, ExprPtr>> fields;
  for (const auto& [name, value] : doc) {
    validateFieldName(name);
    fields.emplace_back(name, parseExpression(value, scope));
  }
  return std::make_shared<ObjectExpr>(std::move(fields));
}

Value evaluateDocument(const ExprPtr& expr, const Value& document) {
  // The context only refers to document, which the caller keeps alive for this call.
  EvalContext ctx(document);
  return expr->evaluate(ctx);
}

}  // namespace devmongo
