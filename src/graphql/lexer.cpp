/*
 * Turns a GraphQL source into tokens one at a time. Each token's value views either the source or
 * a decoded copy. Lexer::next skips ignored text, records the position, then picks a reader by the
 * first byte: names and punctuators are read in place, the rest go to readNumber, readString or
 * readBlockString. A cursor walks the source, and the line number, the line's start and the UTF-8
 * continuation bytes passed on that line give the column in characters. tokenize calls next until
 * the End token, turns a thrown SyntaxError into a final Error token, and hands the decoded
 * strings to the list so the views in its tokens stay valid.
 */
#include "graphql/lexer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "graphql/errors.h"
#include "graphql/json_writer.h"
#include "support/text.h"

namespace graphql {

namespace {

// The UTF-8 encoding of U+FEFF. The constructor skips it at the start and skipIgnored skips it
// anywhere between tokens.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What each byte can be, looked up rather than compared: the lexer asks for every byte.
enum ByteClass : std::uint8_t { kNameStart = 1, kDigit = 2, kPunctuator = 4, kPlainInString = 8, kBlank = 16 };

// Built at compile time: each of the 256 entries holds the ByteClass bits of that byte value, so a
// byte may be in several classes (TAB is both kBlank and kPlainInString). Bytes from 0x80 up and
// 0x7F have no bits, so they are never names or plain string bytes and reach the UTF-8 and control
// checks instead.
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[c] |= kNameStart;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= kNameStart;
  classes['_'] |= kNameStart;
  for (int c = '0'; c <= '9'; ++c) classes[c] |= kDigit;
  for (unsigned char c : std::string_view("!$&():=@[]{}|")) classes[c] |= kPunctuator;
  for (unsigned char c : std::string_view(" \t,")) classes[c] |= kBlank;
  // Printable ASCII and TAB stand for themselves inside a string; quote and backslash do not.
  classes['\t'] |= kPlainInString;
  for (int c = 0x20; c < 0x7F; ++c)
    if (c != '"' && c != '\\') classes[c] |= kPlainInString;
  return classes;
}();

// The cast keeps bytes from 0x80 up, which are negative as char, inside the table's range.
bool hasClass(char c, ByteClass wanted) { return kByteClasses[static_cast<unsigned char>(c)] & wanted; }
bool isNameStart(char c) { return hasClass(c, kNameStart); }
bool isDigit(char c) { return hasClass(c, kDigit); }
// One lookup for either bit: after its first byte a name may also hold digits.
bool isNameContinue(char c) { return hasClass(c, static_cast<ByteClass>(kNameStart | kDigit)); }
bool isPunctuator(char c) { return hasClass(c, kPunctuator); }
bool isPlainStringByte(char c) { return hasClass(c, kPlainInString); }
// White space and commas, which only separate tokens.
bool isBlank(char c) { return hasClass(c, kBlank); }
// A UTF-8 continuation byte has the form 10xxxxxx. skipComment counts them so that a later
// position on the same line, such as the End token after a final comment, counts characters.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The value of one hex digit, or -1 for any other byte. This includes the '\0' that peek returns
// past the end, which readHexEscape then takes as a malformed escape.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-16 surrogate ranges. They are not characters on their own, so an escape may name them only
// as a leading-then-trailing pair (decodeEscape).
bool isLeadingSurrogate(std::uint32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool isTrailingSurrogate(std::uint32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// A character that may not appear in a document: control characters other than TAB, LF, CR.
bool isForbiddenControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

// How an error message names a byte: a printable ASCII byte in quotes, anything else as U+00 and
// its two hex digits, so byte 0x07 gives U+0007. A byte from 0x80 up is shown by its own value,
// not as the character it may start.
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
    case TokenKind::Error:
      return "<EOF>";
    case TokenKind::Punctuator:
      return "\"" + std::string(value) + "\"";
    case TokenKind::Name:
      return "Name \"" + std::string(value) + "\"";
    case TokenKind::Int:
      return "Int \"" + std::string(value) + "\"";
    case TokenKind::Float:
      return "Float \"" + std::string(value) + "\"";
    case TokenKind::String:
    case TokenKind::BlockString:
      return "String " + jsonString(value.size() > 40 ? std::string(value.substr(0, 40)) + "..." : std::string(value));
  }
  // Reached only with a kind outside the enumerators, since every case returns.
  return "<EOF>";
}

// maxTokens bounds the tokens next reads, the End token excluded; the source must outlive the
// lexer and the tokens that view it.
Lexer::Lexer(std::string_view source, std::size_t maxTokens)
    : source_(source), cursor_(source.data()), end_(source.data() + source.size()), lineStart_(cursor_),
      maxTokens_(maxTokens) {
  if (source_.starts_with(kByteOrderMark)) {
    cursor_ += kByteOrderMark.size();  // the first column is the one after it
    lineStart_ = cursor_;
  }
}

void Lexer::fail(const std::string& message, Position at) const { throw SyntaxError(message, at); }
void Lexer::fail(const std::string& message) const { throw SyntaxError(message, here()); }

// Used by both string readers, so the message says String for block strings too; the error
// position is the first byte of the broken sequence.
std::size_t Lexer::multiByteLength() const {
  const std::size_t length = utf8SequenceLength(source_, static_cast<std::size_t>(cursor_ - source_.data()));
  if (length == 0) fail("Invalid UTF-8 within String");
  return length;
}

// Loops until a byte that can start a token, or the end. Each line terminator goes through newLine
// so the line count and column base stay right. A comment stops before its terminator, which the
// next pass handles.
void Lexer::skipIgnored() {
  while (cursor_ != end_) {
    if (isBlank(*cursor_)) {  // runs of them indent every line
      // The inner loop passes a whole run of blanks at once rather than one per outer pass.
      while (++cursor_ != end_ && isBlank(*cursor_)) {
      }
      continue;
    }
    switch (*cursor_) {
      case '\n':
        newLine(cursor_ + 1);
        break;
      case '\r':  // CR LF is one line terminator
        newLine(cursor_ + (peek(1) == '\n' ? 2 : 1));
        break;
      case '#':
        skipComment();
        break;
      default:
        // Any byte that is not ignored ends the skip. A byte order mark between tokens is passed
        // as one column, like any three-byte character.
        if (!std::string_view(cursor_, left()).starts_with(kByteOrderMark)) return;
        passMultiByte(kByteOrderMark.size());
    }
  }
}

// To the end of the line; a comment may hold any character.
void Lexer::skipComment() {
  // The comment's bytes are not checked for valid UTF-8; stopping at CR or LF leaves the
  // terminator to skipIgnored.
  while (cursor_ != end_ && *cursor_ != '\n' && *cursor_ != '\r') {
    if (isContinuationByte(*cursor_)) ++lineContinuations_;
    ++cursor_;
  }
}

void Lexer::next(Token& token) {
  skipIgnored();
  token.position = here();
  // At the end only the position is written; the End kind comes from the fresh Token the caller
  // passes, which defaults to End.
  if (cursor_ == end_) return;
  // Only real tokens count: with maxTokens 3 the fourth token fails.
  if (++tokens_ > maxTokens_) fail("Document has too many tokens");
  const char c = *cursor_;
  if (isNameStart(c)) {
    const char* start = cursor_;
    // A name takes the longest run of name bytes, so "query123" is one name.
    while (++cursor_ != end_ && isNameContinue(*cursor_)) {
    }
    token.kind = TokenKind::Name;
    token.value = std::string_view(start, static_cast<std::size_t>(cursor_ - start));
    return;
  }
  if (isPunctuator(c)) {
    token.kind = TokenKind::Punctuator;
    token.value = std::string_view(cursor_++, 1);
    return;
  }
  // A lone "." or ".." is an error, since there is no punctuator of one or two dots.
  if (c == '.') {
    if (peek(1) == '.' && peek(2) == '.') {
      token.kind = TokenKind::Punctuator;
      token.value = std::string_view(cursor_, 3);
      cursor_ += 3;
      return;
    }
    fail("Unexpected \".\"; did you mean \"...\"?");
  }
  // A minus only ever starts a number; readNumber fails on "-" without a digit after it.
  if (c == '-' || isDigit(c)) return readNumber(token);
  if (c != '"') fail("Unexpected character " + printable(c));
  // Three quotes open a block string; two quotes followed by anything else are an empty regular
  // string.
  if (peek(1) == '"' && peek(2) == '"')
    readBlockString(token);
  else
    readString(token);
}

// Reads -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, switching the kind to Float on a
// fraction or exponent. "-12.5e+3" is a Float and "42" an Int. The value is the text as written,
// not converted.
void Lexer::readNumber(Token& token) {
  token.kind = TokenKind::Int;
  const char* start = cursor_;
  const auto digits = [&] {
    if (!isDigit(peek()))
      fail("Invalid number, expected digit but got " + (cursor_ != end_ ? printable(*cursor_) : std::string("<EOF>")));
    while (isDigit(peek())) ++cursor_;
  };
  if (peek() == '-') ++cursor_;
  // A leading zero stands alone: "0" and "0.5" are valid, while "01" fails here.
  if (peek() == '0') {
    ++cursor_;
    if (isDigit(peek())) fail("Invalid number, unexpected digit after 0: " + printable(peek()));
  } else {
    digits();
  }
  if (peek() == '.') {
    token.kind = TokenKind::Float;
    ++cursor_;
    digits();
  }
  if (peek() == 'e' || peek() == 'E') {
    token.kind = TokenKind::Float;
    ++cursor_;
    if (peek() == '+' || peek() == '-') ++cursor_;
    digits();
  }
  // A number may not run into a name or another dot: "1.2.3", "123abc" and "0x1F" fail rather than
  // splitting into two tokens.
  if (peek() == '.' || isNameStart(peek()))
    fail("Invalid number, expected digit but got " + printable(peek()));
  token.value = std::string_view(start, static_cast<std::size_t>(cursor_ - start));
}

// Returns the code as written; the fixed four-digit form may still be a surrogate, which
// decodeEscape checks. Errors point at the backslash (`at`).
std::uint32_t Lexer::readHexEscape(Position at) {
  // After "\u": either four hex digits or "{" hex digits "}".
  std::uint32_t code = 0;
  if (peek() == '{') {
    ++cursor_;
    std::size_t count = 0;
    while (peek() != '}') {
      const int digit = hexDigit(peek());
      // Six digits at most keeps code within 32 bits and still reaches 0x10FFFF. Past the end peek
      // gives '\0', so a missing "}" fails here.
      if (digit < 0 || ++count > 6) fail("Invalid Unicode escape sequence", at);
      code = code * 16 + static_cast<std::uint32_t>(digit);
      ++cursor_;
    }
    ++cursor_;
    if (count == 0 || code > 0x10FFFF || isLeadingSurrogate(code) || isTrailingSurrogate(code))
      fail("Invalid Unicode escape sequence", at);
    return code;
  }
  for (int i = 0; i < 4; ++i) {
    const int digit = hexDigit(peek());
    if (digit < 0) fail("Invalid Unicode escape sequence", at);
    code = code * 16 + static_cast<std::uint32_t>(digit);
    ++cursor_;
  }
  return code;
}

void Lexer::decodeEscape(std::string& out, Position escapeAt) {
  // kEscaped and kMeaning are parallel: the index of the escaped letter in the first picks the
  // character in the second, so "\n" maps to LF. peek's '\0' at the end is in neither, so it fails
  // as an invalid escape.
  static constexpr std::string_view kEscaped = "\"\\/bfnrt";
  static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
  const char escaped = peek();
  if (const std::size_t simple = kEscaped.find(escaped); simple != std::string_view::npos) {
    ++cursor_;
    out += kMeaning[simple];
    return;
  }
  if (escaped != 'u') fail("Invalid character escape sequence", escapeAt);
  ++cursor_;
  std::uint32_t code = readHexEscape(escapeAt);
  if (isLeadingSurrogate(code)) {
    // A surrogate pair written as two fixed-width escapes forms one character.
    if (peek() != '\\' || peek(1) != 'u') fail("Invalid Unicode escape sequence", escapeAt);
    cursor_ += 2;
    // The trailing half also goes through readHexEscape, whose brace form rejects surrogates, so
    // only a fixed-width escape can complete the pair.
    const std::uint32_t trailing = readHexEscape(escapeAt);
    if (!isTrailingSurrogate(trailing)) fail("Invalid Unicode escape sequence", escapeAt);
    code = 0x10000 + ((code - 0xD800) << 10) + (trailing - 0xDC00);
  } else if (isTrailingSurrogate(code)) {
    // A trailing half with no leading half before it is never a character.
    fail("Invalid Unicode escape sequence", escapeAt);
  }
  support::text::appendUtf8(out, static_cast<char32_t>(code));
}

// The value is the source's text up to the first escape; from there on it is decoded.
void Lexer::readString(Token& token) {
  token.kind = TokenKind::String;
  ++cursor_;  // opening quote
  const char* start = cursor_;
  // Stays null until the first backslash. Then the text read so far is copied into a new string of
  // decoded_, and every later byte is appended to it.
  std::string* decoded = nullptr;
  while (true) {
    if (cursor_ == end_) fail("Unterminated string", token.position);
    const char c = *cursor_;
    if (isPlainStringByte(c)) {
      if (decoded) *decoded += c;
      ++cursor_;
      continue;
    }
    if (c == '"') {
      token.value =
          decoded ? std::string_view(*decoded) : std::string_view(start, static_cast<std::size_t>(cursor_ - start));
      ++cursor_;
      return;
    }
    // A raw line terminator ends a regular string with an error reported at the opening quote.
    if (c == '\n' || c == '\r') fail("Unterminated string", token.position);
    if (c == '\\') {
      // decoded_ is a forward_list, so adding a node never moves the strings that earlier tokens
      // view.
      if (!decoded) decoded = &decoded_.emplace_front(start, cursor_);
      const Position escapeAt = here();
      ++cursor_;
      decodeEscape(*decoded, escapeAt);
      continue;
    }
    // Every byte below 0x80 was handled above or is a forbidden control, DEL included. What
    // remains starts a multi-byte sequence, which is checked and counted as one column.
    if (isForbiddenControl(static_cast<unsigned char>(c))) fail("Invalid character within String: " + printable(c));
    const std::size_t length = multiByteLength();
    if (decoded) decoded->append(cursor_, length);
    passMultiByte(length);
  }
}

void Lexer::readBlockString(Token& token) {
  token.kind = TokenKind::BlockString;
  cursor_ += 3;
  // Unlike readString, every value ends up in decoded_, since removing indentation makes new text.
  // Only \""" is an escape here; any other backslash stays as written.
  std::string raw;
  while (true) {
    if (cursor_ == end_) fail("Unterminated string", token.position);
    const char c = *cursor_;
    if (c == '"' && peek(1) == '"' && peek(2) == '"') {
      cursor_ += 3;
      token.value = decoded_.emplace_front(blockStringValue(raw));
      return;
    }
    if (c == '\\' && peek(1) == '"' && peek(2) == '"' && peek(3) == '"') {
      raw += "\"\"\"";
      cursor_ += 4;
      continue;
    }
    // Terminators are kept in raw for blockStringValue to split on, and newLine keeps the line and
    // column right for the tokens that follow.
    if (c == '\n' || c == '\r') {
      const bool crlf = c == '\r' && peek(1) == '\n';
      raw.append(cursor_, crlf ? 2 : 1);
      newLine(cursor_ + (crlf ? 2 : 1));
      continue;
    }
    if (isForbiddenControl(static_cast<unsigned char>(c))) fail("Invalid character within String: " + printable(c));
    if (static_cast<unsigned char>(c) < 0x80) {
      raw += c;
      ++cursor_;
      continue;
    }
    const std::size_t length = multiByteLength();
    raw.append(cursor_, length);
    passMultiByte(length);
  }
}

TokenList tokenize(std::string_view source, std::size_t maxTokens) {
  // Most documents have about one token in five bytes; a long one grows the list as it needs.
  constexpr std::size_t kFirstReserve = 4096;
  TokenList list;
  // Reserving size/4 + 1, capped at 4096, covers most short sources without reallocating; an empty
  // source reserves 1.
  list.tokens.reserve(std::min(source.size() / 4 + 1, kFirstReserve));
  Lexer lexer(source, maxTokens);
  try {
    do {
      // Each token is constructed in the list first, so next fills it in place and an error leaves
      // the partly read token as the last element.
      lexer.next(list.tokens.emplace_back());
    } while (list.tokens.back().kind != TokenKind::End);
  } catch (const SyntaxError& error) {
    // The Error token replaces the malformed one. The error is stored, not thrown, so the parser
    // can first report a fault earlier in the document.
    Token& malformed = list.tokens.back();  // as far as it was read
    malformed.kind = TokenKind::Error;
    malformed.position = error.position();
    list.error = error;
  }
  // Moved even after an error, as tokens before the fault may view these strings; moving the
  // forward_list keeps its nodes, so those views stay valid.
  list.decoded = lexer.takeDecoded();
  return list;
}

// Splits raw at LF, CR and CR LF, then finds the smallest indentation among the lines after the
// first that hold more than spaces and tabs. It removes that indentation, drops blank lines at
// both ends and joins the rest with LF. "\n    Hello,\n      World!\n  " gives common 4 and the
// value "Hello,\n  World!".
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
    // Lines of only spaces and tabs do not set the indentation. The first line never does, as it
    // follows the opening quotes.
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
    // Joined with LF, so CR and CR LF in the source come out as LF.
    if (i > first) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

}  // namespace graphql
