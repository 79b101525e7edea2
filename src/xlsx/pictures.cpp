// Pictures anchored at cells: media part, drawing part, relationships and content types.
#include <stb_image.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/files.h"
#include "xlsx/workbook_impl.h"

namespace xlsx {
namespace {

// Converts pixel sizes and offsets into the EMU values that anchors take, so 100 pixels become
// 952500 EMU.
constexpr double kEmuPerPixel = 9525;
// Turns row heights in points into pixels: a 15-point row is 20 pixels.
constexpr double kPixelsPerPoint = 96.0 / 72.0;
constexpr double kMaxDigitWidth = 7;  // pixels of the default font's widest digit
// Picture files beyond this are refused rather than read into memory.
constexpr std::uintmax_t kMaxPictureFileBytes = std::uintmax_t{256} << 20;
// Content type registered for a drawing part that AddPictureFromBytes creates for a sheet.
constexpr const char* kDrawingType = "application/vnd.openxmlformats-officedocument.drawing+xml";
// Empty drawing root for a new drawing part, declaring the three namespaces that anchors appended
// later would otherwise each declare themselves.
constexpr const char* kDrawingXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"/>";

// Elements that must follow <drawing> inside a worksheet, in schema order.
constexpr const char* kElementsAfterDrawing[] = {"legacyDrawing", "legacyDrawingHF", "drawingHF", "picture",
                                                 "oleObjects",    "controls",        "webPublishItems",
                                                 "tableParts",    "extLst"};

using ImageFormat = PictureFormat;

// One supported picture type; a format may appear under several extensions, as JPEG does.
struct PictureType {
  const char* extension;  // as spelled in file names, lower case
  ImageFormat format;
  const char* content_type;
};

// Order matters: TypeOfFormat returns the first entry of a format, so sniffed JPEG bytes map to
// ".jpg" unless the caller declared ".jpeg".
constexpr PictureType kPictureTypes[] = {
    {".png", ImageFormat::kPng, "image/png"},   {".jpg", ImageFormat::kJpeg, "image/jpeg"},
    {".jpeg", ImageFormat::kJpeg, "image/jpeg"}, {".gif", ImageFormat::kGif, "image/gif"},
    {".bmp", ImageFormat::kBmp, "image/bmp"},
};

// Exact, case-sensitive match, so ".PNG" or "" gives nullptr and the picture is refused.
const PictureType* TypeOfExtension(const std::string& extension) {
  for (const auto& type : kPictureTypes)
    if (extension == type.extension) return &type;
  return nullptr;
}

// Returns the first table entry for the format; kUnknown has none and gives nullptr.
const PictureType* TypeOfFormat(ImageFormat format) {
  for (const auto& type : kPictureTypes)
    if (format == type.format) return &type;
  return nullptr;
}

// Stored column width (in characters) to whole pixels with the default digit width of 7: for 8.43,
// (2158.08 + 18) / 256 * 7 is about 59.5, truncated to 59.
double StoredWidthToPixels(double width) {
  return std::trunc(((256 * width + std::trunc(128 / kMaxDigitWidth)) / 256) * kMaxDigitWidth);
}

// A corner of an anchor: the cell it falls in and how far into that cell, in EMU.
struct AnchorPoint {
  std::uint32_t column = 0, row = 0;  // 0-based
  long long column_offset = 0, row_offset = 0;  // EMU
};

// Builds one anchor as a complete XML fragment that declares its own namespaces, so it parses on
// its own; the shape name is left empty here and filled in by the caller afterwards.
std::string AnchorXml(const AnchorPoint& from, const AnchorPoint& to, long long cx, long long cy, std::uint32_t id,
                      const std::string& relationship, bool lock_aspect) {
  std::ostringstream xml;
  // Writes col, colOff, row and rowOff in that order inside the given tag.
  auto point = [&](const char* tag, const AnchorPoint& p) {
    xml << "<xdr:" << tag << "><xdr:col>" << p.column << "</xdr:col><xdr:colOff>" << p.column_offset
        << "</xdr:colOff><xdr:row>" << p.row << "</xdr:row><xdr:rowOff>" << p.row_offset << "</xdr:rowOff></xdr:" << tag
        << ">";
  };
  xml << "<xdr:twoCellAnchor editAs=\"oneCell\" xmlns:xdr=\"" << ns::kDrawing << "\" xmlns:a=\"" << ns::kDrawingMain
      << "\" xmlns:r=\"" << ns::kRelationships << "\">";
  point("from", from);
  point("to", to);
  // r:embed carries the relationship id from the drawing to the media part; lock_aspect adds
  // noChangeAspect.
  xml << "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" << id << "\" name=\"\"/><xdr:cNvPicPr>"
      << (lock_aspect ? "<a:picLocks noChangeAspect=\"1\"/>" : "<a:picLocks/>")
      << "</xdr:cNvPicPr></xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"" << relationship
      << "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\""
      << cx << "\" cy=\"" << cy
      << "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/>"
      << "</xdr:twoCellAnchor>";
  return xml.str();
}

// Depth-first maximum of every cNvPr id in the drawing namespace; a drawing with none gives 0, and
// an id that is not a number counts as 0.
std::uint32_t HighestShapeId(pugi::xml_node node) {
  std::uint32_t highest = 0;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (IsElement(child, ns::kDrawing, "cNvPr")) highest = std::max(highest, child.attribute("id").as_uint());
    highest = std::max(highest, HighestShapeId(child));
  }
  return highest;
}

// Media parts are numbered across picture types, as spreadsheet programs do. Numbers are taken
// in rising order and media parts are never removed, so the search goes on from the last one.
std::string UnusedMediaName(const Package& package, int& next_number, const char* extension) {
  // next_number belongs to the caller and is left at the number returned; the next call finds that
  // number taken once the part is put and moves on.
  for (;; ++next_number) {
    std::string stem = "xl/media/image" + std::to_string(next_number);
    bool used = false;
    // A number is taken if image<n> exists under any picture extension, so image2.png blocks
    // image2.jpg too.
    for (const auto& type : kPictureTypes) used = used || package.Contains(stem + type.extension);
    if (!used) return stem + extension;
  }
}

}  // namespace

