#pragma once
// Tokens of the GraphQL language. Ignored tokens (white space, line terminators, commas,
// comments, a byte order mark) never come out of the lexer.
#include <cstddef>
#include <string>
#include <string_view>

#include "graphql/ast.h"

namespace graphql {

enum class TokenKind {
  End,
  Punctuator,  // ! $ & ( ) ... : = @ [ ] { | }
  Name,
  Int,
  Float,
  String,      // "..." with escapes resolved
  BlockString  // """...""" with indentation removed
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string value;  // punctuator, name, number as written, decoded string
  Position position;

  bool is(std::string_view punctuator) const {
    return kind == TokenKind::Punctuator && value == punctuator;
  }
  bool isName(std::string_view name) const { return kind == TokenKind::Name && value == name; }
  // How an error message names the token: "Name \"query\"", "\"{\"", "<EOF>".
  std::string describe() const;
};

class Lexer {
 public:
  explicit Lexer(std::string_view source, std::size_t maxTokens);
  // The next token; throws SyntaxError on a malformed one.
  Token next();

 private:
  void skipIgnored();
  char peek(std::size_t ahead = 0) const;
  void advance(std::size_t count = 1);
  [[noreturn]] void fail(const std::string& message, Position at) const;
  [[noreturn]] void fail(const std::string& message) const;
  Token readNumber();
  Token readName();
  Token readString();
  Token readBlockString();
  unsigned readHexEscape(Position at);
  Position here() const { return {line_, column_}; }

  std::string_view source_;
  std::size_t offset_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
  std::size_t tokens_ = 0;
  std::size_t maxTokens_;
};

// The common indentation of a block string removed, blank first and last lines dropped.
std::string blockStringValue(std::string_view raw);

}  // namespace graphql
