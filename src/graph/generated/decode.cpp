/*
 * Implements the scalar decoders that the input-object templates call for each member. Each one
 * switches on the raw value's kind and reads its text through numtext. On success it writes the
 * member and returns nullopt; otherwise it returns a GraphQL error from DecodeContext::error,
 * which carries the current input path. kindError names the raw kind, and readError quotes the
 * unreadable text with the reader's complaint.
 */
#include "graph/generated/decode.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "support/numtext.h"

namespace generated {
namespace {

using graphql::ValueKind;
namespace numtext = support::numtext;

constexpr std::string_view kNotAString = " is not a string";
constexpr std::string_view kNotAnInt = " is not an int";
constexpr std::string_view kNotAFloat = " is not an float";
constexpr std::string_view kNotABool = " is not a bool";

// The message starts with rawKindName: a list where text is needed reads list is not a string.
graphql::Error kindError(const graphql::Value& raw, std::string_view suffix, const DecodeContext& context) {
  return context.error(std::string(rawKindName(raw)) + std::string(suffix));
}

// For example, 9x read as a whole number gives cannot read "9x" as a whole number: followed by
// numtext's description.
graphql::Error readError(std::string_view text, std::string_view what, numtext::ReadError error,
                         const DecodeContext& context) {
  return context.error("cannot read \"" + std::string(text) + "\" as " + std::string(what) + ": " +
                       std::string(numtext::describe(error)));
}

}  // namespace

graphql::Error DecodeContext::error(std::string message) const {
  // The path is copied when the error is made, because the PathStep guards pop their steps as
  // decoding unwinds.
  graphql::Error error(std::move(message));
  error.path = path;
  return error;
}

std::string_view rawKindName(const graphql::Value& raw) {
  switch (raw.kind) {
    // Enum literals count as strings here, as they do in decodeText, decodeBoolean and decodeEnum.
    case ValueKind::String:
    case ValueKind::Enum:
      return "string";
    case ValueKind::Int:
      return "int64";
    case ValueKind::Float:
      return "float64";
    case ValueKind::Number:
      return "number";
    case ValueKind::Boolean:
      return "bool";
    case ValueKind::Null:
      return "null";
    case ValueKind::List:
      return "list";
    case ValueKind::Object:
      return "object";
    case ValueKind::Variable:
      return "variable";
  }
  return "value";
}

DecodeResult decodeText(const graphql::Value& raw, bool isID, std::string& out,
                        const DecodeContext& context) {
  switch (raw.kind) {
    case ValueKind::String:
    case ValueKind::Enum:
      out = raw.text;
      return std::nullopt;
    // Int literals are read as int64 and written back with std::to_string, so a literal beyond
    // int64's range fails here instead of being kept as text.
    case ValueKind::Int: {
      const auto read = numtext::readInt(raw.text);
      if (!read.ok()) return readError(raw.text, "a whole number", read.error, context);
      out = std::to_string(read.value);
      return std::nullopt;
    }
    case ValueKind::Float: {
      const auto read = numtext::readReal(raw.text);
      if (!read.ok()) return readError(raw.text, "a real number", read.error, context);
      // Float literals become six-decimal text: 1.5 becomes 1.500000.
      out = numtext::fixed6(read.value);
      return std::nullopt;
    }
    case ValueKind::Boolean:
      out = raw.boolean ? "true" : "false";
      return std::nullopt;
    case ValueKind::Number:
      // A number from the variables is an ID exactly as the client wrote it ("0012" stays).
      if (isID) {
        out = raw.text;
        return std::nullopt;
      }
      // A variable number given for a String or Date is rejected as not a string, unlike an ID.
      break;
    default:
      break;
  }
  return kindError(raw, kNotAString, context);
}

DecodeResult decodeInt(const graphql::Value& raw, std::int64_t& out, const DecodeContext& context) {
  switch (raw.kind) {
    case ValueKind::Int:
    case ValueKind::String:
    // Strings and variable numbers are accepted if their text reads as a whole number; a Float
    // literal is refused by kind, even 2.0.
    case ValueKind::Number: {
      const auto read = numtext::readInt(raw.text);
      if (!read.ok()) return readError(raw.text, "a whole number", read.error, context);
      out = read.value;
      return std::nullopt;
    }
    default:
      return kindError(raw, kNotAnInt, context);
  }
}

DecodeResult decodeFloat(const graphql::Value& raw, double& out, const DecodeContext& context) {
  switch (raw.kind) {
    // Int literals are widened to reals here.
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::String:
    case ValueKind::Number: {
      const auto read = numtext::readReal(raw.text);
      if (!read.ok()) return readError(raw.text, "a real number", read.error, context);
      // NaN and infinity cannot be stored sensibly nor written back as JSON.
      if (!std::isfinite(read.value))
        return context.error("cannot read \"" + raw.text + "\" as a real number: not a finite number");
      out = read.value;
      return std::nullopt;
    }
    default:
      return kindError(raw, kNotAFloat, context);
  }
}

DecodeResult decodeBoolean(const graphql::Value& raw, bool& out, const DecodeContext& context) {
  switch (raw.kind) {
    case ValueKind::Boolean:
      out = raw.boolean;
      return std::nullopt;
    case ValueKind::String:
    case ValueKind::Enum: {
      std::string lower = raw.text;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Any other text, whatever its case, including the empty string or yes, decodes as false
      // rather than failing.
      out = lower == "true";
      return std::nullopt;
    }
    default:
      return kindError(raw, kNotABool, context);
  }
}

}  // namespace generated
