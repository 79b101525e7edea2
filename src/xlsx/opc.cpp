// Parts, relationships and content types of the package, and small text helpers.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "support/thread_pool.h"
#include "xlsx/workbook_impl.h"

namespace xlsx {
namespace {

// parse_declaration keeps the XML declaration in the tree so that saving writes it back, and
// parse_ws_pcdata keeps text nodes made only of white space, which pugixml would otherwise drop.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;
constexpr const char* kContentTypesPart = "[Content_Types].xml";
// The body of every new relationships part: an empty root in the package relationships namespace.
constexpr const char* kRelationshipsXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

// The folder of a part with its trailing slash, or "" for a part at the package root:
// "xl/workbook.xml" gives "xl/".
std::string ParentFolder(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of its source part.
std::string ResolveTarget(const std::string& source, const std::string& target) {
  // A target starting with "/" is taken from the package root; any other is appended to the
  // source's folder. Segments are then normalised: "." and empty ones are dropped, and ".."
  // removes the one before it, so "../docProps/app.xml" from "xl/workbook.xml" becomes
  // "docProps/app.xml". A ".." with nothing left to remove is ignored.
  std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : ParentFolder(source) + target;
  std::vector<std::string> segments;
  std::stringstream stream(joined);
  std::string segment;
  while (std::getline(stream, segment, '/')) {
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
  }
  std::string path;
  for (const auto& s : segments) path += (path.empty() ? "" : "/") + s;
  return path;
}

// Target of `part` written relative to the folder of `source`.
std::string RelativeTarget(const std::string& source, const std::string& part) {
  std::string folder = ParentFolder(source);
  std::string up;
  // Climbs one folder per step until it is a prefix of the part, adding "../" each time; "" is a
  // prefix of anything, so the loop ends at the root. From "xl/worksheets/sheet1.xml" to
  // "xl/drawings/drawing1.xml" this gives "../drawings/drawing1.xml".
  while (part.rfind(folder, 0) != 0) {
    folder = ParentFolder(folder.substr(0, folder.size() - 1));
    up += "../";
  }
  return up + part.substr(folder.size());
}

// Collects pugixml's output chunks into a string the caller owns, which must outlive the writer.
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, std::size_t size) override { out_.append(static_cast<const char*>(data), size); }

 private:
  std::string& out_;
};

// For the children of a relationships part's root, which Relationships() makes sure of.
bool IsRelationship(pugi::xml_node node) { return IsChildElement(node, ns::kPackageRelationships, "Relationship"); }

// Called here only on bytes below 0x20, where it lets tab, line feed and carriage return through
// unescaped.
bool IsXmlChar(std::uint32_t c) { return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF); }

}  // namespace

std::string RelationshipsPartOf(const std::string& source) {
  // The empty source stands for the package itself; otherwise "xl/workbook.xml" gives
  // "xl/_rels/workbook.xml.rels".
  if (source.empty()) return "_rels/.rels";
  auto slash = source.rfind('/');
  std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? source : source.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}

