// Workbooks written by the tests as literal SpreadsheetML zipped with libzip, so that the
// .xlsx layer is never checked against its own writer, plus readers for what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace xlsx_fixture {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempFolder {
 public:
  // mkdtemp replaces the trailing XXXXXX of the pattern in place, in the string's own writable
  // buffer, and creates the folder under that unique name. A failure throws, so no test ever runs
  // without its folder.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "ov-xlsx-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder from " + pattern);
    path_ = pattern;
  }
  // Uses the error_code overload so that a failed removal is swallowed instead of throwing from a
  // destructor. Everything beneath the folder goes with it, including the converted files,
  // lo-profile and lo.log.
  ~TempFolder() { std::error_code ignored; fs::remove_all(path_, ignored); }
  // Joins a file name under the folder, as in folder / "out.zip".
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  // Set once by the constructor; every file the helpers write lies beneath it.
  fs::path path_;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// ZIP_TRUNCATE makes a second write to the same path replace the earlier archive rather than add
// to it. Entries go in the order given, and their names are flagged as UTF-8.
inline void WriteZip(const fs::path& path, const Entries& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    // With freep 0, libzip does not own the buffer and reads it only when zip_close writes the
    // archive. So each content string must stay alive until then, which `entries` does for the
    // whole call.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  // zip_close is where the archive is actually written; a nonzero result means nothing usable was
  // produced.
  ASSERT_EQ(zip_close(archive), 0);
}

