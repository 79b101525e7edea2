// Placeholder translation unit so that the support library always has an object file.
namespace support {
const char* buildName() { return "leakage-service"; }
}  // namespace support
