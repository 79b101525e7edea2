/*
 * Checks a request's GraphQL variables against an operation's variable definitions and fills in
 * defaults. The input is either an already parsed JSON object (coerceVariables) or raw text
 * (readVariables). Both end in coerceDeclared, which walks the declared definitions in order and
 * asks a lookup callback for each given value. It fills a default or records "must be defined"
 * when the callback finds none. Coercer then checks each value's shape against its TypeRef
 * recursively, rebuilding input objects in place and appending errors under a path rooted at
 * "variable". VariablesReader is a boost::json parser handler that builds Values only for declared
 * top-level members, charging each built value against a budget and halting the parse once it is
 * exceeded.
 */
#include "graphql/variables.h"

#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <vector>

#include "support/json.h"
#include "support/numtext.h"

namespace graphql {

namespace {

// First element of every error path, so errors read as ["variable", name, ...].
constexpr std::string_view kVariablePathRoot = "variable";

// Gives the JSON-side word for a value in mismatch messages: Number, Int and Float all read as
// "number", String and Enum as "string", and Variable falls through to "value".
std::string_view kindName(const Value& value) {
  switch (value.kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Boolean: return "bool";
    case ValueKind::Number:
    case ValueKind::Int:
    case ValueKind::Float: return "number";
    case ValueKind::String:
    case ValueKind::Enum: return "string";
    case ValueKind::List: return "list";
    case ValueKind::Object: return "object";
    case ValueKind::Variable: break;
  }
  return "value";
}

// Whether number text reads as NaN or an infinity ("NaN", "-inf", "1e999"), whatever the
// process locale.
bool readsAsNonFinite(std::string_view text) {
  // A Range error means the text overflows a double, as "1e999" does, and is counted as non-finite
  // just like a parsed NaN or infinity; any other read error is left for the executors.
  const support::numtext::RealRead read = support::numtext::readReal(text);
  return read.error == support::numtext::ReadError::Range || (read.ok() && !std::isfinite(read.value));
}

// The member a JSON object gave last under `name` (a repeated name keeps its last value).
Value* lastMember(Value& object, std::string_view name) {
  // Searches from the back so that of repeated names the last wins, the same rule
  // VariablesReader::put applies to top-level members.
  for (auto it = object.fields.rbegin(); it != object.fields.rend(); ++it)
    if (it->name == name) return &it->value;
  return nullptr;
}

// Checks values read from JSON against their declared types, in place: input objects get their
// members in declared order with defaults filled and "__typename" dropped; everything else
// stays as it was read.
class Coercer {
 public:
  // Holds references only, so the schema and the error list must outlive the Coercer; errors are
  // only ever appended.
  Coercer(const Schema& schema, ErrorList& errors) : schema_(schema), errors_(errors) {}

  // False after an error was recorded.
  bool coerce(Value& value, const TypeRef& type, Path& path) {
    // Non-null is unwrapped first so a null is rejected here, and the inner type then only sees
    // non-null values.
    if (type.isNonNull()) {
      if (value.isNull()) return fail(path, "cannot be null");
      return coerce(value, *type.ofType, path);
    }
    // A null for a nullable type is accepted as it is, at any depth.
    if (value.isNull()) return true;
    if (type.isList()) {
      // The value is not wrapped: a single 5 given for [Int] is checked as Int and stays a scalar,
      // not [5].
      if (value.kind != ValueKind::List) return coerce(value, *type.ofType, path);  // one value stands for a list of it
      // Elements are checked in order and the first failure stops the list, so a list yields at
      // most one error; the pushed index makes its path end in it, e.g. ["variable","ids",2].
      for (std::size_t i = 0; i < value.list.size(); ++i) {
        path.emplace_back(i);
        const bool ok = coerce(value.list[i], *type.ofType, path);
        path.pop_back();
        if (!ok) return false;
      }
      return true;
    }
    // Only named types reach this point; a name the schema lacks becomes an error rather than
    // passing.
    const Type* named = schema_.type(type.name);
    if (!named) return fail(path, "unknown type " + type.name);
    switch (named->kind) {
      case TypeKind::Scalar:
        return scalar(value, *named, path);
      case TypeKind::Enum:
        // Any string passes as an enum; whether it is one of the enum's values is not checked
        // here.
        return value.kind == ValueKind::String || mismatch(value, *named, path);
      case TypeKind::InputObject:
        return inputObject(value, *named, path);
      default:
        return fail(path, type.name + " is not an input type");
    }
  }

  // Public because coerceDeclared records its own errors through it; it stores a copy of the
  // current path and returns false, so callers can write return fail(...).
  bool fail(const Path& path, std::string message) {
    Error error(std::move(message));
    error.path = path;
    errors_.push_back(std::move(error));
    return false;
  }