// Compares the first bytes with each format's file signature; empty or unrecognised data gives
// kUnknown, and any data beginning with "BM" counts as BMP.
PictureFormat SniffPictureFormat(std::string_view bytes) {
  if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return PictureFormat::kPng;
  if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) return PictureFormat::kJpeg;
  if (bytes.rfind("GIF87a", 0) == 0 || bytes.rfind("GIF89a", 0) == 0) return PictureFormat::kGif;
  if (bytes.rfind("BM", 0) == 0) return PictureFormat::kBmp;
  return PictureFormat::kUnknown;
}

// Reads the sheet's default sizes, column spans and merged areas once; after the first call the
// flag makes it return at once.
void Workbook::Impl::LoadGeometry(SheetState& sheet) {
  if (sheet.geometry_loaded) return;
  sheet.geometry_loaded = true;
  pugi::xml_node root = sheet.part->Root();
  pugi::xml_node format = Child(root, ns::kMain, "sheetFormatPr");
  // Heights are in points; without the attribute the sheet's existing default stays.
  if (format.attribute("defaultRowHeight")) sheet.default_row_points = format.attribute("defaultRowHeight").as_double();
  // Read before the cols loop, because a col without a width falls back to this default.
  if (format.attribute("defaultColWidth"))
    sheet.default_column_pixels = StoredWidthToPixels(format.attribute("defaultColWidth").as_double());
  for (pugi::xml_node col : Child(root, ns::kMain, "cols").children()) {
    if (!IsElement(col, ns::kMain, "col")) continue;
    // min and max are 1-based and inclusive; pixels is set just below.
    ColumnSpan span{col.attribute("min").as_uint(), col.attribute("max").as_uint(), 0};
    // A hidden column counts as 0 pixels, so fitting adds nothing for it and anchoring passes over
    // it.
    span.pixels = col.attribute("hidden").as_bool() ? 0
                  : col.attribute("width")          ? StoredWidthToPixels(col.attribute("width").as_double())
                                                    : sheet.default_column_pixels;
    sheet.columns.push_back(span);
  }
  for (pugi::xml_node merge : Child(root, ns::kMain, "mergeCells").children()) {
    if (!IsElement(merge, ns::kMain, "mergeCell")) continue;
    // A ref such as "B2:C3"; one without a colon, or with a half that does not parse, is skipped.
    std::string_view ref = merge.attribute("ref").value();
    auto colon = ref.find(':');
    if (colon == std::string_view::npos) continue;
    auto first = ParseCellReference(ref.substr(0, colon));
    auto last = ParseCellReference(ref.substr(colon + 1));
    if (first && last) sheet.merges.push_back({first.value(), last.value()});
  }
}

