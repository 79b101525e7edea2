/*
 * Turns query results into the version-2 export file. ExportWriter maps each company row, with its
 * buildings, projects and leakages, plus users and leakage descriptions, to the records of
 * export_format.h. It appends each record as a line to its table's text, and NeDbIds maps give
 * each long id one short id per entity kind; encode then wraps the tables in the envelope. Leakage
 * lines go to a LeakageLines sink: generateExportFile keeps them in memory, while ExportFileWriter
 * spools them to a file of their own and splices them, escaped, into the output in finish. Rows
 * and other records must be added before encode or finish, which consume the tables.
 */
#include "service/db/export_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <bson/bson.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <optional>

#include "conversation/conversation_helpers.h"
#include "service/db/export_format.h"
#include "support/files.h"
#include "support/json.h"
#include "utils/utls.h"

namespace db {
namespace {

namespace mm = mongoModel;

// Absent text reads as "", returned through one static empty string so the reference never
// dangles.
const std::string& textOf(const mm::Text& text) {
  static const std::string none;
  return text ? *text : none;
}

// A soft-deleted entity's time as Unix seconds; none for a live one ("" or a single character).
std::optional<DeletedAt> deletedAt(const mm::Text& stored) {
  // A stored text of zero or one character means not deleted; anything longer is converted to Unix
  // seconds and wrapped as {"$$date": n}.
  if (!stored || stored->size() <= 1) return std::nullopt;
  return DeletedAt{support::json::Value::number(utils::GetTimestampFromTimeString(*stored))};
}

std::optional<conversation::StringOrNumber> asText(const mm::Text& text) {
  // Absent text stays absent, so the member is omitted; present text is always written as a JSON
  // string.
  if (!text) return std::nullopt;
  return conversation::StringOrNumber{*text};
}

// A table's contents in the line format, grown record by record: the records joined by line
// feeds, each with every "},{" made "}\n{", which is what the line format makes of their array
// (a record is an object, so it has no bracket of the array's to take off).
void appendLine(std::string& contents, std::string_view record) {
  // No line feed goes before the first record. A single object has no "[" or "]" at its ends, so
  // transformJsonContentsForNeDb only splits its "},{" sequences.
  if (!contents.empty()) contents += '\n';
  contents += transformJsonContentsForNeDb(record);
}

template <class Record>
void appendRecord(std::string& contents, const Record& record) {
  // Encodes into a scratch string because appendLine has to transform the record's own text before
  // it joins the table.
  std::string json;
  AppendJson(json, record);
  appendLine(contents, json);
}

}  // namespace

// The tables of one file, filled row by row as their contents and encoded at the end; the
// leakages' table goes to `leakages`.
struct ExportTables {
  // Each string holds one table in the line format; encode moves them out and leaves them empty.
  std::string buildings, companies, addresses, contacts, projects;
  std::string measures, replacements, failures, users;
};

class ExportWriter {
 public:
  // Both draw and leakages are held by reference and must outlive the writer.
  ExportWriter(const ShortIdSource& draw, LeakageLines& leakages) : draw_(draw), leakages_(leakages) {}

