/*
 * Parses GraphQL documents by recursive descent over a token list read in full before parsing
 * starts. The Parser constructor tokenizes, then countSelections stores on each "{" a hint of how
 * many selections follow. token_ and at_ track the current token; advance moves them and raises a
 * stored lexer error only when it reaches it. executableDocument, schemaDocument and constValue
 * are the entry points used by parseQuery, parseSchema and parseValue, each on a new Parser.
 * DepthGuard bounds recursion, and type system definitions met in an executable document are
 * parsed and kept only as ForeignDefinition.
 */
#include "graphql/parser.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graphql/lexer.h"

namespace graphql {

namespace {

// The names a directive definition may list after "on". directiveDefinition rejects any other
// name, compared exactly, so case matters.
constexpr std::string_view kDirectiveLocations[] = {
    "QUERY", "MUTATION", "SUBSCRIPTION", "FIELD", "FRAGMENT_DEFINITION", "FRAGMENT_SPREAD",
    "INLINE_FRAGMENT", "VARIABLE_DEFINITION", "SCHEMA", "SCALAR", "OBJECT", "FIELD_DEFINITION",
    "ARGUMENT_DEFINITION", "INTERFACE", "UNION", "ENUM", "ENUM_VALUE", "INPUT_OBJECT",
    "INPUT_FIELD_DEFINITION"};

// Keywords that start a type system definition; in an executable document they send the definition
// to foreignDefinition.
constexpr std::string_view kTypeSystemKeywords[] = {"schema", "scalar", "type",  "interface", "union",
                                                    "enum",   "input",  "directive", "extend"};

bool isTypeSystemKeyword(const Token& token) {
  if (token.kind != TokenKind::Name) return false;
  for (auto keyword : kTypeSystemKeywords)
    if (token.value == keyword) return true;
  return false;
}

// Counts, for every "{" of a selection set, the selections that follow it at its level: each
// "..." and each name that starts a field (not an alias's field name, a directive's name, a
// spread fragment's name or a type condition). Only a hint for the size of the list: where the
// tokens do not form a document, the parser reports what is wrong, whatever the count.
void countSelections(std::vector<Token>& tokens) {
  // After records what came before at this level, to tell whether the next name starts a field.
  // After ':' a name is an aliased field's name or a value, after '@' a directive's name, after
  // "..." a fragment's name or "on", and after "... on" a type condition.
  enum class After : std::uint8_t { Other, Colon, At, Spread, SpreadOn };
  struct Level {
    Token* open;  // nullptr at the top
    bool selections;
    After after = After::Other;
  };
  // A stack of open brackets. A "{" inherits whether its parent counts selections, while "(" and
  // "[" never count, so input objects in arguments and defaults are skipped. The top level has no
  // "{" to count into.
  std::vector<Level> levels{{nullptr, true}};
  for (Token& token : tokens) {
    Level& level = levels.back();
    if (token.kind == TokenKind::Name) {
      // Worked case, "{ a: b c @d ...F ... on T { e } }": the outer "{" gets a, c and both "..."
      // for a count of 4. b, d, F, on and T are skipped by After, and e counts for the inner "{".
      if (level.selections && level.after == After::Other && level.open) ++level.open->selections;
      level.after = level.after == After::Spread && token.value == "on" ? After::SpreadOn : After::Other;
      continue;
    }
    if (token.kind != TokenKind::Punctuator) {
      level.after = After::Other;
      continue;
    }
    switch (token.value.front()) {
      case '.':
        if (level.selections && level.open) ++level.open->selections;
        level.after = After::Spread;
        break;
      case ':':
        level.after = After::Colon;
        break;
      case '@':
        level.after = After::At;
        break;
      case '{':  // inside arguments and variable definitions a brace opens an input object
        level.after = After::Other;
        levels.push_back({&token, level.selections});
        break;
      case '(':
      case '[':
        level.after = After::Other;
        levels.push_back({&token, false});
        break;
      case '}':
      case ')':
      case ']':
        // A surplus closer is ignored, as the top level is never popped. The level that is now
        // current resets its After, so a name after "}" can start a field.
        if (levels.size() > 1) levels.pop_back();
        levels.back().after = After::Other;
        break;
      default:
        level.after = After::Other;
    }
  }
}

class Parser {
 public:
  // tokenize always yields at least one token, so front() exists. The first token is checked here
  // because advance, which raises a stored error, is never called to reach it.
  Parser(std::string_view source, const ParseLimits& limits)
      : tokens_(tokenize(source, limits.maxTokens)), limits_(limits) {
    countSelections(tokens_.tokens);
    token_ = &tokens_.tokens.front();
    if (token_->kind == TokenKind::Error) throw *tokens_.error;
  }