// Takes a 1-based column; the first span that covers it wins, else the sheet default.
double Workbook::Impl::ColumnPixels(const SheetState& sheet, std::uint32_t column) const {
  for (const auto& span : sheet.columns)
    if (column >= span.min && column <= span.max) return span.pixels;
  return sheet.default_column_pixels;
}

// Takes a 1-based row; hidden gives 0, otherwise ht or the default height in points times 4/3, so
// ht="15" gives 20 pixels.
double Workbook::Impl::RowPixels(const SheetState& sheet, std::uint32_t row) const {
  auto it = sheet.rows.find(row);
  if (it != sheet.rows.end() && it->second.attribute("hidden").as_bool()) return 0;
  double points = it != sheet.rows.end() && it->second.attribute("ht") ? it->second.attribute("ht").as_double()
                                                                        : sheet.default_row_points;
  return points * kPixelsPerPoint;
}

// Keeps the dot: "a/pic.png" gives ".png", a path without a dot gives "", and a dot only in a
// folder name gives a string that matches no type.
std::string PictureFileExtension(const std::string& path) {
  auto dot = path.rfind('.');
  return dot == std::string::npos ? "" : path.substr(dot);
}

// The extension is checked before the file is touched, and the size limit is applied twice: to the
// size the descriptor reports and to what ReadAll returns.
Result<std::string> ReadPictureFile(const std::string& path) {
  if (!TypeOfExtension(PictureFileExtension(path))) return Error{"unsupported image extension"};
  // Only regular files of a sensible size: a device or a pipe named as a picture would never end.
  // The type is checked on the opened descriptor, and the open itself never waits.
  bool absent = false;
  auto file = support::files::RegularFile::Open(path, true, &absent);
  // absent separates a missing file from other open failures.
  if (!file) return Error{absent ? "open " + path + ": no such file or directory" : file.message()};
  if (static_cast<std::uintmax_t>(file->state().st_size) > kMaxPictureFileBytes)
    return Error{"open " + path + ": file too large"};
  // A file that shrank meanwhile gives what it still holds.
  auto bytes = file->ReadAll(kMaxPictureFileBytes);
  if (!bytes) return Error{"read " + path + ": cannot read file"};
  return std::move(*bytes);
}

// Reads the file, then hands the bytes and the path's extension to AddPictureFromBytes, which
// checks them again.
Status Workbook::AddPicture(const std::string& sheet, const std::string& cell, const std::string& path,
                            const PictureOptions& options) {
  auto bytes = ReadPictureFile(path);
  if (!bytes) return bytes.status();
  return AddPictureFromBytes(sheet, cell, PictureFileExtension(path), std::move(bytes.value()), options);
}