 private:
  bool mismatch(const Value& value, const Type& type, const Path& path) {
    return fail(path, "cannot use " + std::string(kindName(value)) + " as " + type.name);
  }

  // Number is a JSON number whose text was kept; the built-in text and number scalars accept both
  // strings and numbers and leave the stricter conversion to the executors.
  bool scalar(const Value& value, const Type& type, const Path& path) {
    const std::string& name = type.name;
    const bool textOrNumber = value.kind == ValueKind::String || value.kind == ValueKind::Number;
    const bool ok = name == "Boolean"                                                  ? value.kind == ValueKind::Boolean
                    : name == "String" || name == "ID" || name == "Int" || name == "Float" ? textOrNumber
                                                                                       : true;  // custom scalars take any value
    if (!ok) return mismatch(value, type, path);
    // Applied to the text of strings and numbers alike, so "NaN" sent as a string and 1e999 sent
    // as a number are both rejected for Float.
    if (name == "Float" && readsAsNonFinite(value.text))
      return fail(path, "cannot use " + value.text + " as Float: not a finite number");
    return true;
  }

  bool inputObject(Value& value, const Type& type, Path& path) {
    if (value.kind != ValueKind::Object) return mismatch(value, type, path);
    // Unknown names are rejected in a first pass, before any member is coerced, so an object with
    // a stray key reports only that key.
    for (const auto& member : value.fields) {
      if (member.name == "__typename") continue;  // clients that echo fetched objects send it
      if (!type.inputField(member.name)) {
        path.emplace_back(member.name);
        fail(path, "unknown field");
        path.pop_back();
        return false;
      }
    }
    // The object is rebuilt in the declared order of the type's fields; members the type does not
    // declare, such as "__typename", are left behind with the old field list.
    std::vector<ObjectField> fields;
    fields.reserve(type.inputFields.size());
    for (const auto& field : type.inputFields) {
      path.emplace_back(field.name);
      // A repeated key uses its last value, which is moved out only after it passes.
      if (Value* given = lastMember(value, field.name)) {
        if (!coerce(*given, field.type, path)) return false;
        fields.push_back(ObjectField{field.name, std::move(*given), {}});
      } else if (field.defaultValue) {
        // Defaults are copied as stored and are not coerced again.
        fields.push_back(ObjectField{field.name, *field.defaultValue, {}});
      } else if (field.type.isNonNull()) {
        return fail(path, "must be defined");
      }
      path.pop_back();
    }
    // Only reached when every field passed, so a failed object keeps its original members.
    value.fields = std::move(fields);
    return true;
  }

  const Schema& schema_;
  ErrorList& errors_;
};

// Checks every declared variable that `given` finds and fills the defaults of the others.
template <class Given>
void coerceDeclared(const Schema& schema, const OperationDefinition& operation, CoercedVariables& result,
                    Given given) {
  // Errors from all variables collect in result.errors; a failing variable gets no entry in
  // result.values, while the ones after it are still processed.
  Coercer coercer(schema, result.errors);
  for (const auto& definition : operation.variableDefinitions) {
    Path path{std::string(kVariablePathRoot), definition.name};
    // nullopt means the variable was absent, which differs from an explicit JSON null: a null goes
    // to coerce and is stored for a nullable type.
    std::optional<Value> value = given(definition.name);
    if (!value) {
      // Defaults are stored without being coerced.
      if (definition.defaultValue)
        result.values.insert_or_assign(definition.name, *definition.defaultValue);
      else if (definition.type.isNonNull())
        coercer.fail(path, "must be defined");
      continue;
    }
    if (coercer.coerce(*value, definition.type, path)) result.values.insert_or_assign(definition.name, std::move(*value));
  }
}

// ----- reading the variables' text -----------------------------------------------------------

// Builds the members of the top-level object that the operation declares and only checks the
// others, so that what it does not declare costs nothing however large it is.
class VariablesReader {
 public:
  // boost::json::basic_parser reads these limits from its handler; the largest size_t leaves sizes
  // bounded only by the held-value budget and the parser's depth option.
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);

  // maxHeldValues is compared with held_, which grows by kHeldValueCost for each value built.
  VariablesReader(const OperationDefinition& operation, std::size_t maxHeldValues)
      : operation_(operation), maxHeld_(maxHeldValues) {}