  // A company row; the leakages of its projects are theirs, or, when given, those documents that
  // a read kept of each (one list per project, in order; none: the project's list is not there).
  void addRow(const mm::GenericQueryResultDTO& row, const ProjectLeakages* kept = nullptr) {
    // Buildings are written from the merged list of the row's locations, not from row.Locations
    // directly.
    const std::vector<mm::Location> buildings = conversation::MergeLocations(row.Locations, true, true, false);
    // Without a company, buildings get an empty company name, and projects get none, which is
    // written as null.
    const std::optional<std::string> companyName = row.Company ? std::optional(textOf(row.Company->Name)) : std::nullopt;
    if (row.Company) addCompany(*row.Company);
    for (const mm::Location& building : buildings) {
      appendRecord(tables_.buildings,
                   Building{textOf(building.Name), companyName.value_or(""), std::nullopt,
                            mapNeDbIds(textOf(building.ID), buildingIds_, draw_), textOf(building.ID),
                            deletedAt(building.DeletedAt)});
    }
    // Projects are walked by index so that p picks the matching list in kept.
    for (std::size_t p = 0; p < row.Projects.size(); ++p) {
      const mm::Project& project = row.Projects[p];
      const std::string& shortId = addProject(project, companyName);
      if (!kept) {
        if (project.Leakages)
          for (const mm::Leakage& leakage : *project.Leakages) addLeakage(leakage, shortId);
      } else if (const mm::Documents* documents = p < kept->size() ? (*kept)[p].get() : nullptr) {
        // Each kept document is decoded from its stored bytes and then mapped like any other
        // leakage.
        for (std::size_t i = 0; i < documents->size(); ++i) addLeakage(decoded(documents->bytes(i)), shortId);
      }
    }
  }

  void addUser(const mm::MetaDataUser& u) {
    appendRecord(tables_.users, User{u.Street, u.Number, u.Zip, u.City, u.Email, u.Phone, u.Prename, u.Surname,
                                     u.Company, u.Language, u.Image});
  }

  void addDescriptions(const mm::LeakageDescriptionDTO& descriptions) {
    addCommX(tables_.measures, descriptions.Measures);
    addCommX(tables_.replacements, descriptions.Replacements);
    addCommX(tables_.failures, descriptions.Failures);
  }

  // The whole file, the leakages' table holding `leakageContents`.
  std::string encode(std::string leakageContents) {
    Export file;
    file.AppVersion = kExportAppVersion;
    // Moves each table's text into its entry, so a second encode would find the tables empty;
    // entries follow the order of the table names in export_format.h.
    const auto table = [&](const char* name, std::string& contents) {
      file.Entries.push_back(ExportEntry{name, std::move(contents)});
    };
    table(kBuildingTable, tables_.buildings);
    table(kCompanyTable, tables_.companies);
    table(kAddressTable, tables_.addresses);
    table(kContactTable, tables_.contacts);
    table(kProjectTable, tables_.projects);
    table(kLeakageTable, leakageContents);
    table(kMeasureTable, tables_.measures);
    table(kReplacementTable, tables_.replacements);
    table(kFailureTable, tables_.failures);
    table(kUserTable, tables_.users);
    std::string out;
    // The whole file is one compact JSON object beginning with kExportFilePrefix.
    AppendJson(out, file);
    return out;
  }

 private:
  void addCompany(const mm::Company& company) {
    // A company without a contact or an address still gets both records, with every member null.
    const mm::Contact contact = company.Contact.value_or(mm::Contact{});
    const mm::Address address = company.Address.value_or(mm::Address{});
    // Contact and address ids are drawn afresh for every company row, while the company's own
    // short id comes from companyIds_. A company repeated across rows therefore keeps one short id
    // but gets new contact and address records each time.
    const std::string contactId = draw_();
    appendRecord(tables_.contacts, Contact{contact.Prename, contact.Surname, contact.Phone, contact.Email, contact.Role,
                                           contactId});
    const std::string addressId = draw_();
    appendRecord(tables_.addresses, Address{address.Street, address.Number, address.Zip, address.City, addressId});
    appendRecord(tables_.companies, Company{textOf(company.Name), company.Logo, contactId, addressId,
                                            deletedAt(company.DeletedAt),
                                            mapNeDbIds(textOf(company.ID), companyIds_, draw_)});
  }

