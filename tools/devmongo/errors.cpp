/*
 * Maps the numeric codes declared in errors.h to the names MongoDB reports beside them, falling
 * back to a name built from the number for any code the switch does not list.
 */
#include "errors.h"

namespace devmongo {

std::string codeName(int code) {
  switch (code) {
    case code::InternalError: return "InternalError";
    case code::BadValue: return "BadValue";
    case code::FailedToParse: return "FailedToParse";
    case code::Unauthorized: return "Unauthorized";
    case code::TypeMismatch: return "TypeMismatch";
    case code::Overflow: return "Overflow";
    case code::InvalidLength: return "InvalidLength";
    case code::NamespaceExists: return "NamespaceExists";
    case code::NotSingleValueField: return "NotSingleValueField";
    case code::BSONObjectTooLarge: return "BSONObjectTooLarge";
    case code::NamespaceNotFound: return "NamespaceNotFound";
    case code::PathNotViable: return "PathNotViable";
    case code::ConflictingUpdateOperators: return "ConflictingUpdateOperators";
    case code::CursorNotFound: return "CursorNotFound";
    case code::MaxTimeMSExpired: return "MaxTimeMSExpired";
    case code::EmptyFieldName: return "EmptyFieldName";
    case code::CommandNotFound: return "CommandNotFound";
    case code::ImmutableField: return "ImmutableField";
    case code::InvalidNamespace: return "InvalidNamespace";
    case code::InvalidPipelineOperator: return "InvalidPipelineOperator";
    case code::NotImplemented: return "NotImplemented";
    case code::QueryExceededMemoryLimitNoDiskUseAllowed: return "QueryExceededMemoryLimitNoDiskUseAllowed";
    case code::DuplicateKey: return "DuplicateKey";
    case code::UnknownBsonField: return "UnknownBsonField";
    // Codes without a case arrive here: 16872 reads "Location16872", and so do declared constants
    // such as DocumentAfterUpdateTooLarge, which gives "Location17419".
    default: return "Location" + std::to_string(code);
  }
}

}  // namespace devmongo