// Every entry of a ZIP archive, by name.
inline std::map<std::string, std::string> ReadZip(const fs::path& path) {
  std::map<std::string, std::string> entries;
  int error = 0;
  // A missing file or a file that is not a ZIP archive records a non-fatal failure and yields an
  // empty map, so the test goes on and its comparisons fail.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) {
    ADD_FAILURE() << path << " is no ZIP archive";
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    // Stats first, for the size and name, then opens by index; if either call fails, `file` stays
    // null and the entry is skipped.
    zip_file_t* file = zip_stat_index(archive, i, 0, &stat) == 0 ? zip_fopen_index(archive, i, 0) : nullptr;
    if (!file) {
      ADD_FAILURE() << path << ": entry " << i << " cannot be read";
      continue;
    }
    // The buffer is sized from the stat. A short read is reported, but whatever was read is still
    // stored.
    std::string content(stat.size, '\0');
    if (zip_fread(file, content.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
      ADD_FAILURE() << path << ": " << stat.name << " is damaged";
    zip_fclose(file);
    // emplace keeps the first entry when two share a name.
    entries.emplace(stat.name, std::move(content));
  }
  // zip_discard closes the archive without writing anything back, as fits an archive opened
  // read-only.
  zip_discard(archive);
  return entries;
}

// The XML declaration that every generated XML part starts with.
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// SpreadsheetML's main namespace, used as the default namespace of the workbook, worksheet, sst,
// calcChain and styleSheet parts.
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Bound to the prefix r, for r:id in the workbook and sheets and for r:embed in drawings.
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// One worksheet. `id` becomes sheetId in workbook.xml (and, for the first sheet, the calc chain's
// i). Its 1-based position in Template::sheets names the part sheetN.xml and the relationship
// rIdSheetN.
struct Sheet {
  int id;
  std::string name;
  // Inserted verbatim inside <worksheet>. The sheet's relationships give its drawing the id rId1,
  // so a body that refers to the drawing uses that id.
  std::string body;  // children of <worksheet>: sheetFormatPr, cols, sheetData, mergeCells, drawing...
  // When not empty, it is written as drawingN.xml, together with the sheet's and the drawing's
  // relationship parts and xl/media/image1.png.
  std::string drawing = {};  // drawing part, when the sheet already has one (rId1 of the sheet)
};

struct Template {
  std::vector<Sheet> sheets;
  // Each string is the inner XML of one <si>, for example "<t>Total</t>". Its index in the vector
  // is the index a shared-string cell refers to.
  std::vector<std::string> shared_strings;  // <si> contents, literal
  std::string defined_names = {};           // <definedName> elements
  // The number of xf entries in cellXfs. Even indices have no border; odd ones have a thin border
  // and applyBorder. So 3 yields xf 0 plain, xf 1 bordered and xf 2 plain.
  int styles = 3;                           // number of cell formats
  // Adds xl/calcChain.xml with one cell, C4, on the first sheet's id, so it needs at least one
  // sheet.
  bool calc_chain = false;
  // When not empty, adds docProps/app.xml together with its package relationship and its content
  // type.
  std::vector<std::string> app_titles = {};  // "Titles of parts" of docProps/app.xml, when given
  Entries extra_parts = {};                  // further parts, written as they are
  // Written verbatim into [Content_Types].xml, right after the shared-strings override.
  std::string extra_content_types = {};      // <Override> elements for them
};

// The extended document properties with the sheet titles as spreadsheet programs write them.
inline std::string AppProperties(const std::vector<std::string>& titles) {
  // The HeadingPairs count and the TitlesOfParts vector size both come from titles.size(). For
  // example, {"Data","Summary"} gives <vt:i4>2</vt:i4> and size="2", followed by two lpstr.
  std::string xml = std::string(kXmlHead) +
                    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
                    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
                    "<Application>Tests</Application><HeadingPairs><vt:vector size=\"2\" baseType=\"variant\">"
                    "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>" +
                    std::to_string(titles.size()) + "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts>" +
                    "<vt:vector size=\"" + std::to_string(titles.size()) + "\" baseType=\"lpstr\">";
  // Titles are inserted without escaping, so a title holding & or < has to be given already
  // escaped.
  for (const auto& title : titles) xml += "<vt:lpstr>" + title + "</vt:lpstr>";
  return xml + "</vt:vector></TitlesOfParts></Properties>";
}

// A tiny valid PNG (1x1) for existing drawings.
inline std::string TinyPng() {
  static const unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D,
      0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // sizeof on the array counts exactly its bytes, with no terminator, and the string is built from
  // that length.
  return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

inline Entries TemplateEntries(const Template& t) {
  std::ostringstream types, workbook, workbook_rels, strings, styles;
  // The png default covers xl/media/image1.png, so the image needs no override of its own.
  types << kXmlHead << "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        << "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        << "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        << "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        << "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        << "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        << "<Override PartName=\"/docProps/core.xml\" "
           "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";
  // The override appears only when there are strings, matching the sharedStrings part written
  // further down.
  if (!t.shared_strings.empty())
    types << "<Override PartName=\"/xl/sharedStrings.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  types << t.extra_content_types;
  if (!t.app_titles.empty())
    types << "<Override PartName=\"/docProps/app.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>";
  if (t.calc_chain)
    types << "<Override PartName=\"/xl/calcChain.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>";
  workbook << kXmlHead << "<workbook xmlns=\"" << kMainNs << "\" xmlns:r=\"" << kRelNs << "\"><sheets>";
  // Styles always get the relationship rIdStyles; further relationships are appended as parts are
  // added.
  workbook_rels << kXmlHead << "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                << "<Relationship Id=\"rIdStyles\" "
                   "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                   "Target=\"styles.xml\"/>";
  Entries entries;
  // n is i + 1, independent of the sheet's id. With sheets {5,"Data"} and {2,"Summary"},
  // sheet1.xml gets sheetId 5 and sheet2.xml gets sheetId 2.
  for (std::size_t i = 0; i < t.sheets.size(); ++i) {
    const Sheet& s = t.sheets[i];
    std::string n = std::to_string(i + 1);
    types << "<Override PartName=\"/xl/worksheets/sheet" << n
          << ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    // The sheet name is inserted without escaping.
    workbook << "<sheet name=\"" << s.name << "\" sheetId=\"" << s.id << "\" r:id=\"rIdSheet" << n << "\"/>";
    workbook_rels << "<Relationship Id=\"rIdSheet" << n
                  << "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                     "Target=\"worksheets/sheet"
                  << n << ".xml\"/>";
    // The worksheet element declares both namespaces, so a body may use r:id without declaring it.
    entries.push_back({"xl/worksheets/sheet" + n + ".xml", std::string(kXmlHead) + "<worksheet xmlns=\"" + kMainNs +
                                                               "\" xmlns:r=\"" + kRelNs + "\">" + s.body +
                                                               "</worksheet>"});
    if (!s.drawing.empty()) {
      types << "<Override PartName=\"/xl/drawings/drawing" << n
            << ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>";
      // The sheet's own relationships give the drawing rId1.
      entries.push_back({"xl/worksheets/_rels/sheet" + n + ".xml.rels",
                         std::string(kXmlHead) +
                             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" "
                             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
                             "Target=\"../drawings/drawing" +
                             n + ".xml\"/></Relationships>"});
      entries.push_back({"xl/drawings/drawing" + n + ".xml", s.drawing});
      // The drawing's rId1 points at ../media/image1.png, which is the id ExistingDrawing embeds.
      entries.push_back({"xl/drawings/_rels/drawing" + n + ".xml.rels",
                         std::string(kXmlHead) +
                             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" "
                             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                             "Target=\"../media/image1.png\"/></Relationships>"});
      // Every drawing refers to the same media name, image1.png.
      entries.push_back({"xl/media/image1.png", TinyPng()});
    }
  }
  workbook << "</sheets>";
  // definedNames go after sheets and before calcPr, following the workbook schema's element order.
  if (!t.defined_names.empty()) workbook << "<definedNames>" << t.defined_names << "</definedNames>";
  workbook << "<calcPr calcId=\"191029\"/></workbook>";
  if (!t.shared_strings.empty()) {
    workbook_rels << "<Relationship Id=\"rIdStrings\" "
                     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                     "Target=\"sharedStrings.xml\"/>";
    // count and uniqueCount are both the number of strings, since each string is listed once.
    strings << kXmlHead << "<sst xmlns=\"" << kMainNs << "\" count=\"" << t.shared_strings.size() << "\" uniqueCount=\""
            << t.shared_strings.size() << "\">";
    for (const auto& si : t.shared_strings) strings << "<si>" << si << "</si>";
    strings << "</sst>";
    entries.push_back({"xl/sharedStrings.xml", strings.str()});
  }
  if (t.calc_chain) {
    workbook_rels << "<Relationship Id=\"rIdCalc\" "
                     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain\" "
                     "Target=\"calcChain.xml\"/>";
    // The single chain entry uses t.sheets[0].id as its sheet index, so a template with calc_chain
    // set must have a sheet.
    entries.push_back({"xl/calcChain.xml", std::string(kXmlHead) + "<calcChain xmlns=\"" + kMainNs +
                                               "\"><c r=\"C4\" i=\"" + std::to_string(t.sheets[0].id) +
                                               "\"/></calcChain>"});
  }
  workbook_rels << "</Relationships>";
  // Writes one font, two fills, two borders (none, and thin on all four sides) and one cell-style
  // xf. These are the indices the cellXfs below refer to.
  styles << kXmlHead << "<styleSheet xmlns=\"" << kMainNs << "\">"
         << "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
         << "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
            "patternType=\"gray125\"/></fill></fills>"
         << "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
         << "<border><left style=\"thin\"/><right style=\"thin\"/><top style=\"thin\"/><bottom "
            "style=\"thin\"/><diagonal/></border></borders>"
         << "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
         << "<cellXfs count=\"" << t.styles << "\">";
  // borderId alternates 0, 1, 0, … with i % 2, and applyBorder is added only on the odd ones.
  for (int i = 0; i < t.styles; ++i)
    styles << "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"" << (i % 2) << "\" xfId=\"0\""
           << (i % 2 ? " applyBorder=\"1\"" : "") << "/>";
  styles << "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         << "</styleSheet>";
  types << "</Types>";
  // Inserted at the front, so [Content_Types].xml is the archive's first entry, followed by the
  // package relationships.
  entries.insert(entries.begin(),
                 {{"[Content_Types].xml", types.str()},
                  {"_rels/.rels",
                   std::string(kXmlHead) +
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                       "Target=\"xl/workbook.xml\"/>"
                       "<Relationship Id=\"rId2\" "
                       "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
                       "Target=\"docProps/core.xml\"/>" +
                       (t.app_titles.empty()
                            ? std::string()
                            : "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                              "relationships/extended-properties\" Target=\"docProps/app.xml\"/>") +
                       "</Relationships>"},
                  {"docProps/core.xml",
                   std::string(kXmlHead) +
                       "<cp:coreProperties "
                       "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator>Audit "
                       "team</dc:creator></cp:coreProperties>"},
                  {"xl/workbook.xml", workbook.str()},
                  {"xl/_rels/workbook.xml.rels", workbook_rels.str()},
                  {"xl/styles.xml", styles.str()}});
  if (!t.app_titles.empty()) entries.push_back({"docProps/app.xml", AppProperties(t.app_titles)});
  // Extra parts go last, byte for byte as given.
  entries.insert(entries.end(), t.extra_parts.begin(), t.extra_parts.end());
  return entries;
}

inline void WriteTemplate(const fs::path& path, const Template& t) { WriteZip(path, TemplateEntries(t)); }

// An existing drawing with one picture (shape id 2) anchored at A1.
inline std::string ExistingDrawing() {
  // Anchors one picture at column 0, row 0. Its extent is 9525 EMU each way, that is one pixel at
  // 96 dpi (914400 / 96). r:embed="rId1" resolves through the drawing relationships
  // TemplateEntries writes.
  return std::string(kXmlHead) +
         "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"" +
         kRelNs +
         "\"><xdr:oneCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>0</xdr:row>"
         "<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx=\"9525\" cy=\"9525\"/><xdr:pic><xdr:nvPicPr>"
         "<xdr:cNvPr id=\"2\" name=\"Logo\"/><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"rId1\"/>"
         "<a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:prstGeom prst=\"rect\"><a:avLst/>"
         "</a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/></xdr:oneCellAnchor></xdr:wsDr>";
}

// Converts workbooks with headless LibreOffice in one run into the folder's "converted", with a
// profile of its own so that parallel tests do not share one; whether it succeeded.
inline bool RunLibreOffice(const std::vector<fs::path>& workbooks, const std::string& format, const TempFolder& folder) {
  // The output folder is created first. The profile goes under the temporary folder, so it is
  // removed with it.
  fs::create_directories(folder / "converted");
  // Single quotes keep paths containing spaces as one shell argument each.
  std::string command = "soffice -env:UserInstallation=file://" + (folder / "lo-profile").string() +
                        " --headless --convert-to '" + format + "' --outdir '" + (folder / "converted").string() + "'";
  // All workbooks are appended to one command, so soffice starts only once.
  for (const fs::path& workbook : workbooks) command += " '" + workbook.string() + "'";
  // Output and errors go to lo.log in the folder, where they can be read after a failed
  // conversion.
  command += " >'" + (folder / "lo.log").string() + "' 2>&1";
  // The result is true only when the shell reports exit status 0.
  return std::system(command.c_str()) == 0;
}

// Converts one workbook; returns the converted file's path, empty on failure.
inline fs::path ConvertWithLibreOffice(const fs::path& workbook, const std::string& format, const TempFolder& folder) {
  if (!RunLibreOffice({workbook}, format, folder)) return {};
  // Returns the first entry of "converted" in directory order, so the folder should hold only this
  // conversion's output. An empty folder falls through to the empty path.
  for (const auto& entry : fs::directory_iterator(folder / "converted")) return entry.path();
  return {};
}

// Converts several workbooks in one run (it starts once); the converted files' paths in the
// order of the workbooks, none on failure. `extension` names the converted files (".ods").
inline std::vector<fs::path> ConvertAllWithLibreOffice(const std::vector<fs::path>& workbooks, const std::string& format,
                                                       const std::string& extension, const TempFolder& folder) {
  // Expected outputs are derived from each input's file name. For example, a.xlsx with ".ods"
  // becomes converted/a.ods. A single missing output empties the whole result.
  if (!RunLibreOffice(workbooks, format, folder)) return {};
  std::vector<fs::path> converted;
  // Taken by value because replace_extension changes the path in place.
  for (fs::path workbook : workbooks) {
    fs::path result = folder / "converted" / workbook.filename().replace_extension(extension);
    if (!fs::exists(result)) return {};
    converted.push_back(result);
  }
  return converted;
}

// The texts of the non-empty cells of each sheet of an OpenDocument spreadsheet's content, row by
// row; a cell holding a picture reads "<picture>".
inline std::map<std::string, std::vector<std::string>> SheetTexts(const std::string& content) {
  pugi::xml_document doc;
  // The parse result is not checked: content that fails to parse gives an empty map. pugixml's
  // XPath matches qualified names literally, so the content must use the prefixes table: and
  // draw:.
  doc.load_string(content.c_str());
  std::map<std::string, std::vector<std::string>> sheets;
  for (pugi::xpath_node table : doc.select_nodes("//table:table")) {
    // operator[] creates the entry, so a sheet with no text still appears, with an empty list.
    // Tables that share a name share one list.
    auto& cells = sheets[table.node().attribute("table:name").value()];
    // Cells come in document order, that is row by row, left to right. table:covered-table-cell
    // has another name and is not matched.
    for (pugi::xpath_node cell : table.node().select_nodes(".//table:table-cell")) {
      // An image anywhere inside the cell reads as "<picture>", even when the cell also holds
      // text.
      if (cell.node().select_node(".//draw:image")) {
        cells.push_back("<picture>");
        continue;
      }
      std::string text;
      // All text nodes are joined with no separator, so two paragraphs "a" and "b" read "ab".
      for (pugi::xpath_node piece : cell.node().select_nodes(".//text()")) text += piece.node().value();
      // Empty cells are dropped, so the list keeps no column positions.
      if (!text.empty()) cells.push_back(text);
    }
  }
  return sheets;
}

inline std::string ReadFile(const fs::path& path) {
  // Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace xlsx_fixture

#include <stb_image_write.h>

namespace xlsx_fixture {

// The write callback for stb's *_to_func writers: `context` is the std::string passed alongside,
// and each chunk is appended to it.
inline void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

inline std::vector<unsigned char> Pixels(int width, int height) {
  // Three bytes per pixel (RGB), byte i set to i * 7 truncated to 8 bits. For example, byte 37 is
  // 259 mod 256 = 3. The result is the same on every call with the same size.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 3));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  return pixels;
}

inline std::string MakePng(int width, int height) {
  std::string bytes;
  auto pixels = Pixels(width, height);
  // The stride is width * 3, meaning tightly packed rows. The writer's return value is ignored, so
  // a failure shows as an empty string.
  stbi_write_png_to_func(AppendBytes, &bytes, width, height, 3, pixels.data(), width * 3);
  return bytes;
}

inline std::string MakeJpeg(int width, int height) {
  std::string bytes;
  auto pixels = Pixels(width, height);
  // Quality 90 on stb's 1 to 100 scale.
  stbi_write_jpg_to_func(AppendBytes, &bytes, width, height, 3, pixels.data(), 90);
  return bytes;
}

// A GIF whose logical screen is width x height with one background pixel drawn.
inline std::string MakeGif(int width, int height) {
  // Width and height are written little-endian in 16 bits each; for example, width 300 gives 0x2C
  // then 0x01. Only the low 16 bits of each are kept.
  std::string gif = "GIF89a";
  gif += static_cast<char>(width & 0xFF);
  gif += static_cast<char>(width >> 8);
  gif += static_cast<char>(height & 0xFF);
  gif += static_cast<char>(height >> 8);
  // This remainder is fixed; only the logical screen size above depends on the arguments.
  const unsigned char rest[] = {0x80, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,  // global colour table
                                0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  // image descriptor
                                0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  gif.append(reinterpret_cast<const char*>(rest), sizeof rest);
  return gif;
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
  // Binary mode, truncating a file already there.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace xlsx_fixture
