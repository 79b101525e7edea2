#pragma once
// Aggregation expressions: parsed once per command into a tree, then evaluated per document.
// Operators are registered by name in a table (expression_operators.cpp).
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value.h"

namespace devmongo {

// Values of the variables in reach while evaluating: $$ROOT, $$CURRENT and those bound by
// operators such as $filter and $reduce (innermost last). The root is referred to, not
// copied, so the document must outlive the context (and stays shared only with its owner).
// Bound values stay where they are while inner operators bind and unbind others, so that a
// reference to one (see Expression::evaluateRef) lasts as long as its binding.
class EvalContext {
 public:
  explicit EvalContext(const Value& root) : root_(root) {}
  EvalContext(Value&&) = delete;
  const Value& root() const { return root_; }
  const Value* variable(std::string_view name) const {
    if (!bound_) return nullptr;
    for (auto it = bound_->rbegin(); it != bound_->rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }
  void bind(std::string name, Value value) {
    if (!bound_) bound_ = std::make_unique<Bindings>();
    bound_->emplace_back(std::move(name), std::move(value));
  }
  void unbind() { bound_->pop_back(); }

 private:
  using Bindings = std::deque<std::pair<std::string, Value>>;
  const Value& root_;
  std::unique_ptr<Bindings> bound_;  // made by the first binding: most contexts bind nothing
};

// What an expression reads: the paths of the document it is evaluated on (an empty path is the
// whole document). Tells which stages may change places.
struct Reads {
  std::vector<std::vector<std::string>> paths;
};

class Expression {
 public:
  virtual ~Expression() = default;
  // Adds what the expression reads; an expression that cannot tell reads the whole document.
  virtual void collectReads(Reads& reads) const { reads.paths.emplace_back(); }
  // Whether the expression is nothing but the document's path `parts` ("$a.b": {"a", "b"}).
  virtual bool isFieldPath(const std::vector<std::string>& /*parts*/) const { return false; }
  virtual Value evaluate(EvalContext& ctx) const = 0;
  // The same value, referred to where it already is (a field of the document, a bound
  // variable, a constant) rather than copied; otherwise evaluated into `scratch`. For
  // operands that are only read. The reference lasts while the document, the binding and
  // `scratch` do.
  virtual const Value& evaluateRef(EvalContext& ctx, Value& scratch) const {
    scratch = evaluate(ctx);
    return scratch;
  }
};
using ExprPtr = std::shared_ptr<const Expression>;

// Names of user variables defined around the expression being parsed, so that a reference
// to an unknown variable fails at parse time as in MongoDB.
struct ParseScope {
  std::vector<std::string> variables;
  bool defines(std::string_view name) const;
};

ExprPtr parseExpression(const Value& spec, ParseScope& scope);
Value evaluateDocument(const ExprPtr& expr, const Value& document);

// The aggregation view of a dotted path: arrays map to arrays of the reached values.
Value evaluateFieldPath(const Value& base, const std::vector<std::string>& parts, size_t index);

// Validates a field name of a field path or output document ("$a" and "a.b" are refused).
void validateFieldName(std::string_view name);

// Operator registry (expression_operators.cpp): nullptr when the name is unknown.
using OperatorParser = ExprPtr (*)(std::string_view name, const Value& args, ParseScope& scope);
OperatorParser findOperator(std::string_view name);

// A node that evaluates to a fixed value.
ExprPtr makeConstant(Value value);

// Adds what each expression reads.
void collectReadsOf(const std::vector<ExprPtr>& expressions, Reads& reads);

}  // namespace devmongo