  Document executableDocument() {
    Document document;
    // An empty executable document fails with "Unexpected <EOF>", unlike an empty schema document,
    // which parses.
    if (token_->kind == TokenKind::End) unexpected();
    while (token_->kind != TokenKind::End) {
      // A bare "{" is a shorthand query. A leading string can only be a description, so it goes
      // with the type system definitions.
      if (token_->is('{') || token_->isName("query") || token_->isName("mutation") || token_->isName("subscription")) {
        document.operations.push_back(operationDefinition());
      } else if (token_->isName("fragment")) {
        document.fragments.push_back(fragmentDefinition());
      } else if (isTypeSystemKeyword(*token_) || isDescription()) {
        document.foreignDefinitions.push_back(foreignDefinition());
      } else {
        unexpected();
      }
    }
    document.indexFragments();
    return document;
  }

  SchemaDocument schemaDocument() {
    SchemaDocument document;
    while (token_->kind != TokenKind::End) typeSystemDefinition(document);
    return document;
  }

  // The whole source must be one constant value: variables are refused, and any token after the
  // value fails in expectEnd.
  Value constValue() {
    Value value = parseValue(true);
    expectEnd();
    return value;
  }

 private:
  // --- tokens -------------------------------------------------------------------------------

  // On to the next token; a malformed one fails here, as the parser reaches it.
  void advance() {
    // Once at the last token the index stays put, so further advances at End are harmless.
    if (at_ + 1 == tokens_.tokens.size()) return;  // stays at the end
    token_ = &tokens_.tokens[++at_];
    if (token_->kind == TokenKind::Error) throw *tokens_.error;
  }

  // Clamped to the last token, so looking past the end gives End.
  const Token& lookAhead() const { return tokens_.tokens[std::min(at_ + 1, tokens_.tokens.size() - 1)]; }

  // The current token's value, then on to the next token.
  std::string take() {
    std::string value(token_->value);
    advance();
    return value;
  }

  [[noreturn]] void unexpected() {
    if (token_->kind == TokenKind::End) throw SyntaxError("Unexpected <EOF>", token_->position);
    throw SyntaxError("Unexpected " + token_->describe(), token_->position);
  }

  void expect(char punctuator) {
    if (!token_->is(punctuator))
      throw SyntaxError("Expected \"" + std::string(1, punctuator) + "\", found " + token_->describe(), token_->position);
    advance();
  }

  // '.' stands for "...".
  bool skip(char punctuator) {
    if (!token_->is(punctuator)) return false;
    advance();
    return true;
  }

  void expectKeyword(std::string_view keyword) {
    if (!token_->isName(keyword))
      throw SyntaxError("Expected \"" + std::string(keyword) + "\", found " + token_->describe(), token_->position);
    advance();
  }

  std::string name() {
    expectName();
    return take();
  }

  // The same into a member: the text is copied once, straight into place.
  void name(std::string& into) {
    expectName();
    into.assign(token_->value);
    advance();
  }

  void expectName() const {
    if (token_->kind != TokenKind::Name)
      throw SyntaxError("Expected Name, found " + token_->describe(), token_->position);
  }

  void expectEnd() {
    if (token_->kind != TokenKind::End) unexpected();
  }

  // open item+ close, as in "(a: 1, b: 2)" and "{ a b }".
  template <class ParseItem>
  auto delimited(char open, char close, ParseItem parseItem) {
    std::vector<decltype(parseItem())> items;
    expect(open);
    // At least one item is required: "()" fails in parseItem on the closer. Commas need no
    // handling, since the lexer drops them.
    do {
      items.push_back(parseItem());
    } while (!skip(close));
    return items;
  }