  // The project's record, and its short id.
  const std::string& addProject(const mm::Project& p, const std::optional<std::string>& companyName) {
    Project project;
    project.Name = textOf(p.Name);
    project.Description = p.Description;
    project.CostBase = p.CostBase;
    project.CostTime = p.CostTime;
    project.CostUnit = p.CostUnit;
    project.Co2Amount = asText(p.Co2Amount);
    project.Co2Unit = p.Co2Unit;
    project.UnitV = p.UnitV;
    project.EnergyAmount = p.EnergyAmount;
    project.EnergyUnit = p.EnergyUnit;
    project.EnergyCost = p.EnergyCost;
    project.Company = companyName;
    project.DeletedAt = deletedAt(p.DeletedAt);
    // This short id is what the project's leakages store as projectId.
    const std::string& shortId = mapNeDbIds(textOf(p.ID), projectIds_, draw_);
    project.ShortId = shortId;
    // Every exported project and leakage is marked editable.
    project.CanEdit = true;
    project.ElPr = p.ElPr;
    project.SpPw = p.SpPw;
    project.USpPw = p.USpPw;
    project.SpPwId = p.SpPwID;
    project.CMod = p.Cmod;
    project.SigE3 = p.SigE3;
    appendRecord(tables_.projects, project);
    return shortId;
  }

