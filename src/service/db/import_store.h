#pragma once
// What every import shares once its rows are being built: storing them so that the store holds
// the complete old rows or the complete new ones at every step that a crash or a stalled store
// can interrupt, finishing or undoing what an earlier import left unfinished, and the rules for
// names taken from imported data.
//
// Every new row gets an _id of a range drawn for its import: ObjectIds that share a timestamp
// and a random part, the last four bytes counting up, all above every _id stored when a
// replacing import begins. Before its first write the import records itself in "metaData"
// (type "import"): its range, whether it replaces the stored rows (and the top _id of those),
// its own folder in the temporary folder (the journal of its pictures) and the user profile it
// brings. Its rows are stored in batches, then its pictures brought in; then the record's phase
// changes from "storing" to "stored": that one write is the switch. Undoing is "delete the
// range and put the pictures back"; finishing is "write the profile, delete the rows up to the
// old top _id, note the pictures no row uses". Rows are deleted a batch at a time, so that no
// call grows with the store. Each step touches only its own side and may be repeated, so that a
// write the server runs late, after its caller gave up on the deadline, is caught by the
// repetition; a phase changes only by a write that names the phase before, so a late switch and
// an undo cannot both take effect. What a crash or a store that stays away leaves is settled by
// the next import or the next start. Once an import is settled, its own folder (the pictures it
// replaced) and the pictures noted unused are removed from disk, after reads may go on again
// and before writes and imports may: a picture noted unused that a row names by the time it
// would be removed stays.
//
// While an import stores its rows, a read sees the old rows and the new ones stored so far;
// after the switch, the new rows and those old ones not yet removed. Writes wait
// for the import, and everything waits for one left unsettled (import_gate.h).
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mongoModel/leakage_document.h"
#include "service/db/db.h"
#include "service/db/import_gate.h"
#include "service/file/import_images.h"

namespace db::imports {

// Where the rows of an import go as they are built.
class RowSink {
 public:
  // The user profile the import brings; given before the first row.
  virtual void setProfile(std::optional<mongoModel::MetaDataUser> profile) = 0;
  virtual void add(mongoModel::LeakageDocument&& row) = 0;
  // The error that ended the storing, after which more rows are of no use.
  virtual support::Status status() const = 0;

 protected:
  ~RowSink() = default;
};

// Rows kept in memory, encoded (building without a store).
class RowList final : public RowSink {
 public:
  void setProfile(std::optional<mongoModel::MetaDataUser> given) override { profile = std::move(given); }
  void add(mongoModel::LeakageDocument&& row) override;
  support::Status status() const override { return {}; }
  std::vector<Bson> rows;
  std::optional<mongoModel::MetaDataUser> profile;
};

struct ImportOptions {
  // The new rows replace every row stored when the import began; otherwise they join them.
  bool replaces = false;
  // After a replacing switch, the pictures that no row uses any more go too.
  bool removesOldPictures = false;
  // Pictures that the import has already written into the image folder under new names.
  std::vector<std::string> createdPictures;
  // Brings the import's pictures into the image folder (see import_pictures.h) before the
  // switch; none for an import without pictures.
  std::string picturesFrom;
  std::function<void(file::ImageFolderChanges& changes)> bringInPictures;
  // Asked before the first write: true when the client that asked for the import has gone, and
  // the import then changes nothing.
  std::function<bool()> givenUp;
};

// One import's writes, as described above. Rows are encoded as they come and stored in
// batches; the first batch makes the import's record. An import that ends without finish()
// (a failure while its rows were built) is undone.
class ImportWriter final : public RowSink {
 public:
  ImportWriter(const DB& store, ImportOptions options);
  ~ImportWriter();
  ImportWriter(const ImportWriter&) = delete;
  ImportWriter& operator=(const ImportWriter&) = delete;

  // The profile the switch writes.
  void setProfile(std::optional<mongoModel::MetaDataUser> profile) override { profile_ = std::move(profile); }
  void add(mongoModel::LeakageDocument&& row) override;
  support::Status status() const override { return status_; }
  std::size_t rows() const { return rows_; }

  // After the last row: stores the rows still held (an import without rows is refused before
  // anything is written), brings in the pictures, switches and removes what the new rows
  // replace. Complete once the switch has gone through, also when what is left after it (the
  // rows and pictures it replaces, its record) could not all be removed now, which the settling
  // in the background does (DB::LeaveImportsUnsettled) while reads wait. Unchanged when the
  // import was undone (status() tells why) or is to be undone: when whether its switch went
  // through cannot be told, it notes on disk that the settling is to undo it in any case. Not
  // known yet when that note cannot be made durable (written, and its folder synced): the
  // settling then goes by the stored phase, or by the note if it is there all the same.
  Outcome finish();

  // The import's record and its counted writes (defined with the writer).
  struct Record;
  class Writes;

 private:
  support::Status drawRange();
  support::Status begin();
  support::Status flush();
  void undo();
  void leftUnsettled();

