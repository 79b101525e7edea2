#pragma once
// A failed command as MongoDB reports it: a numeric code, its name and a message.
#include <stdexcept>
#include <string>

namespace devmongo {

namespace code {
inline constexpr int BadValue = 2;
inline constexpr int FailedToParse = 9;
inline constexpr int Unauthorized = 13;
inline constexpr int TypeMismatch = 14;
inline constexpr int Overflow = 15;
inline constexpr int InvalidLength = 16;
inline constexpr int NamespaceNotFound = 26;
inline constexpr int PathNotViable = 28;
inline constexpr int ConflictingUpdateOperators = 40;
inline constexpr int CursorNotFound = 43;
inline constexpr int NamespaceExists = 48;
inline constexpr int MaxTimeMSExpired = 50;
inline constexpr int NotSingleValueField = 54;
inline constexpr int EmptyFieldName = 56;
inline constexpr int CommandNotFound = 59;
inline constexpr int ImmutableField = 66;
inline constexpr int InvalidNamespace = 73;
inline constexpr int InternalError = 1;
inline constexpr int InvalidPipelineOperator = 168;
inline constexpr int NotImplemented = 238;
inline constexpr int QueryExceededMemoryLimitNoDiskUseAllowed = 292;
inline constexpr int Location15952 = 15952;
inline constexpr int DuplicateKey = 11000;
inline constexpr int BSONObjectTooLarge = 10334;
inline constexpr int DocumentAfterUpdateTooLarge = 17419;
inline constexpr int UnknownBsonField = 40415;
}  // namespace code

// The name MongoDB gives a code ("BadValue"); codes without a name read "Location<code>".
std::string codeName(int code);

struct CommandError : std::runtime_error {
  CommandError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

[[noreturn]] inline void fail(int errorCode, const std::string& message) { throw CommandError(errorCode, message); }

}  // namespace devmongo