  bool isDescription() const { return token_->kind == TokenKind::String || token_->kind == TokenKind::BlockString; }

  // Gives an empty string when no description is there.
  std::string description() { return isDescription() ? take() : std::string(); }

  // Bounds recursion: selection sets, values and type references all pass through here.
  struct DepthGuard {
    Parser& parser;
    // Each nested selection set, value and type reference adds one level. "[[Int]]" needs three,
    // so with maxDepth 2 its innermost name fails. The destructor gives the level back when the
    // guarded call ends.
    explicit DepthGuard(Parser& p) : parser(p) {
      if (++parser.depth_ > parser.limits_.maxDepth)
        throw SyntaxError("Document is nested too deeply (more than " + std::to_string(parser.limits_.maxDepth) +
                              " levels)",
                          parser.token_->position);
    }
    ~DepthGuard() { --parser.depth_; }
  };

  // --- executable definitions ----------------------------------------------------------------

  OperationDefinition operationDefinition() {
    OperationDefinition operation;
    operation.position = token_->position;
    // A bare selection set is an anonymous operation without variables or directives; its
    // operation type is left at its default.
    if (token_->is('{')) {
      operation.selectionSet = selectionSet();
      return operation;
    }
    // Only the three keywords reach here, so anything that is not mutation or subscription is a
    // query.
    operation.operation = token_->value == "mutation"       ? OperationType::Mutation
                          : token_->value == "subscription" ? OperationType::Subscription
                                                           : OperationType::Query;
    advance();
    // The name is optional: "query { a }" has none.
    if (token_->kind == TokenKind::Name) operation.name = take();
    if (token_->is('(')) operation.variableDefinitions = variableDefinitions();
    directives(operation.directives, false);
    operation.selectionSet = selectionSet();
    return operation;
  }

  std::vector<VariableDefinition> variableDefinitions() {
    return delimited('(', ')', [&] {
      VariableDefinition definition;
      definition.position = token_->position;
      expect('$');
      name(definition.name);
      expect(':');
      definition.type = typeRef();
      // Default values and directive arguments here are constant, so "$x: Int = $y" fails.
      if (skip('=')) definition.defaultValue = parseValue(true);
      directives(definition.directives, true);
      return definition;
    });
  }

  FragmentDefinition fragmentDefinition() {
    FragmentDefinition fragment;
    fragment.position = token_->position;
    expectKeyword("fragment");
    // A fragment may not be named "on"; the error points at that name.
    if (token_->isName("on")) unexpected();
    name(fragment.name);
    expectKeyword("on");
    fragment.typeConditionPosition = token_->position;
    name(fragment.typeCondition);
    directives(fragment.directives, false);
    fragment.selectionSet = selectionSet();
    return fragment;
  }

  // Selections are made in place, in a list made to the size the look ahead found, so that none
  // is moved while the list grows.
  SelectionSet selectionSet() {
    DepthGuard guard(*this);
    SelectionSet selections;
    // The reserve uses the count countSelections left on this "{"; if the token is not "{", expect
    // fails next anyway.
    selections.reserve(token_->is('{') ? token_->selections : 0);
    expect('{');
    do {
      // Filled in place: selection writes through the reference, and nothing is added to this
      // vector until it returns.
      selection(selections.emplace_back());
    } while (!skip('}'));
    return selections;
  }