  // A leakage kept as the company row holds it, decoded whole.
  static mm::Leakage decoded(std::string_view bytes) {
    mm::Leakage leakage;
    bson_t document;
    // bson_init_static reads the bytes in place; if it rejects them, the leakage stays
    // default-constructed. FromBson's result is ignored.
    if (bson_init_static(&document, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
      (void)mm::FromBson(&document, leakage);  // checked when it was kept
    return leakage;
  }

  // The leakage's record, unless it has no id.
  void addLeakage(const mm::Leakage& l, const std::string& projectShortId) {
    // A leakage with no id, or an empty one, produces no record and reports no pictures.
    if (!l.ID || l.ID->empty()) return;
    Leakage leakage;
    // The building link is the location's long ID, which matches the building record's "id", not
    // its "_id".
    leakage.BuildingId = l.Location ? l.Location->ID : std::nullopt;
    leakage.Place = l.Place ? l.Place->Name : std::nullopt;
    leakage.LeakTag = l.LeakTag;
    leakage.Level = l.Level;
    leakage.Pressure = l.Pressure;
    leakage.UnitP = l.UnitP;
    leakage.Distance = l.Distance;
    leakage.UnitD = l.UnitD;
    leakage.CostBase = l.CostBase;
    leakage.CostUnit = l.CostUnit;
    leakage.CostTime = l.CostTime;
    leakage.ResLeakage = asText(l.ResLeakage);
    leakage.ResUnitL = l.ResUnitL;
    leakage.LossCosts = l.LossCosts;
    leakage.Date = l.Date;
    leakage.Time = l.Time;
    leakage.Actions = l.Actions;
    leakage.Status = l.Status;
    leakage.Priority = l.Priority;
    leakage.Comment = l.Comment;
    leakage.SolvedAt = l.SolvedAt;
    leakage.SolvedBy = l.SolvedBy;
    // The project is linked by its short id, so it matches the project record's "_id".
    leakage.ProjectId = projectShortId;
    leakage.UnitV = l.UnitV;
    leakage.CommR = l.CommR;
    leakage.CommM = l.CommM;
    leakage.CommF = l.CommF;
    leakage.CommRup = l.CommRup;
    leakage.Note = l.Note;
    leakage.DeletedAt = deletedAt(l.DeletedAt);
    // An absent or empty image list leaves Images unset, which the writer emits as null.
    if (l.Images && !l.Images->empty()) {
      leakage.Images.emplace();
      for (const mm::Image& image : *l.Images)
        leakage.Images->push_back(
            Image{textOf(image.Src), image.Checked.value_or(false), image.OriginalImage.value_or(false), ""});
    }
    leakage.ShortId = mapNeDbIds(*l.ID, leakageIds_, draw_);
    leakage.CanEdit = true;
    std::string json;
    AppendJson(json, leakage);
    // The sink receives the whole record's JSON and makes the line-format text itself.
    leakages_.add(json);
    // Each image that has a source is reported to the sink, one call per image.
    if (l.Images)
      for (const mm::Image& image : *l.Images)
        if (image.Src) leakages_.picture(*image.Src);
  }

  void addCommX(std::string& table, const std::vector<mm::CommX>& descriptions) {
    // Each description gets a newly drawn id, so the same text listed twice gives two records.
    for (const mm::CommX& description : descriptions) appendRecord(table, CommX{textOf(description.Name), draw_()});
  }

  const ShortIdSource& draw_;
  LeakageLines& leakages_;
  // There is one map per entity kind, so the same long id in two kinds can receive two different
  // short ids.
  NeDbIds buildingIds_, companyIds_, projectIds_, leakageIds_;
  ExportTables tables_;
};

namespace {

// The leakages' table held as text.
class LeakagesInMemory final : public LeakageLines {
 public:
  // Joins lines the same way as the other tables, so generateExportFile can hand this text
  // straight to encode.
  void add(std::string_view record) override { appendLine(contents, record); }
  std::string contents;
};

}  // namespace

const std::string& mapNeDbIds(const std::string& id, NeDbIds& ids, const ShortIdSource& draw) {
  // Draws only on a miss: the first call for "abc" stores draw()'s result, say "s1", and every
  // later call returns "s1" without drawing. The returned reference points into ids.
  auto found = ids.find(id);
  if (found == ids.end()) found = ids.emplace(id, draw()).first;
  return found->second;
}

std::string generateExportFile(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                               const std::vector<mongoModel::MetaDataUser>& users,
                               const mongoModel::LeakageDescriptionDTO& descriptions, const ShortIdSource& draw) {
  LeakagesInMemory leakages;
  ExportWriter writer(draw, leakages);
  // Rows come first, then descriptions, then users. Every new id draws from the same source, so
  // this order decides which short id each record gets.
  for (const auto& row : rows) writer.addRow(row);
  writer.addDescriptions(descriptions);
  for (const auto& user : users) writer.addUser(user);
  return writer.encode(std::move(leakages.contents));
}

std::string generateExportFile(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                               const std::vector<mongoModel::MetaDataUser>& users,
                               const mongoModel::LeakageDescriptionDTO& descriptions) {
  // Short ids come from utils::GenerateNeDbId by default.
  return generateExportFile(rows, users, descriptions, ShortIdSource(utils::GenerateNeDbId));
}

// The leakages' table in a file of its own, in the line format, written a megabyte at a time.
class ExportFileWriter::LeakageFile final : public LeakageLines {
 public:
  LeakageFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  // The leakages' file is scratch space: it is closed and deleted whenever the writer is
  // destroyed, whether or not finish ran.
  ~LeakageFile() override {
    ::close(fd_);
    std::remove(path_.c_str());
  }

  void add(std::string_view record) override {
    // Line feeds go only between records, as in appendLine, so the spooled text matches the
    // in-memory table.
    if (!empty_) buffer_ += '\n';
    empty_ = false;
    buffer_ += transformJsonContentsForNeDb(record);
    // The buffer is written out once it reaches kFlushBytes, which bounds memory for large
    // exports.
    if (buffer_.size() >= kFlushBytes) flush();
  }
  void picture(const std::string& src) override { pictures.push_back(src); }

  // The contents as a JSON string's characters, into `out` (the file's descriptor), after the
  // rest was written; the first failure met on the way, if any.
  support::Status copyEscapedTo(int out, const std::string& outPath) {
    // The last buffered lines are written first; a write failure recorded earlier is returned
    // instead of copying anything.
    flush();
    if (!failure_.ok()) return failure_;
    std::string chunk(kFlushBytes, '\0'), escaped;
    for (std::uint64_t at = 0;;) {
      // pread takes an explicit offset, so reading starts at the beginning even though the writes
      // left the descriptor's position at the end.
      const ssize_t got = ::pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return support::files::systemError("read", path_, errno);
      // Reading zero bytes means the whole table has been copied.
      if (got == 0) return {};
      at += static_cast<std::uint64_t>(got);
      escaped.clear();
      // Each chunk is quoted as a JSON string, and its surrounding quotes are dropped so the
      // pieces join into the one string that finish leaves open.
      support::json::appendQuoted(escaped, std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      if (support::Status written =
              support::files::writeFully(out, std::string_view(escaped).substr(1, escaped.size() - 2), outPath);
          !written)
        return written;
    }
  }

  std::vector<std::string> pictures;

 private:
  // One megabyte sets both the write buffer's threshold and the size of each read chunk.
  static constexpr std::size_t kFlushBytes = 1 << 20;
  void flush() {
    // After a failure, later flushes are skipped, so failure_ keeps the first error.
    if (buffer_.empty() || !failure_.ok()) return;
    failure_ = support::files::writeFully(fd_, buffer_, path_);
    buffer_.clear();
  }

  const std::string path_;
  const int fd_;
  std::string buffer_;
  bool empty_ = true;
  support::Status failure_;
};

// writer_ refers to draw_ and *leakages_, so both must be set up before it and must outlive it.
ExportFileWriter::ExportFileWriter(std::unique_ptr<LeakageFile> leakages, ShortIdSource draw)
    : leakages_(std::move(leakages)), draw_(std::move(draw)), writer_(std::make_unique<ExportWriter>(draw_, *leakages_)) {}

ExportFileWriter::~ExportFileWriter() = default;

support::Result<std::unique_ptr<ExportFileWriter>> ExportFileWriter::Open(std::string leakageTablePath,
                                                                          ShortIdSource draw) {
  // Any existing file is truncated, and a new one is created readable and writable only by its
  // owner.
  const int fd = ::open(leakageTablePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return support::files::systemError("open", leakageTablePath, errno);
  auto leakages = std::make_unique<LeakageFile>(std::move(leakageTablePath), fd);
  return std::unique_ptr<ExportFileWriter>(new ExportFileWriter(std::move(leakages), std::move(draw)));
}

void ExportFileWriter::addRow(const mongoModel::GenericQueryResultDTO& row, const ProjectLeakages& leakages) {
  // A non-empty company logo is listed as a picture ahead of the pictures of that row's leakages.
  if (row.Company && row.Company->Logo && !row.Company->Logo->empty()) leakages_->pictures.push_back(*row.Company->Logo);
  writer_->addRow(row, &leakages);
}

const std::vector<std::string>& ExportFileWriter::pictures() const { return leakages_->pictures; }

support::Status ExportFileWriter::finish(const std::string& path, const std::vector<mongoModel::MetaDataUser>& users,
                                         const mongoModel::LeakageDescriptionDTO& descriptions) {
  writer_->addDescriptions(descriptions);
  for (const auto& user : users) writer_->addUser(user);
  // The file with the leakages' table empty, their contents going where its empty text stands.
  const std::string file = writer_->encode("");
  const std::string member = std::string(R"("filename":")") + kLeakageTable + R"(","contents":")";
  // Quotes inside texts are escaped in the written JSON, so the first match is the member itself
  // and not text that contains it.
  const std::size_t found = file.find(member);
  if (found == std::string::npos) return support::makeError("the export file has no leakages' table to fill");
  // contents indexes the closing quote of the empty string. The file is written as the part before
  // it, then the escaped spool, then the rest starting at that quote.
  const std::size_t contents = found + member.size();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return support::files::systemError("open", path, errno);
  // Each later step runs only if every earlier one succeeded.
  support::Status written = support::files::writeFully(fd, std::string_view(file).substr(0, contents), path);
  if (written) written = leakages_->copyEscapedTo(fd, path);
  if (written) written = support::files::writeFully(fd, std::string_view(file).substr(contents), path);
  // A close error is reported only when nothing failed before it, so the first failure is the one
  // returned.
  if (::close(fd) != 0 && written) written = support::files::systemError("close", path, errno);
  return written;
}

}  // namespace db
