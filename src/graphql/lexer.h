#pragma once
// Tokens of the GraphQL language. Ignored tokens (white space, line terminators, commas,
// comments, a byte order mark) never come out of the lexer.
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphql/ast.h"
#include "graphql/errors.h"

namespace graphql {

enum class TokenKind : std::uint8_t {
  End,
  Punctuator,  // ! $ & ( ) ... : = @ [ ] { | }
  Name,
  Int,
  Float,
  String,       // "..." with escapes resolved
  BlockString,  // """...""" with indentation removed
  Error         // a malformed token (TokenList::error)
};

// A token refers to its text rather than holding a copy: punctuators, names and numbers to the
// source as written, a string to its decoded value, which is the source's text when the string
// needed no decoding, else the lexer's.
struct Token {
  std::string_view value;  // punctuator, name, number as written, decoded string
  Position position;
  // For the parser's own use: on "{", how many selections follow it, as far as a look at the
  // tokens tells, so that their list is made to size.
  std::uint32_t selections = 0;
  TokenKind kind = TokenKind::End;

  // A punctuator by its first character ('.' for "...", the only one of three).
  bool is(char punctuator) const { return kind == TokenKind::Punctuator && value.front() == punctuator; }
  bool isName(std::string_view name) const { return kind == TokenKind::Name && value == name; }
  // How an error message names the token: "Name \"query\"", "\"{\"", "<EOF>".
  std::string describe() const;
};

class Lexer {
 public:
  explicit Lexer(std::string_view source, std::size_t maxTokens);
  // Reads the next token into `token`; throws SyntaxError on a malformed one. A decoded
  // string's value stays with the lexer (takeDecoded).
  void next(Token& token);
  std::forward_list<std::string> takeDecoded() { return std::move(decoded_); }

 private:
  void skipIgnored();
  void skipComment();
  // Past a line terminator that ends at `after`.
  void newLine(const char* after) {
    cursor_ = after;
    lineStart_ = after;
    lineContinuations_ = 0;
    ++line_;
  }
  // Past the multi-byte character of `length` bytes at the cursor: one column.
  void passMultiByte(std::size_t length) {
    cursor_ += length;
    lineContinuations_ += static_cast<std::uint32_t>(length - 1);
  }
  std::size_t left() const { return static_cast<std::size_t>(end_ - cursor_); }
  char peek(std::size_t ahead = 0) const { return ahead < left() ? cursor_[ahead] : '\0'; }
  [[noreturn]] void fail(const std::string& message, Position at) const;
  [[noreturn]] void fail(const std::string& message) const;
  void readNumber(Token& token);
  void readString(Token& token);
  void readBlockString(Token& token);
  // Appends the character of the escape that starts at the cursor (just after the backslash).
  void decodeEscape(std::string& out, Position escapeAt);
  std::uint32_t readHexEscape(Position at);
  // The length of the valid UTF-8 sequence at the cursor; fails when there is none.
  std::size_t multiByteLength() const;
  // Columns count characters: the continuation bytes of UTF-8 passed on this line are taken off.
  Position here() const {
    return {line_, static_cast<std::uint32_t>(cursor_ - lineStart_) + 1 - lineContinuations_};
  }

  std::string_view source_;
  const char* cursor_;
  const char* end_;
  const char* lineStart_;
  std::uint32_t line_ = 1;
  std::uint32_t lineContinuations_ = 0;  // UTF-8 continuation bytes between lineStart_ and cursor_
  std::size_t tokens_ = 0;
  std::size_t maxTokens_;
  std::forward_list<std::string> decoded_;  // the values of strings that needed decoding
};

// Every token of a source, read ahead so that the parser can look ahead.
struct TokenList {
  // Ends with the End token, or with an Error token where the source has a malformed token.
  std::vector<Token> tokens;
  // What the Error token stands for. The parser raises it only when it gets there, so that of
  // two faults the first in the document is the one reported.
  std::optional<SyntaxError> error;
  std::forward_list<std::string> decoded;  // the values that tokens refer to
};

TokenList tokenize(std::string_view source, std::size_t maxTokens);

// The common indentation of a block string removed, blank first and last lines dropped.
std::string blockStringValue(std::string_view raw);

}  // namespace graphql