  void selection(Selection& selection) {
    selection.position = token_->position;
    // After "...", a name other than "on" makes a fragment spread. "on", "@" or "{" makes an
    // inline fragment, whose type condition is optional, as in "... @include(if: $x) { a }".
    if (skip('.')) {
      if (token_->kind == TokenKind::Name && !token_->isName("on")) {
        selection.kind = SelectionKind::FragmentSpread;
        name(selection.name);
        directives(selection.directives, false);
        return;
      }
      selection.kind = SelectionKind::InlineFragment;
      if (token_->isName("on")) {
        advance();
        selection.typeConditionPosition = token_->position;
        name(selection.typeCondition);
      }
      directives(selection.directives, false);
      selection.selectionSet = selectionSet();
      return;
    }
    selection.kind = SelectionKind::Field;
    name(selection.name);
    // In "a: b" the first name read is the alias: it moves to alias and the field name is read
    // again.
    if (skip(':')) {
      selection.alias = std::move(selection.name);
      name(selection.name);
    }
    if (token_->is('(')) selection.arguments = arguments(false);
    directives(selection.directives, false);
    if (token_->is('{')) selection.selectionSet = selectionSet();
  }

  std::vector<Argument> arguments(bool isConst) {
    return delimited('(', ')', [&] {
      Argument argument;
      argument.position = token_->position;
      name(argument.name);
      expect(':');
      argument.value = parseValue(isConst);
      return argument;
    });
  }

  // Adds the directives that follow, if any, to `into`.
  void directives(std::vector<Directive>& into, bool isConst) {
    // Takes any number of directives, each filled in place; with none, `into` is left unchanged.
    while (token_->is('@')) {
      Directive& directive = into.emplace_back();
      directive.position = token_->position;
      advance();
      name(directive.name);
      if (token_->is('(')) directive.arguments = arguments(isConst);
    }
  }

  // --- values and types ----------------------------------------------------------------------

  Value parseValue(bool isConst) {
    // Each call passes DepthGuard, also for an item inside a list or object, so "[[1]]" takes
    // three levels.
    DepthGuard guard(*this);
    Value value;
    value.position = token_->position;
    switch (token_->kind) {
      case TokenKind::Int:
        value.kind = ValueKind::Int;
        value.text = take();
        return value;
      case TokenKind::Float:
        value.kind = ValueKind::Float;
        value.text = take();
        return value;
      case TokenKind::String:
      case TokenKind::BlockString:
        value.kind = ValueKind::String;
        value.text = take();
        return value;
      case TokenKind::Name: {
        std::string word = take();
        // true, false and null are names to the lexer and only become their own kinds here; any
        // other name is an enum value.
        if (word == "true" || word == "false") return Value::ofBoolean(word == "true", value.position);
        if (word == "null") return Value::ofNull(value.position);
        value.kind = ValueKind::Enum;
        value.text = std::move(word);
        return value;
      }
      case TokenKind::Punctuator:
        // In a constant context "$" is not a variable; it falls through to unexpected, giving
        // Unexpected "$".
        if (token_->is('$') && !isConst) {
          advance();
          value.kind = ValueKind::Variable;
          name(value.text);
          return value;
        }
        // Unlike delimited, lists and objects may be empty, so "[]" and "{}" are valid values.
        // Running out of tokens inside one fails when parseValue meets End.
        if (skip('[')) {
          value.kind = ValueKind::List;
          while (!skip(']')) value.list.push_back(parseValue(isConst));
          return value;
        }
        if (skip('{')) {
          value.kind = ValueKind::Object;
          while (!skip('}')) {
            ObjectField member;
            member.position = token_->position;
            name(member.name);
            expect(':');
            member.value = parseValue(isConst);
            // Field names are not checked for repeats; every field is kept in the order read.
            value.fields.push_back(std::move(member));
          }
          return value;
        }
        // unexpected never returns, so no case falls into the next.
        unexpected();
      case TokenKind::End:
      case TokenKind::Error:
        unexpected();
    }
    unexpected();
  }

  // Builds wrappers from the inside out: "[Int!]!" becomes nonNull(listOf(nonNull(named Int))),
  // and every wrapper gets the position where this reference starts.
  TypeRef typeRef() {
    DepthGuard guard(*this);
    const Position at = token_->position;
    TypeRef type;
    if (skip('[')) {
      TypeRef item = typeRef();
      expect(']');
      type = TypeRef::listOf(std::move(item), at);
    } else {
      type = TypeRef::named(name(), at);
    }
    if (skip('!')) type = TypeRef::nonNull(std::move(type), at);
    return type;
  }