Status Workbook::AddPictureFromBytes(const std::string& sheet_name, const std::string& cell,
                                     const std::string& extension, std::string bytes, const PictureOptions& options) {
  // The declared extension must be a supported one even though the bytes choose the stored type.
  const PictureType* declared = TypeOfExtension(extension);
  if (!declared) return Error{"unsupported image extension"};
  // The bytes decide the stored type, so that the media part and its content type agree with
  // what it holds: a picture whose name claims another type is still shown.
  const PictureType* type = TypeOfFormat(SniffPictureFormat(bytes));
  // For example, JPEG bytes declared ".jpeg" keep ".jpeg"; JPEG bytes declared ".png" are stored
  // as ".jpg" with image/jpeg.
  if (type && type->format == declared->format) type = declared;  // .jpg and .jpeg as given
  int width = 0, height = 0, components = 0;
  // stb_image takes an int length, hence the size guard; only the header is read to get the
  // dimensions, and every failure gives the same error.
  if (!type || bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
      !stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width,
                             &height, &components) ||
      width <= 0 || height <= 0)
    return Error{"image: unknown format"};
  // The cell position is 1-based; the anchor below subtracts 1.
  auto position = ParseCellReference(cell);
  if (!position) return position.status();
  auto state = impl_->Sheet(sheet_name);
  if (!state) return state.status();
  SheetState& sheet = *state.value();
  Impl& impl = *impl_;
  impl.LoadGeometry(sheet);

  // Size: the picture's own, or scaled into the cell (the whole merged area it starts).
  CellPosition last = position.value();
  // Only a merged area whose top-left is this cell widens it; a cell inside a merge elsewhere
  // stays a single cell.
  for (const auto& merge : sheet.merges)
    if (merge.first.column == position->column && merge.first.row == position->row) last = merge.last;
  double picture_width = width, picture_height = height;
  if (options.fit_to_cell) {
    double cell_width = 0, cell_height = 0;
    // Sums pixel sizes over every column and row of the area; hidden ones add 0.
    for (std::uint32_t c = position->column; c <= last.column; ++c) cell_width += impl.ColumnPixels(sheet, c);
    for (std::uint32_t r = position->row; r <= last.row; ++r) cell_height += impl.RowPixels(sheet, r);
    if (options.lock_aspect_ratio) {
      // The smaller ratio keeps the whole picture inside: 200x100 into a 64x20 cell scales by
      // min(0.32, 0.2) = 0.2, giving 40x20.
      double scale = std::min(cell_width / width, cell_height / height);
      picture_width = width * scale;
      picture_height = height * scale;
    } else {
      picture_width = cell_width;
      picture_height = cell_height;
    }
  }
  // The top-left corner sits at the cell's own corner, 0-based and without offset.
  AnchorPoint from{position->column - 1, position->row - 1, 0, 0};
  AnchorPoint to = from;
  double remaining = picture_width;
  // to.column + 1 is the 1-based number of the current column: with 64-pixel columns, 100 pixels
  // pass one column and leave 36 in the next; the walk stops at the last column whatever remains.
  for (double w; remaining > (w = impl.ColumnPixels(sheet, to.column + 1)) && to.column + 1 < kMaxColumn; ++to.column)
    remaining -= w;
  // 36 pixels become an offset of 342900 EMU.
  to.column_offset = std::llround(remaining * kEmuPerPixel);
  remaining = picture_height;
  // The same walk over rows.
  for (double h; remaining > (h = impl.RowPixels(sheet, to.row + 1)) && to.row + 1 < kMaxRow; ++to.row) remaining -= h;
  to.row_offset = std::llround(remaining * kEmuPerPixel);

  // Drawing part of the sheet: the existing one, or a new one.
  Drawing& drawing = impl.drawings[sheet.part->name];
  if (!drawing.part) {
    pugi::xml_node root = sheet.part->Root();
    pugi::xml_node existing = Child(root, ns::kMain, "drawing");
    if (existing) {
      // An existing drawing is found through the sheet's relationship whose id the drawing element
      // holds.
      auto target = impl.RelationshipTarget(sheet.part->name, QualifiedAttribute(existing, ns::kRelationships, "id").value());
      if (!target) return Error{"the drawing of sheet " + sheet_name + " is missing"};
      auto part = impl.Part(*target);
      if (!part) return part.status();
      drawing.part = part.value();
    } else {
      std::string name = impl.UnusedPartName("xl/drawings/drawing", ".xml");
      auto id = impl.AddRelationship(sheet.part->name, reltype::kDrawing, name);
      if (!id) return id.status();
      drawing.part = impl.CreatePart(name, kDrawingXml, kDrawingType);
      pugi::xml_node before;
      // Takes the first element of the list that the sheet holds and inserts drawing before it,
      // keeping schema order; with none present it goes at the end.
      for (const char* local : kElementsAfterDrawing)
        if (!before) before = Child(root, ns::kMain, local);
      std::string tag = ChildName(root, "drawing");
      pugi::xml_node node = before ? root.insert_child_before(tag.c_str(), before) : root.append_child(tag.c_str());
      // The prefix DeclareNamespace returns is the one used for the id attribute.
      std::string r = DeclareNamespace(node, ns::kRelationships, "r");
      node.append_attribute((r + ":id").c_str()) = id.value().c_str();
      sheet.part->dirty = true;
    }
    // Ids go on after the highest in the drawing, for new and existing drawings alike.
    drawing.next_shape_id = HighestShapeId(drawing.part->Root()) + 1;
  }

  std::string media = UnusedMediaName(impl.package, impl.next_media_number, type->extension);
  // Putting PNG, JPEG or GIF bytes starts their compression on the shared thread pool at once.
  impl.package.Put(media, std::move(bytes));
  // type->extension + 1 skips the dot, so ".png" registers a default for "png".
  impl.EnsureDefaultType(std::string(type->extension + 1), type->content_type);
  auto image_relationship = impl.AddRelationship(drawing.part->name, reltype::kImage, media);
  if (!image_relationship) return image_relationship.status();

  // The id is used up even if a later step fails.
  std::uint32_t shape_id = drawing.next_shape_id++;
  // Without a given name, shape 3 is called "Picture 3".
  std::string name = options.name.empty() ? "Picture " + std::to_string(shape_id) : options.name;
  // The extent in EMU: 40x20 pixels become 381000 by 190500.
  std::string xml = AnchorXml(from, to, std::llround(picture_width * kEmuPerPixel),
                              std::llround(picture_height * kEmuPerPixel), shape_id, image_relationship.value(),
                              options.lock_aspect_ratio);
  pugi::xml_node root = drawing.part->Root();
  // Parsed straight into the drawing as its last child, without a document of its own.
  if (!root.append_buffer(xml.data(), xml.size())) return Error{"cannot place the picture in the drawing"};
  // The fragment just parsed is the root's last child.
  pugi::xml_node anchor = root.last_child();
  // Namespace declarations that the drawing's root already makes are left to it.
  for (pugi::xml_attribute a = anchor.first_attribute(); a;) {
    // Taken before removal, which would leave a unusable.
    pugi::xml_attribute next = a.next_attribute();
    // Only a declaration whose prefix the root binds to the same URI goes; one that differs stays,
    // so the fragment keeps its meaning.
    if (std::string_view(a.name()).rfind("xmlns:", 0) == 0 &&
        std::string_view(root.attribute(a.name()).value()) == a.value())
      anchor.remove_attribute(a);
    a = next;
  }
  // The prefixed names match what AnchorXml writes; the name goes in through set_value.
  anchor.child("xdr:pic").child("xdr:nvPicPr").child("xdr:cNvPr").attribute("name").set_value(name.c_str());
  drawing.part->dirty = true;
  return Status::Ok();
}

}  // namespace xlsx
