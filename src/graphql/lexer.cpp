#include "graphql/lexer.h"

#include <cstdint>
#include <vector>

#include "graphql/errors.h"
#include "graphql/json_writer.h"
#include "support/text.h"

namespace graphql {

namespace {

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameContinue(char c) { return isNameStart(c) || isDigit(c); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isLeadingSurrogate(std::uint32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool isTrailingSurrogate(std::uint32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// A character that may not appear in a document: control characters other than TAB, LF, CR.
bool isForbiddenControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

std::string printable(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte >= 0x7F) {
    static constexpr char hex[] = "0123456789ABCDEF";
    return std::string("U+00") + hex[byte >> 4] + hex[byte & 0xF];
  }
  return std::string("\"") + c + "\"";
}

}  // namespace

std::string Token::describe() const {
  switch (kind) {
    case TokenKind::End:
      return "<EOF>";
    case TokenKind::Punctuator:
      return "\"" + value + "\"";
    case TokenKind::Name:
      return "Name \"" + value + "\"";
    case TokenKind::Int:
      return "Int \"" + value + "\"";
    case TokenKind::Float:
      return "Float \"" + value + "\"";
    case TokenKind::String:
    case TokenKind::BlockString:
      return "String " + jsonString(value.size() > 40 ? value.substr(0, 40) + "..." : value);
  }
  return "<EOF>";
}

Lexer::Lexer(std::string_view source, std::size_t maxTokens) : source_(source), maxTokens_(maxTokens) {
  if (source_.substr(0, 3) == "\xEF\xBB\xBF") offset_ = 3;  // byte order mark
}

char Lexer::peek(std::size_t ahead) const {
  return offset_ + ahead < source_.size() ? source_[offset_ + ahead] : '\0';
}

void Lexer::advance(std::size_t count) {
  for (std::size_t i = 0; i < count && offset_ < source_.size(); ++i) {
    const char c = source_[offset_++];
    if (c == '\n' || (c == '\r' && peek() != '\n')) {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column_;  // columns count characters, not the continuation bytes of UTF-8
    }
  }
}

void Lexer::fail(const std::string& message, Position at) const { throw SyntaxError(message, at); }
void Lexer::fail(const std::string& message) const { throw SyntaxError(message, here()); }

void Lexer::skipIgnored() {
  while (offset_ < source_.size()) {
    const char c = peek();
    if (c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r') {
      advance();
    } else if (c == '#') {
      while (offset_ < source_.size() && peek() != '\n' && peek() != '\r') advance();
    } else if (source_.substr(offset_, 3) == "\xEF\xBB\xBF") {
      advance(3);
    } else {
      return;
    }
  }
}

Token Lexer::next() {
  skipIgnored();
  Token token;
  token.position = here();
  if (offset_ >= source_.size()) return token;
  if (++tokens_ > maxTokens_) fail("Document has too many tokens");
  const char c = peek();
  if (c == '.') {
    if (peek(1) == '.' && peek(2) == '.') {
      advance(3);
      token.kind = TokenKind::Punctuator;
      token.value = "...";
      return token;
    }
    fail("Unexpected \".\"; did you mean \"...\"?");
  }
  static constexpr std::string_view punctuators = "!$&():=@[]{}|";
  if (punctuators.find(c) != std::string_view::npos) {
    advance();
    token.kind = TokenKind::Punctuator;
    token.value = std::string(1, c);
    return token;
  }
  if (isNameStart(c)) return readName();
  if (c == '-' || isDigit(c)) return readNumber();
  if (c == '"') return peek(1) == '"' && peek(2) == '"' ? readBlockString() : readString();
  fail("Unexpected character " + printable(c));
}

Token Lexer::readName() {
  Token token;
  token.kind = TokenKind::Name;
  token.position = here();
  const std::size_t start = offset_;
  while (isNameContinue(peek()) && offset_ < source_.size()) advance();
  token.value = std::string(source_.substr(start, offset_ - start));
  return token;
}

Token Lexer::readNumber() {
  Token token;
  token.kind = TokenKind::Int;
  token.position = here();
  const std::size_t start = offset_;
  const auto digits = [&] {
    if (!isDigit(peek())) fail("Invalid number, expected digit but got " + (offset_ < source_.size() ? printable(peek()) : std::string("<EOF>")));
    while (isDigit(peek())) advance();
  };
  if (peek() == '-') advance();
  if (peek() == '0') {
    advance();
    if (isDigit(peek())) fail("Invalid number, unexpected digit after 0: " + printable(peek()));
  } else {
    digits();
  }
  if (peek() == '.') {
    token.kind = TokenKind::Float;
    advance();
    digits();
  }
  if (peek() == 'e' || peek() == 'E') {
    token.kind = TokenKind::Float;
    advance();
    if (peek() == '+' || peek() == '-') advance();
    digits();
  }
  if (peek() == '.' || isNameStart(peek()))
    fail("Invalid number, expected digit but got " + printable(peek()));
  token.value = std::string(source_.substr(start, offset_ - start));
  return token;
}

unsigned Lexer::readHexEscape(Position at) {
  // After "\u": either four hex digits or "{" hex digits "}".
  std::uint32_t code = 0;
  if (peek() == '{') {
    advance();
    std::size_t count = 0;
    while (peek() != '}') {
      const int digit = hexDigit(peek());
      if (digit < 0 || ++count > 6) fail("Invalid Unicode escape sequence", at);
      code = code * 16 + static_cast<std::uint32_t>(digit);
      advance();
    }
    advance();
    if (count == 0 || code > 0x10FFFF || isLeadingSurrogate(code) || isTrailingSurrogate(code))
      fail("Invalid Unicode escape sequence", at);
    return code;
  }
  for (int i = 0; i < 4; ++i) {
    const int digit = hexDigit(peek());
    if (digit < 0) fail("Invalid Unicode escape sequence", at);
    code = code * 16 + static_cast<std::uint32_t>(digit);
    advance();
  }
  return code;
}

Token Lexer::readString() {
  Token token;
  token.kind = TokenKind::String;
  token.position = here();
  advance();  // opening quote
  std::string& out = token.value;
  while (true) {
    if (offset_ >= source_.size()) fail("Unterminated string", token.position);
    const char c = peek();
    if (c == '"') {
      advance();
      return token;
    }
    if (c == '\n' || c == '\r') fail("Unterminated string", token.position);
    if (isForbiddenControl(static_cast<unsigned char>(c))) fail("Invalid character within String: " + printable(c));
    if (c != '\\') {
      const std::size_t length = static_cast<unsigned char>(c) < 0x80 ? 1 : utf8SequenceLength(source_, offset_);
      if (length == 0) fail("Invalid UTF-8 within String");
      out.append(source_.substr(offset_, length));
      advance(length);
      continue;
    }
    const Position escapeAt = here();
    advance();
    const char escaped = peek();
    advance();
    switch (escaped) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t code = readHexEscape(escapeAt);
        if (isLeadingSurrogate(code)) {
          // A surrogate pair written as two fixed-width escapes forms one character.
          if (peek() != '\\' || peek(1) != 'u') fail("Invalid Unicode escape sequence", escapeAt);
          advance(2);
          const std::uint32_t trailing = readHexEscape(escapeAt);
          if (!isTrailingSurrogate(trailing)) fail("Invalid Unicode escape sequence", escapeAt);
          code = 0x10000 + ((code - 0xD800) << 10) + (trailing - 0xDC00);
        } else if (isTrailingSurrogate(code)) {
          fail("Invalid Unicode escape sequence", escapeAt);
        }
        support::text::appendUtf8(out, static_cast<char32_t>(code));
        break;
      }
      default:
        fail("Invalid character escape sequence", escapeAt);
    }
  }
}

Token Lexer::readBlockString() {
  Token token;
  token.kind = TokenKind::BlockString;
  token.position = here();
  advance(3);
  std::string raw;
  while (true) {
    if (offset_ >= source_.size()) fail("Unterminated string", token.position);
    if (peek() == '"' && peek(1) == '"' && peek(2) == '"') {
      advance(3);
      token.value = blockStringValue(raw);
      return token;
    }
    if (peek() == '\\' && peek(1) == '"' && peek(2) == '"' && peek(3) == '"') {
      raw += "\"\"\"";
      advance(4);
      continue;
    }
    const char c = peek();
    if (isForbiddenControl(static_cast<unsigned char>(c))) fail("Invalid character within String: " + printable(c));
    const std::size_t length = static_cast<unsigned char>(c) < 0x80 ? 1 : utf8SequenceLength(source_, offset_);
    if (length == 0) fail("Invalid UTF-8 within String");
    raw.append(source_.substr(offset_, length));
    advance(length);
  }
}

std::string blockStringValue(std::string_view raw) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    if (i == raw.size()) {
      lines.push_back(raw.substr(start));
    } else if (raw[i] == '\n' || raw[i] == '\r') {
      lines.push_back(raw.substr(start, i - start));
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  const auto indentOf = [](std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    return n;
  };
  std::size_t common = std::string_view::npos;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t indent = indentOf(lines[i]);
    if (indent < lines[i].size() && indent < common) common = indent;
  }
  if (common != std::string_view::npos)
    for (std::size_t i = 1; i < lines.size(); ++i)
      lines[i] = lines[i].size() >= common ? lines[i].substr(common) : std::string_view{};
  const auto blank = [&](std::string_view line) { return indentOf(line) == line.size(); };
  std::size_t first = 0, last = lines.size();
  while (first < last && blank(lines[first])) ++first;
  while (last > first && blank(lines[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

}  // namespace graphql
