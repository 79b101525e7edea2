#pragma once
// Writes the export file "database.json" (format version 2) from company rows of the store.
//
// Every record gets a short id of the legacy file format. Within one file the same building,
// company, project or leakage always gets the same short id (references use it); contacts,
// addresses and descriptions get a fresh one each.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mongoModel/leakage_document.h"
#include "service/db/db.h"

namespace db {

// Draws one short id; the process's shared random source by default, a seeded one in tests.
using ShortIdSource = std::function<std::string()>;
// Entity id (UUID) to short id.
using NeDbIds = std::unordered_map<std::string, std::string>;

// The short id of the entity, drawn on the first request for its id.
const std::string& mapNeDbIds(const std::string& id, NeDbIds& ids, const ShortIdSource& draw);

// The whole content of "database.json": the rows in the order given (each one company with its
// projects, leakages, buildings and places), the user profiles, and the descriptions listed in
// their three tables. Rows without a company (a project whose company is gone) give no company,
// contact or address record; a company without contact or address gives records whose members
// are null; a leakage without a building copy has "buildingId" null, one without a place copy
// no "place".
std::string generateExportFile(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                               const std::vector<mongoModel::MetaDataUser>& users,
                               const mongoModel::LeakageDescriptionDTO& descriptions, const ShortIdSource& draw);
std::string generateExportFile(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                               const std::vector<mongoModel::MetaDataUser>& users,
                               const mongoModel::LeakageDescriptionDTO& descriptions);

// Where the records of the leakages' table go as they are made (each a JSON object), and the
// pictures the leakages name.
class LeakageLines {
 public:
  virtual ~LeakageLines() = default;
  virtual void add(std::string_view record) = 0;
  virtual void picture(const std::string& src) {}
};

class ExportWriter;
class ExportFileWriter;

// Adds every live company to the writer, as a company read lists them, one company (or small
// ones next to each other, up to `rowsPerRead` rows together) read and written at a time, the
// leakages kept as documents (export_db.cpp). The caller keeps writes out between the reads.
support::Status AddLiveCompanies(const DB& store, ExportFileWriter& writer, std::size_t rowsPerRead = kExportRowsPerRead);

// A test seam: called by AddLiveCompanies after each read of companies but the last, with the
// number of reads made.
using ExportReadHook = std::function<void(std::size_t readsMade)>;
void SetExportReadHook(ExportReadHook hook);

// The same file written company by company, so that no more than one company's rows is held:
// the tables before the leakages' are kept as text until the end, the leakages' table grows in a
// file of its own (`leakageTablePath`, made afresh, removed when the writer goes), and `finish`
// writes the export file from them. Byte for byte what generateExportFile writes of the same
// rows in the same order with the same short ids.
class ExportFileWriter {
 public:
  static support::Result<std::unique_ptr<ExportFileWriter>> Open(std::string leakageTablePath, ShortIdSource draw);
  ~ExportFileWriter();
  ExportFileWriter(const ExportFileWriter&) = delete;
  ExportFileWriter& operator=(const ExportFileWriter&) = delete;

  // One company row, whose projects' leakages are those a read kept (db.h: ProjectLeakages).
  void addRow(const mongoModel::GenericQueryResultDTO& row, const ProjectLeakages& leakages);
  // The pictures the rows name: the companies' logos and the leakages' pictures.
  const std::vector<std::string>& pictures() const;
  // Writes the export file at `path` (replacing it), with the descriptions and the profiles.
  support::Status finish(const std::string& path, const std::vector<mongoModel::MetaDataUser>& users,
                         const mongoModel::LeakageDescriptionDTO& descriptions);

 private:
  class LeakageFile;
  ExportFileWriter(std::unique_ptr<LeakageFile> leakages, ShortIdSource draw);
  std::unique_ptr<LeakageFile> leakages_;
  ShortIdSource draw_;
  std::unique_ptr<ExportWriter> writer_;
};

}  // namespace db