std::string EncodeXmlText(std::string_view text) {
  // Most texts hold neither a control character nor an underscore: nothing to escape.
  if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '_'; }))
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Any other control byte becomes _xHHHH_ with four upper-case hex digits, so byte 1 is written
    // as "_x0001_".
    if (c < 0x20 && !IsXmlChar(c)) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "_x%04X_", c);
      out += buffer;
    } else if (text.compare(i, 2, "_x") == 0 && i + 6 < text.size() + 0 && text[i + 6] == '_') {
      out += "_x005F_";  // a literal _xHHHH_ must not read back as an escape
      ++i;
      out += 'x';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string DecodeXmlText(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned value = 0;
    // An escape is "_x", four hex digits and "_"; a group whose digits do not all parse is copied
    // as it is. Values are written as UTF-8 of one to three bytes, so 0xE9 becomes the bytes 0xC3
    // 0xA9.
    if (i + 7 <= text.size() && text.compare(i, 2, "_x") == 0 && text[i + 6] == '_') {
      auto [end, ec] = std::from_chars(text.data() + i + 2, text.data() + i + 6, value, 16);
      if (ec == std::errc() && end == text.data() + i + 6) {
        if (value < 0x80) {
          out += static_cast<char>(value);
        } else if (value < 0x800) {
          out += static_cast<char>(0xC0 | (value >> 6));
          out += static_cast<char>(0x80 | (value & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (value >> 12));
          out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (value & 0x3F));
        }
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

namespace {

// The lower-case partner of a capital letter of the scripts that sheet names are written in:
// Latin (with the letters of Central and Eastern Europe), Greek and Cyrillic.
char32_t LowerCase(char32_t c) {
  // Each range maps its capitals by adding a fixed shift; first and last are both inclusive.
  struct Range {
    char32_t first, last;
    int shift;     // added to a capital
    bool paired;   // capitals and small letters alternate; `odd` says where the capitals are
    bool odd;
  };
  static constexpr Range kRanges[] = {
      {0x41, 0x5A, 0x20, false, false},    {0xC0, 0xD6, 0x20, false, false},    {0xD8, 0xDE, 0x20, false, false},
      {0x100, 0x12F, 1, true, false},      {0x132, 0x137, 1, true, false},      {0x139, 0x148, 1, true, true},
      {0x14A, 0x177, 1, true, false},      {0x179, 0x17E, 1, true, true},       {0x386, 0x386, 0x26, false, false},
      {0x388, 0x38A, 0x25, false, false},  {0x38C, 0x38C, 0x40, false, false},  {0x38E, 0x38F, 0x3F, false, false},
      {0x391, 0x3A1, 0x20, false, false},  {0x3A3, 0x3AB, 0x20, false, false},  {0x400, 0x40F, 0x50, false, false},
      {0x410, 0x42F, 0x20, false, false},  {0x460, 0x481, 1, true, false},      {0x48A, 0x4BF, 1, true, false},
  };
  // Checked before the table because its partner does not lie at any range's shift from it.
  if (c == 0x178) return 0xFF;  // Ÿ
  for (const Range& range : kRanges) {
    if (c < range.first || c > range.last) continue;
    // In paired ranges only code points of the capitals' parity move. With odd false, 0x100
    // becomes 0x101 and 0x101 is returned as it is; with odd true, the odd ones move, so 0x139
    // becomes 0x13A.
    if (range.paired && (c % 2 == 1) != range.odd) return c;
    return c + static_cast<char32_t>(range.shift);
  }
  return c;
}

}  // namespace

// Sheet names are compared without regard to case, as spreadsheet programs do.
std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // Two-byte sequences hold every letter that folds beyond ASCII; anything else is copied.
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      // Joins the two bytes into one code point (five bits from the lead byte, six from the
      // continuation byte), folds it and writes it back as two bytes.
      char32_t c = LowerCase((static_cast<char32_t>(lead & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      out += static_cast<char>(0xC0 | (c >> 6));  // every partner has a two-byte form as well
      out += static_cast<char>(0x80 | (c & 0x3F));
      i += 2;
    } else {
      // ASCII folds through the same table; bytes of three- and four-byte sequences, and stray
      // continuation bytes, are copied unchanged.
      out += lead < 0x80 ? static_cast<char>(LowerCase(lead)) : text[i];
      ++i;
    }
  }
  return out;
}

// Counts code points by counting every byte that is not a continuation byte (10xxxxxx).
std::size_t CountCharacters(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

Result<std::string> CellReference(std::uint32_t column, std::uint32_t row) {
  if (column < 1 || column > kMaxColumn || row < 1 || row > kMaxRow)
    return Error{"invalid cell coordinates [" + std::to_string(column) + ", " + std::to_string(row) + "]"};
  // Written from the end: the row's digits, then the column's letters before them.
  char buffer[16];
  char* start = std::end(buffer);
  // The column is written in bijective base 26. Column 28 gives 27 % 26 = 1, so 'B', then (28 - 1)
  // / 26 = 1 gives 'A'; with row 5 the result is "AB5".
  for (std::uint32_t r = row; r > 0; r /= 10) *--start = static_cast<char>('0' + r % 10);
  for (std::uint32_t c = column; c > 0; c = (c - 1) / 26) *--start = static_cast<char>('A' + (c - 1) % 26);
  return std::string(start, std::end(buffer));
}

Result<CellPosition> ParseCellReference(std::string_view reference) {
  CellPosition position;
  std::size_t i = 0;
  auto bad = [&] { return Error{"invalid cell reference \"" + std::string(reference) + "\""}; };
  // Column and row may each carry one "$", as in absolute references: "$AB$5" reads as column 28,
  // row 5.
  if (i < reference.size() && reference[i] == '$') ++i;
  for (; i < reference.size() && std::isalpha(static_cast<unsigned char>(reference[i])); ++i) {
    position.column = position.column * 26 + static_cast<std::uint32_t>(std::toupper(reference[i]) - 'A' + 1);
    // Checked after each letter, so a long run of letters fails before the column can overflow.
    if (position.column > kMaxColumn) return bad();
  }
  if (i < reference.size() && reference[i] == '$') ++i;
  auto [end, ec] = std::from_chars(reference.data() + i, reference.data() + reference.size(), position.row);
  // from_chars must consume the rest of the text. The last check rejects a row that does not begin
  // with a digit, and both the column and the row must be present and in range.
  if (ec != std::errc() || end != reference.data() + reference.size() || position.column == 0 || position.row == 0 ||
      position.row > kMaxRow || !std::isdigit(static_cast<unsigned char>(reference[i])))
    return bad();
  return position;
}

Result<XmlPart*> Workbook::Impl::Part(const std::string& name) {
  // Each part is parsed at most once and kept in `parts`; the returned pointer stays valid until
  // that entry is erased.
  if (auto it = parts.find(name); it != parts.end()) return it->second.get();
  const std::string* bytes = package.Find(name);
  if (!bytes) return Error{"missing part " + name};
  auto part = std::make_unique<XmlPart>();
  part->name = name;
  auto parsed = part->doc.load_buffer(bytes->data(), bytes->size(), kParseOptions);
  // Both a parse error and a document that has no root element fail here.
  if (!parsed || !part->doc.document_element()) return Error{"malformed part " + name + ": " + parsed.description()};
  XmlPart* raw = part.get();
  parts.emplace(name, std::move(part));
  return raw;
}

XmlPart* Workbook::Impl::CreatePart(const std::string& name, const std::string& xml, const std::string& content_type) {
  package.Put(name, xml);
  // Drops any cached tree so that Part parses the new bytes. `xml` must parse, since value() is
  // taken without a check.
  parts.erase(name);
  XmlPart* part = Part(name).value();
  part->dirty = true;
  if (!content_type.empty()) SetOverrideType(name, content_type);
  return part;
}

std::string Workbook::Impl::UnusedPartName(const std::string& stem, const std::string& extension) const {
  for (int n = 1;; ++n) {
    std::string name = stem + std::to_string(n) + extension;
    // Returns the first of stem1, stem2, … that the package lacks, for example with
    // "xl/worksheets/sheet" and ".xml". CreatePart puts new parts into the package at once, so the
    // next call sees them.
    if (!package.Contains(name)) return name;
  }
}

Result<XmlPart*> Workbook::Impl::Relationships(const std::string& source, bool create) {
  std::string name = RelationshipsPartOf(source);
  // A missing relationships part is an error unless `create` asks for an empty one to be added.
  if (!package.Contains(name)) {
    if (!create) return Error{"no relationships for " + source};
    return CreatePart(name, kRelationshipsXml, "");
  }
  auto part = Part(name);
  if (part && !IsElement(part.value()->Root(), ns::kPackageRelationships, "Relationships"))
    return Error{"malformed part " + name + ": it holds no relationships"};
  return part;
}

std::optional<std::string> Workbook::Impl::RelationshipTarget(const std::string& source, const std::string& id) {
  auto rels = Relationships(source, false);
  if (!rels) return std::nullopt;
  for (pugi::xml_node rel : rels.value()->Root().children())
    if (IsRelationship(rel) && id == rel.attribute("Id").value())
      return ResolveTarget(source, rel.attribute("Target").value());
  return std::nullopt;
}

// Returns the targets of every internal relationship of the type, in document order. TargetMode
// External marks links outside the package, and those are skipped.
std::vector<std::string> Workbook::Impl::TargetsOfType(const std::string& source, const std::string& type) {
  std::vector<std::string> targets;
  auto rels = Relationships(source, false);
  if (!rels) return targets;
  for (pugi::xml_node rel : rels.value()->Root().children())
    if (IsRelationship(rel) && type == rel.attribute("Type").value() &&
        std::string_view(rel.attribute("TargetMode").value()) != "External")
      targets.push_back(ResolveTarget(source, rel.attribute("Target").value()));
  return targets;
}

std::optional<std::string> Workbook::Impl::TargetOfType(const std::string& source, const std::string& type) {
  auto targets = TargetsOfType(source, type);
  if (targets.empty()) return std::nullopt;
  return targets.front();
}

Result<std::string> Workbook::Impl::AddRelationship(const std::string& source, const std::string& type,
                                                    const std::string& target) {
  auto rels = Relationships(source, true);
  if (!rels) return Error{rels.message()};
  XmlPart* part = rels.value();
  // The lowest free "rIdN": among N + 1 relationships one of rId1 to rId(N + 1) is free.
  auto relationships = part->Root().children();
  // Holds flags for rId1 through rId(N+1), where N is the number of children. Ids outside that
  // range, ids not starting with "rId" and ids with a leading zero cannot block a candidate and
  // are ignored. With rId1 and rId3 present, the flags are true, false, true, so rId2 is chosen.
  std::vector<bool> used(static_cast<std::size_t>(std::distance(relationships.begin(), relationships.end())) + 1);
  for (pugi::xml_node rel : relationships) {
    std::string_view taken = rel.attribute("Id").value();
    std::size_t number = 0;
    if (taken.substr(0, 3) != "rId") continue;
    auto [end, ec] = std::from_chars(taken.data() + 3, taken.data() + taken.size(), number);
    if (ec == std::errc() && end == taken.data() + taken.size() && taken[3] != '0' && number >= 1 && number <= used.size())
      used[number - 1] = true;
  }
  std::string id = "rId" + std::to_string(std::find(used.begin(), used.end(), false) - used.begin() + 1);
  // The new element takes the root's prefix, so it lands in the same namespace however the part
  // spells it, and its target is stored relative to the source.
  pugi::xml_node rel = part->Root().append_child(ChildName(part->Root(), "Relationship").c_str());
  rel.append_attribute("Id") = id.c_str();
  rel.append_attribute("Type") = type.c_str();
  rel.append_attribute("Target") = RelativeTarget(source, target).c_str();
  part->dirty = true;
  return id;
}

void Workbook::Impl::RemoveRelationshipsOfType(const std::string& source, const std::string& type) {
  auto rels = Relationships(source, false);
  if (!rels) return;
  for (pugi::xml_node rel = rels.value()->Root().first_child(); rel;) {
    // The next sibling is read before any removal, which would cut this node out of the chain.
    pugi::xml_node next = rel.next_sibling();
    if (IsRelationship(rel) && type == rel.attribute("Type").value()) {
      rels.value()->Root().remove_child(rel);
      rels.value()->dirty = true;
    }
    rel = next;
  }
}

void Workbook::Impl::EnsureDefaultType(const std::string& extension, const std::string& content_type) {
  pugi::xml_node types = content_types->Root();
  // Extensions are compared after FoldCase, so "XML" and "xml" count as the same default.
  for (pugi::xml_node d : types.children())
    if (IsElement(d, ns::kContentTypes, "Default") && FoldCase(d.attribute("Extension").value()) == FoldCase(extension))
      return;
  // Defaults precede overrides by convention; either order is valid.
  pugi::xml_node first_override = Child(types, ns::kContentTypes, "Override");
  std::string tag = ChildName(types, "Default");
  pugi::xml_node node =
      first_override ? types.insert_child_before(tag.c_str(), first_override) : types.append_child(tag.c_str());
  node.append_attribute("Extension") = extension.c_str();
  node.append_attribute("ContentType") = content_type.c_str();
  content_types->dirty = true;
}

void Workbook::Impl::SetOverrideType(const std::string& part, const std::string& content_type) {
  std::string part_name = "/" + part;
  // Removes any earlier override of the part first, so exactly one remains. The part name is
  // stored with a leading "/", as [Content_Types].xml names parts from the package root.
  RemoveOverrideType(part);
  pugi::xml_node node = content_types->Root().append_child(ChildName(content_types->Root(), "Override").c_str());
  node.append_attribute("PartName") = part_name.c_str();
  node.append_attribute("ContentType") = content_type.c_str();
  content_types->dirty = true;
}

void Workbook::Impl::RemoveOverrideType(const std::string& part) {
  std::string part_name = "/" + part;
  pugi::xml_node types = content_types->Root();
  for (pugi::xml_node o = types.first_child(); o;) {
    pugi::xml_node next = o.next_sibling();
    // Part names match after FoldCase, so an entry spelled in another case is removed too.
    if (IsElement(o, ns::kContentTypes, "Override") && FoldCase(o.attribute("PartName").value()) == FoldCase(part_name)) {
      types.remove_child(o);
      content_types->dirty = true;
    }
    o = next;
  }
}

Status Workbook::Impl::Serialise() {
  // These run before dirty parts are collected, so any part they leave dirty is saved in this
  // pass.
  FinishStrings();
  for (auto& [name, state] : sheet_states)
    if (state->part->dirty) FinishSheet(*state);
  std::vector<XmlPart*> changed;
  for (auto& [name, part] : parts)
    if (part->dirty) changed.push_back(part.get());
  // Each part on a task of its own: a large sheet and its shared strings take the longest.
  std::vector<std::string> texts(changed.size());
  // Each task writes only its own texts[i], so the tasks share no output; a set failures[i] is
  // reported as running out of memory.
  auto failures = support::ThreadPool::shared().parallelFor(changed.size(), [&](std::size_t i) {
    StringWriter writer(texts[i]);
    changed[i]->doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  });
  for (std::size_t i = 0; i < changed.size(); ++i)
    if (failures[i]) return Error{"out of memory while writing " + changed[i]->name};
  // The package changes only after every part has saved, so a failure leaves both it and the dirty
  // flags as they were.
  for (std::size_t i = 0; i < changed.size(); ++i) {
    package.Put(changed[i]->name, std::move(texts[i]));
    changed[i]->dirty = false;
  }
  return Status::Ok();
}

Result<std::unique_ptr<Workbook>> Workbook::Open(const std::string& path, const OpenOptions& options) {
  auto package = Package::Read(path, options);
  if (!package) return Error{package.message()};
  auto impl = std::make_unique<Impl>();
  impl->package = std::move(package.value());
  // The content types part must parse for the file to count as a package, and the pointer into
  // `parts` is kept for later defaults and overrides.
  auto types = impl->Part(kContentTypesPart);
  if (!types) return Error{"open " + path + ": not an Office Open XML package (" + types.message() + ")"};
  impl->content_types = types.value();
  if (Status loaded = impl->LoadWorkbook(); !loaded) return Error{"open " + path + ": " + loaded.message()};
  return std::unique_ptr<Workbook>(new Workbook(std::move(impl)));
}

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::~Workbook() = default;

// Holds nothing to release and always succeeds.
Status Workbook::Close() { return Status::Ok(); }

Status Workbook::Write(std::ostream& out) {
  if (Status s = impl_->Serialise(); !s) return s;
  return impl_->package.Write(out);
}

}  // namespace xlsx