  // Returned by reference so readVariables can move the values out after parsing.
  std::map<std::string, Value, std::less<>>& read() { return read_; }
  std::size_t held() const { return held_; }
  bool tooLarge() const { return tooLarge_; }
  bool notAnObject() const { return notAnObject_; }
  const std::string& member() const { return member_; }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  // depth_ counts open containers; the top object at depth 0 is accepted without building
  // anything, and nested containers are built, and charged before they open, only inside a
  // declared member.
  bool on_object_begin(boost::system::error_code& ec) {
    if (depth_++ == 0) return true;
    return !building() || (made(ec) && open(ValueKind::Object));
  }
  bool on_object_end(std::size_t, boost::system::error_code&) { return close(); }
  // An array at the top level is rejected through top(); nested arrays follow the object rule.
  bool on_array_begin(boost::system::error_code& ec) {
    if (depth_++ == 0) return top(ec);
    return !building() || (made(ec) && open(ValueKind::List));
  }
  bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }
  // Keys may arrive in pieces; parts are gathered only for top-level keys and for keys inside a
  // declared value.
  bool on_key_part(boost::json::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ == 1 || building()) text_.append(part.data(), part.size());
    return true;
  }
  bool on_key(boost::json::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ != 1 && !building()) return true;
    text_.append(part.data(), part.size());
    // A top-level key starts a member and keeping_ decides whether its value is built; a nested
    // key waits on keys_ until its value is put.
    if (depth_ == 1) {
      member_ = takeText();
      keeping_ = declared(member_);
    } else {
      keys_.push_back(takeText());
    }
    return true;
  }
  bool on_string_part(boost::json::string_view part, std::size_t, boost::system::error_code&) {
    if (building()) text_.append(part.data(), part.size());
    return true;
  }
  // A string as the whole document is not an object.
  bool on_string(boost::json::string_view part, std::size_t, boost::system::error_code& ec) {
    if (depth_ == 0) return top(ec);
    if (!building()) return true;
    text_.append(part.data(), part.size());
    return made(ec) && put(Value::ofString(takeText()));
  }
  // Number parts gather text so that the exact JSON spelling becomes the Value's text, not the
  // parsed int64, uint64 or double.
  bool on_number_part(boost::json::string_view part, boost::system::error_code&) {
    if (building()) text_.append(part.data(), part.size());
    return true;
  }
  // The parsed number is dropped; number() keeps only the text.
  bool on_int64(std::int64_t, boost::json::string_view part, boost::system::error_code& ec) { return number(part, ec); }
  bool on_uint64(std::uint64_t, boost::json::string_view part, boost::system::error_code& ec) { return number(part, ec); }
  bool on_double(double, boost::json::string_view part, boost::system::error_code& ec) { return number(part, ec); }
  bool on_bool(bool flag, boost::system::error_code& ec) {
    if (depth_ == 0) return top(ec);
    return !building() || (made(ec) && put(Value::ofBoolean(flag)));
  }
  // A null document leaves read_ empty, so every variable falls back to its default.
  bool on_null(boost::system::error_code& ec) {
    if (depth_ == 0) return true;  // no variables
    return !building() || (made(ec) && put(Value::ofNull()));
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  bool declared(std::string_view name) const {
    for (const auto& definition : operation_.variableDefinitions)
      if (definition.name == name) return true;
    return false;
  }
  // Within the value of a declared member.
  bool building() const { return keeping_ && depth_ >= 1; }
  // A document that is neither an object nor null.
  bool top(boost::system::error_code& ec) {
    // Setting an error code stops the parser at once; readVariables checks notAnObject before the
    // code so it can give its own message.
    notAnObject_ = true;
    ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    return false;
  }
  bool made(boost::system::error_code& ec) {
    // Every scalar and every container counts once: {"a":[1,2]} with "a" declared charges three
    // times kHeldValueCost. held_ never shrinks, so an overwritten repeated member still counts.
    held_ += kHeldValueCost;
    // The value_too_large code halts the parser, and tooLarge_ lets readVariables tell this apart
    // from malformed JSON.
    if (held_ <= maxHeld_) return true;
    tooLarge_ = true;
    ec = boost::system::errc::make_error_code(boost::system::errc::value_too_large);
    return false;
  }
  bool number(boost::json::string_view part, boost::system::error_code& ec) {
    if (depth_ == 0) return top(ec);
    if (!building()) return true;
    text_.append(part.data(), part.size());
    Value value;
    value.kind = ValueKind::Number;
    value.text = takeText();
    return made(ec) && put(std::move(value));
  }
  std::string takeText() {
    // A moved-from string is valid but unspecified, so text_ is cleared for the next piece.
    std::string text = std::move(text_);
    text_.clear();
    return text;
  }
  bool open(ValueKind kind) {
    Value container;
    container.kind = kind;
    open_.push_back(std::move(container));
    return true;
  }
  // Serves both arrays and objects. Back at depth 0 the top object has ended, and outside a
  // declared member nothing was opened, so nothing is popped; otherwise the finished container
  // goes into its parent like a scalar.
  bool close() {
    --depth_;
    if (depth_ == 0 || !building()) return true;
    Value done = std::move(open_.back());
    open_.pop_back();
    return put(std::move(done));
  }
  bool put(Value value) {
    // With no container open the value is the whole member: it goes into read_ and keeping_ is
    // cleared, so later input is skipped until a declared key sets it again.
    if (open_.empty()) {
      read_.insert_or_assign(member_, std::move(value));  // a repeated name keeps its last value
      keeping_ = false;
    } else if (open_.back().kind == ValueKind::List) {
      open_.back().list.push_back(std::move(value));
    } else {
      // Inside an object each value pairs with the latest pending key; keys_ works as a stack
      // because a nested object finishes before its parent's next key.
      open_.back().fields.push_back(ObjectField{std::move(keys_.back()), std::move(value), {}});
      keys_.pop_back();
    }
    return true;
  }

  const OperationDefinition& operation_;
  const std::size_t maxHeld_;
  std::map<std::string, Value, std::less<>> read_;
  std::vector<Value> open_;
  std::vector<std::string> keys_;
  std::string text_;
  std::string member_;  // the top-level member being read
  std::size_t depth_ = 0;
  std::size_t held_ = 0;
  bool keeping_ = false;
  bool tooLarge_ = false;
  bool notAnObject_ = false;
};

}  // namespace

