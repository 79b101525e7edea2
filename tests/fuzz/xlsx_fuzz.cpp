// An .xlsx workbook as the report template or an imported file brings it: opened, its sheets
// listed and every sheet's rows read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "xlsx/workbook.h"

namespace {

const std::string& scratchFile() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz-xlsx-" + std::to_string(::getpid()) + ".xlsx")).string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  xlsx::OpenOptions options;
  options.max_total_unpacked_bytes = 64u << 20;
  options.max_part_unpacked_bytes = 16u << 20;
  auto workbook = xlsx::Workbook::Open(scratchFile(), options);
  if (workbook) {
    for (const auto& [id, name] : workbook.value()->SheetMap()) (void)workbook.value()->GetRows(name);
  }
  std::remove(scratchFile().c_str());
  return 0;
}
