// JSON as clients and import files bring it: whatever parses must write out as JSON that
// parses again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = support::json::parse(text);
  if (!parsed) return 0;
  const std::string written = support::json::write(*parsed);
  auto again = support::json::parse(written);
  if (!again || support::json::write(*again) != written) {
    std::cerr << "written JSON does not read back: " << written << "\n";
    std::abort();
  }
  return 0;
}