// Converts recursively, keeping array order and object members in order, repeated names included
// (lastMember later picks the last). A JSON null yields a default-constructed Value.
Value fromJson(const support::json::Value& json) {
  using support::json::Kind;
  Value value;
  switch (json.kind()) {
    case Kind::Null:
      break;
    case Kind::Bool:
      return Value::ofBoolean(json.asBool());
    case Kind::Number:
      value.kind = ValueKind::Number;
      value.text = json.text();
      break;
    case Kind::String:
      return Value::ofString(json.text());
    case Kind::Array:
      value.kind = ValueKind::List;
      value.list.reserve(json.items().size());
      for (const auto& item : json.items()) value.list.push_back(fromJson(item));
      break;
    case Kind::Object:
      value.kind = ValueKind::Object;
      value.fields.reserve(json.members().size());
      for (const auto& member : json.members()) value.fields.push_back(ObjectField{member.name, fromJson(member.value), {}});
      break;
  }
  return value;
}

// A provided value that is not an object is treated as no variables at all, so defaults apply and
// non-null variables without one fail.
CoercedVariables coerceVariables(const Schema& schema, const OperationDefinition& operation,
                                 const support::json::Value* provided) {
  CoercedVariables result;
  coerceDeclared(schema, operation, result, [&](const std::string& name) -> std::optional<Value> {
    const support::json::Value* given = provided && provided->isObject() ? provided->find(name) : nullptr;
    if (!given) return std::nullopt;
    return fromJson(*given);
  });
  return result;
}

ReadVariables readVariables(const Schema& schema, const OperationDefinition& operation, std::string_view text,
                            std::size_t maxHeldValues) {
  ReadVariables result;
  // Uses the shared support::json depth limit for nesting.
  boost::json::parse_options options;
  options.max_depth = support::json::maxDepth;
  boost::json::basic_parser<VariablesReader> parser(options, operation, maxHeldValues);
  // Empty text skips parsing, so every variable falls back to its default, as with a null
  // document.
  if (!text.empty()) {
    boost::system::error_code ec;
    // more=false tells the parser this is the whole input, so an unfinished value is an error;
    // used is how far it got.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    VariablesReader& reader = parser.handler();
    // Checked first because the budget stop also sets ec; the error names the member that was
    // being read when the budget ran out, and no variable is coerced.
    if (reader.tooLarge()) {
      result.tooLarge = true;
      Error error{std::string(kRequestTooLargeMessage)};
      error.path = Path{std::string(kVariablePathRoot), reader.member()};
      result.coerced.errors.push_back(std::move(error));
      return result;
    }
    if (reader.notAnObject()) {
      result.unreadable = "must be a JSON object";
      return result;
    }
    // A short used count with no error means a complete value ended before the text did.
    if (ec || used != text.size()) {
      result.unreadable = "could not be decoded: invalid JSON at offset " + std::to_string(used) + ": " +
                          (ec ? ec.message() : std::string("unexpected data after the value"));
      return result;
    }
  }
  // The handler lives inside the parser, so its map is read from there after parsing.
  auto& read = parser.handler().read();
  result.heldValues = parser.handler().held();
  coerceDeclared(schema, operation, result.coerced, [&](const std::string& name) -> std::optional<Value> {
    const auto found = read.find(name);
    if (found == read.end()) return std::nullopt;
    // The value is moved out of the map, leaving a moved-from entry behind.
    return std::move(found->second);
  });
  return result;
}

}  // namespace graphql