  // --- type system definitions ---------------------------------------------------------------

  ForeignDefinition foreignDefinition() {
    // The definition is parsed in full into a scratch document so its syntax is checked, then only
    // its kind and name are kept. For an extension the kind is "extend" itself.
    ForeignDefinition foreign;
    foreign.position = token_->position;
    SchemaDocument scratch;
    // The keyword after an optional description tells the kind.
    foreign.kind = isDescription() ? lookAhead().value : token_->value;
    typeSystemDefinition(scratch);
    // typeSystemDefinition adds exactly one definition, so at most one of these sets the name, and
    // a schema definition leaves it unset.
    if (!scratch.types.empty()) foreign.name = scratch.types.back().name;
    if (!scratch.directives.empty()) foreign.name = scratch.directives.back().name;
    return foreign;
  }

  void typeSystemDefinition(SchemaDocument& document) {
    // The position is where the definition starts, description included.
    const Position at = token_->position;
    std::string text = description();
    if (token_->kind != TokenKind::Name) unexpected();
    if (token_->value == "extend") {
      // An extension may not have a description.
      if (!text.empty()) unexpected();
      advance();
      extension(document, at);
      return;
    }
    const std::string_view keyword = token_->value;
    if (keyword == "schema") {
      SchemaDefinition schema = schemaDefinition(false);
      schema.description = std::move(text);
      schema.position = at;
      document.schemas.push_back(std::move(schema));
    } else if (keyword == "directive") {
      DirectiveDefinition directive = directiveDefinition();
      directive.description = std::move(text);
      directive.position = at;
      document.directives.push_back(std::move(directive));
    } else {
      // Any other name goes to typeDefinition, which rejects a name that is not a type keyword.
      TypeDefinition type = typeDefinition(false);
      type.description = std::move(text);
      type.position = at;
      document.types.push_back(std::move(type));
    }
  }

  void extension(SchemaDocument& document, Position at) {
    if (token_->isName("schema")) {
      SchemaDefinition schema = schemaDefinition(true);
      schema.position = at;
      document.schemas.push_back(std::move(schema));
      return;
    }
    TypeDefinition type = typeDefinition(true);
    type.position = at;
    document.types.push_back(std::move(type));
  }

  SchemaDefinition schemaDefinition(bool isExtension) {
    SchemaDefinition schema;
    schema.extension = isExtension;
    expectKeyword("schema");
    directives(schema.directives, true);
    // An extension may consist of directives alone. A definition needs a body with at least one
    // root operation.
    if (isExtension && !token_->is('{')) return schema;
    expect('{');
    do {
      SchemaDefinition::RootOperation root;
      root.position = token_->position;
      const std::string operation = name();
      if (operation == "query")
        root.operation = OperationType::Query;
      else if (operation == "mutation")
        root.operation = OperationType::Mutation;
      else if (operation == "subscription")
        root.operation = OperationType::Subscription;
      else
        throw SyntaxError("Unexpected Name \"" + operation + "\"", root.position);
      expect(':');
      name(root.type);
      schema.rootOperations.push_back(std::move(root));
    } while (!skip('}'));
    return schema;
  }

  DirectiveDefinition directiveDefinition() {
    DirectiveDefinition directive;
    expectKeyword("directive");
    expect('@');
    name(directive.name);
    // The order is fixed: arguments, then "repeatable", then "on".
    if (token_->is('(')) directive.arguments = inputValueDefinitions('(', ')');
    if (token_->isName("repeatable")) {
      advance();
      directive.repeatable = true;
    }
    expectKeyword("on");
    // A leading "|" before the first location is allowed, as in "on | FIELD | QUERY".
    skip('|');
    do {
      const Position at = token_->position;
      std::string location = name();
      bool known = false;
      // The name is checked against every known location, so "field" in lower case is rejected.
      for (auto candidate : kDirectiveLocations) known = known || candidate == location;
      if (!known) throw SyntaxError("Unexpected Name \"" + location + "\"", at);
      directive.locations.push_back(std::move(location));
    } while (skip('|'));
    return directive;
  }

