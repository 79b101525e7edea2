// Shared test helpers live in this folder (temporary folders, the development MongoDB fixture).
namespace testcommon {
int placeholder() { return 0; }
}  // namespace testcommon
