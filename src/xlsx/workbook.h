// Reading and changing an existing .xlsx workbook (ECMA-376 SpreadsheetML).
//
// The workbook is unpacked into memory when it is opened; only the parts that an operation
// changes are re-serialised when it is written, every other part is copied through unchanged.
// Sheets are addressed by name without regard to case; cells by A1 references.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/result.h"

namespace xlsx {

struct OpenOptions {
  // Cell values are read as stored (raw); number formats are never applied, and asking for
  // them makes opening fail.
  bool raw_cell_values = true;
  // Encrypted workbooks are not supported; a non-empty password makes opening fail.
  std::string password;
  // Limits for unpacking, against archives that inflate to absurd sizes.
  std::uint64_t max_total_unpacked_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_part_unpacked_bytes = std::uint64_t{512} << 20;
  std::uint64_t max_parts = 10000;
};

struct PictureOptions {
  bool lock_aspect_ratio = false;
  // Scale the picture into the cell (the whole merged area when the cell starts a merge).
  bool fit_to_cell = false;
  // Name shown for the picture; "Picture N" when empty.
  std::string name;
};

// Cell text limits of SpreadsheetML.
inline constexpr std::size_t kMaxCellTextLength = 32767;
inline constexpr std::size_t kMaxSheetNameLength = 31;
inline constexpr std::uint32_t kMaxColumn = 16384;
inline constexpr std::uint32_t kMaxRow = 1048576;
inline constexpr double kMaxRowHeight = 409;

enum class PictureFormat { kPng, kJpeg, kGif, kBmp, kUnknown };
// The picture format that the bytes' signature announces.
PictureFormat SniffPictureFormat(std::string_view bytes);
// The extension of a picture file's name, with its point ("" when it has none).
std::string PictureFileExtension(const std::string& path);
// The bytes of a picture file, as AddPicture reads them: its extension must name a picture type,
// and only regular files of at most 256 MiB are read.
Result<std::string> ReadPictureFile(const std::string& path);

// "B12" from 1-based column and row numbers.
Result<std::string> CellReference(std::uint32_t column, std::uint32_t row);
struct CellPosition {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
};
Result<CellPosition> ParseCellReference(std::string_view reference);

class Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> Open(const std::string& path, const OpenOptions& options = {});
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Sheet identifier as recorded in the workbook (not the position) to the sheet's name.
  std::map<int, std::string> SheetMap() const;
  // Refuses a blank name, one of 32 or more characters, one that begins or ends with an
  // apostrophe, one holding : \ / ? * [ ] and one that another sheet already bears.
  // A name equal to the current one without regard to case changes nothing. Defined names
  // that refer to the sheet follow the new name.
  Status RenameSheet(const std::string& current_name, const std::string& new_name);

  // Every row up to the last row with a value, each up to its last cell with a value;
  // cells without a value give "". Shared, inline and rich-text strings give their text,
  // numbers their stored text, booleans TRUE or FALSE, formulas their cached value.
  Result<std::vector<std::vector<std::string>>> GetRows(const std::string& sheet);

  Status SetCellInt(const std::string& sheet, const std::string& cell, std::int64_t value);
  Status SetCellFloat(const std::string& sheet, const std::string& cell, double value);
  Status SetCellText(const std::string& sheet, const std::string& cell, const std::string& value);
  // Texts into consecutive cells from `first_cell` to the right.
  Status SetRowTexts(const std::string& sheet, const std::string& first_cell,
                     const std::vector<std::string>& values);

  Result<int> GetCellStyle(const std::string& sheet, const std::string& cell);
  // Sets the style on every cell of the rectangle between the two corners.
  Status SetCellStyle(const std::string& sheet, const std::string& from_cell, const std::string& to_cell,
                      int style);

  // Height in points; the sheet's default height for a row without one of its own.
  Result<double> GetRowHeight(const std::string& sheet, std::uint32_t row);
  Status SetRowHeight(const std::string& sheet, std::uint32_t row, double height);

  // The file's extension must name a picture type (.png, .jpg, .jpeg, .gif, .bmp, lower case) and
  // its bytes must be a picture of one of these types; the picture is stored as the type its
  // bytes show, which is the one the extension names unless the file is misnamed. The same as
  // ReadPictureFile and AddPictureFromBytes with the file's extension.
  Status AddPicture(const std::string& sheet, const std::string& cell, const std::string& path,
                    const PictureOptions& options);
  // `extension` with its point, as for files; the same rules. The workbook keeps the bytes.
  Status AddPictureFromBytes(const std::string& sheet, const std::string& cell, const std::string& extension,
                             std::string bytes, const PictureOptions& options);

  // Releases what the workbook holds besides its content; the content can still be written.
  Status Close();
  Status Write(std::ostream& out);

  struct Impl;

 private:
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace xlsx