  TypeDefinition typeDefinition(bool isExtension) {
    TypeDefinition type;
    type.extension = isExtension;
    const Token& keyword = *token_;
    if (keyword.kind != TokenKind::Name) unexpected();
    if (keyword.value == "scalar")
      type.kind = TypeKind::Scalar;
    else if (keyword.value == "type")
      type.kind = TypeKind::Object;
    else if (keyword.value == "interface")
      type.kind = TypeKind::Interface;
    else if (keyword.value == "union")
      type.kind = TypeKind::Union;
    else if (keyword.value == "enum")
      type.kind = TypeKind::Enum;
    else if (keyword.value == "input")
      type.kind = TypeKind::InputObject;
    else
      unexpected();
    advance();
    name(type.name);
    switch (type.kind) {
      case TypeKind::Scalar:
        directives(type.directives, true);
        break;
      case TypeKind::Object:
      case TypeKind::Interface:
        // Interfaces are names joined by "&", with an optional leading "&".
        if (token_->isName("implements")) {
          advance();
          skip('&');
          do {
            type.interfaces.push_back(name());
          } while (skip('&'));
        }
        directives(type.directives, true);
        // A body is optional for objects, interfaces, enums and input objects, so "type Query" and
        // extensions with directives alone both parse.
        if (token_->is('{')) type.fields = fieldDefinitions();
        break;
      case TypeKind::Union:
        directives(type.directives, true);
        // Members follow "=", with an optional leading "|"; a union without "=" has none.
        if (skip('=')) {
          skip('|');
          do {
            type.unionMembers.push_back(name());
          } while (skip('|'));
        }
        break;
      case TypeKind::Enum:
        directives(type.directives, true);
        if (token_->is('{')) type.enumValues = enumValueDefinitions();
        break;
      case TypeKind::InputObject:
        directives(type.directives, true);
        // Input fields use the argument grammar with braces instead of parentheses.
        if (token_->is('{')) type.inputFields = inputValueDefinitions('{', '}');
        break;
    }
    return type;
  }

  std::vector<FieldDefinition> fieldDefinitions() {
    return delimited('{', '}', [&] {
      FieldDefinition field;
      field.position = token_->position;
      field.description = description();
      name(field.name);
      // Arguments come before the ":" and the field's type.
      if (token_->is('(')) field.arguments = inputValueDefinitions('(', ')');
      expect(':');
      field.type = typeRef();
      directives(field.directives, true);
      return field;
    });
  }

  std::vector<InputValueDefinition> inputValueDefinitions(char open, char close) {
    return delimited(open, close, [&] {
      InputValueDefinition value;
      value.position = token_->position;
      value.description = description();
      name(value.name);
      expect(':');
      value.type = typeRef();
      // Defaults here must be constant.
      if (skip('=')) value.defaultValue = parseValue(true);
      directives(value.directives, true);
      return value;
    });
  }

  std::vector<EnumValueDefinition> enumValueDefinitions() {
    return delimited('{', '}', [&] {
      EnumValueDefinition value;
      value.position = token_->position;
      value.description = description();
      // true, false and null cannot name an enum value, since a value spelled that way is read as
      // a boolean or null.
      if (token_->isName("true") || token_->isName("false") || token_->isName("null")) unexpected();
      name(value.name);
      directives(value.directives, true);
      return value;
    });
  }

  // tokens_ is declared first so it is built before the other members; token_ always points at
  // tokens_.tokens[at_].
  TokenList tokens_;
  std::size_t at_ = 0;
  ParseLimits limits_;
  const Token* token_;
  std::size_t depth_ = 0;
};

}  // namespace

// The Parser lives only for this call; the text that take and name fill in is copied, so it does
// not depend on the parser's token list.
Document parseQuery(std::string_view source, const ParseLimits& limits) {
  return Parser(source, limits).executableDocument();
}

SchemaDocument parseSchema(std::string_view source, const ParseLimits& limits) {
  return Parser(source, limits).schemaDocument();
}

Value parseValue(std::string_view source, const ParseLimits& limits) {
  return Parser(source, limits).constValue();
}

}  // namespace graphql