  std::unique_ptr<Writes> writes_;
  ImportOptions options_;
  std::optional<mongoModel::MetaDataUser> profile_;
  std::unique_ptr<Record> range_;  // drawn with the first row
  bool begun_ = false;             // the record may be stored
  std::vector<Bson> batch_;
  std::size_t rows_ = 0;
  support::Status status_;
  bool settled_ = false;
};

// What settling the unfinished imports left: the own folders (their names in the temporary
// folder) of those that stay unfinished, unless the store could not tell which they are.
struct Unsettled {
  bool known = false;
  std::set<std::string> folders;
  bool none() const { return known && folders.empty(); }
};

// Finishes or undoes every import that was left unfinished (see above); one that cannot be
// settled now stays recorded for the next try. With `later`, what the imports settled leave on
// disk (their own folders, with the pictures they replaced and those no row uses any more) is
// not removed but added there, for the caller to remove once it has let reads go on, before it
// lets go of the gate.
Unsettled SettleUnfinishedImports(const DB& store, std::vector<std::string>* later = nullptr);

// What an import does first, holding the import gate: settles what earlier imports left. Refused
// with kEarlierUnfinished (logged) when one stays unfinished, which is then settled in the
// background.
inline constexpr const char* kEarlierUnfinished = "an earlier import is unfinished and cannot be settled now: no import";
support::Status SettleEarlierImports(const DB& store);

// Removes from the temporary folder what interrupted imports and exports left: the folders of
// imports ("import-*") that no unfinished import still needs, and files that were being written
// (their names hold ".partial-"). While the unfinished imports are not known, the folders that
// may hold what one needs stay. Of the pictures that the folder of a settled import noted
// unused, those that rows name by now stay (the folder too, when the store cannot tell).
void RemoveExchangeLeftovers(const DB& store, const std::string& tempFolder, const Unsettled& unsettled);

// At start-up, before the service listens: reads which imports were left unfinished (their
// records, not their rows) and removes the leftovers of interrupted imports and exports from the
// temporary folder. Whatever an interrupted import left, or whenever the store does not answer,
// the import gate is left unsettled and the settling goes on in the background: requests wait at
// the gate meanwhile, however long finishing or undoing takes, and a start with nothing to
// settle makes none wait.
void SettleExchangesAtStart(const DB& store, const std::string& tempFolder);

// What an import that the machine cannot hold fails with, and the test for it: whether the
// memory the system has free is still above a floor (the service shares a desktop machine, and
// memory that runs out ends more than the import).
inline constexpr const char* kNoMemoryLeft = "the import file needs more memory than this machine has free";
bool EnoughMemoryLeft();
// Asks EnoughMemoryLeft for a reader of many records: at its first record and every 4,096th
// after, since reading /proc for each would cost more than the record.
class MemoryWatch {
 public:
  bool roomLeft() {
    if (++sinceCheck_ < kRecordsPerCheck) return true;
    sinceCheck_ = 0;
    return EnoughMemoryLeft();
  }

 private:
  static constexpr std::size_t kRecordsPerCheck = 4096;
  std::size_t sinceCheck_ = kRecordsPerCheck - 1;  // the first record is checked
};
// How many parsed JSON values the memory the system has free above that floor can hold.
std::size_t AffordableJsonValues();
// A test seam: the floor of free memory (256 MB unless set), and back to it with none.
void SetMemoryFloor(std::optional<std::uint64_t> bytes);

// A test seam: called before each store write of an import, or of a settling of unfinished ones,
// with the write's number (from 1) and what it does, and once more when the import is complete
// (step kImportComplete). In the service, the environment variable kHaltVariable set to a number
// N makes every import and every settling stop for good before its N-th write (to test what a
// crash there leaves, or what the service does while a settling takes long); it is read once, at
// start-up.
// Also called with number 0 and step kReadsGoOn by a settling that let reads go on, before it
// removes the files that the imports it settled left on disk.
// The hook may throw ImportCrash to stop the import before that write as a crash would: the
// import is not undone on its way out and writes nothing more.
using ImportWriteHook = std::function<void(int number, std::string_view step)>;
inline constexpr std::string_view kImportComplete = "complete";
inline constexpr std::string_view kReadsGoOn = "reads go on";
struct ImportCrash {};
void SetImportWriteHook(ImportWriteHook hook);
// A test seam: called after each store write of an import with the number and step it was
// announced with and whether it went through (a test that stops the store learns so when a
// write has given up on it).
using ImportWrittenHook = std::function<void(int number, std::string_view step, bool done)>;
void SetImportWrittenHook(ImportWrittenHook hook);
inline constexpr const char* kHaltVariable = "LEAKAGE_SERVICE_TEST_HALT_IMPORT_BEFORE_WRITE";

// A picture or logo name taken from imported data, when it is a plain file name (one that
// can only name a file inside the image folder); otherwise the name is logged with `what`
// and dropped. An absent or empty name is dropped without a log entry.
std::optional<std::string> PictureName(const std::optional<std::string>& name, std::string_view what);

// The text key of the description maps: trimmed, in lower case.
std::string DescriptionKey(std::string_view text);

// Draws a new UUID for the key on its first request and gives the same one afterwards.
using IdMap = std::unordered_map<std::string, std::string>;
std::string& mapUUIDs(const std::string& key, IdMap& ids);

}  // namespace db::imports
