#pragma once
// Lexer and parser of the GraphQL language (October 2021 edition). Both throw SyntaxError
// (errors.h) with the line and column of the offending token.
#include <cstddef>
#include <string_view>

#include "graphql/ast.h"
#include "graphql/errors.h"

namespace graphql {

struct ParseLimits {
  // Nesting of selection sets, list/object values and list types together. Deeper input is a
  // syntax error, so a hostile document cannot exhaust the stack.
  std::size_t maxDepth = 128;
  // Tokens in one document; bounds the work one request can cause.
  std::size_t maxTokens = 1'000'000;
};

// An executable document: operations (also the "{...}" shorthand) and fragments. Type-system
// definitions are parsed and kept as Document::foreignDefinitions for validation to refuse.
Document parseQuery(std::string_view source, const ParseLimits& limits = {});

// A schema document: type, directive and schema definitions and their extensions. An
// operation or fragment in it is a syntax error.
SchemaDocument parseSchema(std::string_view source, const ParseLimits& limits = {});

// A single value literal (no variables), e.g. a default value given as text.
Value parseValue(std::string_view source, const ParseLimits& limits = {});

}  // namespace graphql
