#include "service/db/import_pictures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "configs/env_config.h"
#include "service/file/file_service.h"
#include "support/files.h"
#include "support/json.h"
#include "support/log.h"
#include "support/paths.h"

namespace db::imports {
namespace {

constexpr const char* kJournalName = "pictures.journal";
constexpr char kAdded = '+';     // no picture of that name was there before
constexpr char kReplaced = '=';  // the picture that was there waits among the replaced ones
// The pictures that no row uses any more once the import is finished, one per line.
constexpr const char* kUnusedName = "unused.pictures";
constexpr char kUnused = '-';
// Present when the import answered that it changed nothing.
constexpr const char* kAnsweredUnchangedName = "answered-unchanged";
constexpr std::string_view kUnusedNotNoted = "could not note the pictures no row uses, removed at once: ";
constexpr std::string_view kNotRestored = "could not put back a picture replaced by an unfinished import: ";
constexpr std::string_view kNotRemoved = "could not remove a picture: ";

struct Entry {
  std::string name;
  char kind = kAdded;
  bool replaced() const { return kind == kReplaced; }
};

std::mutex syncHookMutex;
FolderSyncHook syncHook;

std::string imageFolder() { return configs::EnvironmentVariables().ImagePath; }
std::string journalPath(const std::string& ownFolder) { return support::paths::join({ownFolder, kJournalName}); }

bool exists(const std::string& path) {
  struct stat state;
  return ::lstat(path.c_str(), &state) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat state;
  return ::lstat(path.c_str(), &state) == 0 && S_ISREG(state.st_mode);
}

// The names of the regular files directly inside the folder; none when it cannot be listed.
std::vector<std::string> regularFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return names;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && isRegularFile(support::paths::join({folder, name}))) names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Appends the text to the file and makes it durable, the folder's entry for it included.
support::Status appendDurably(const std::string& folder, const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return support::files::systemError("open", path, errno);
  if (support::Status written = support::files::writeFully(fd, text, path); !written) {
    ::close(fd);
    return written;
  }
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) return support::files::systemError("fsync", path, error);
  // Until the folder is synced, a power loss may take the file's entry with it.
  return SyncFolder(folder);
}

// The entries of a list of names (the journal, the unused pictures); none when there is no
// such file.
std::vector<Entry> readEntries(const std::string& path) {
  std::vector<Entry> entries;
  auto text = support::files::readAll(path);
  if (!text) return entries;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    const std::string_view line = std::string_view(*text).substr(at, end - at);
    at = end + 1;
    if (line.size() < 3) continue;
    auto name = support::json::parse(line.substr(1));
    if (name && name->isString() && support::files::isPlainFileName(name->text()))
      entries.push_back(Entry{name->text(), line[0]});
  }
  return entries;
}

// The journal's entries; none when there is no journal (nothing was moved).
std::vector<Entry> readJournal(const std::string& ownFolder) {
  std::vector<Entry> entries = readEntries(journalPath(ownFolder));
  std::erase_if(entries, [](const Entry& entry) { return entry.kind != kAdded && entry.kind != kReplaced; });
  return entries;
}

void appendEntry(std::string& journal, char kind, const std::string& name) {
  journal += kind;
  support::json::appendQuoted(journal, name);
  journal += '\n';
}

}  // namespace

support::Status SyncFolder(const std::string& folder) {
  FolderSyncHook hook;
  {
    std::lock_guard lock(syncHookMutex);
    hook = syncHook;
  }
  if (hook) {
    if (support::Status given = hook(folder); !given) return given;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return support::files::systemError("open", folder, errno);
  const bool synced = ::fsync(dir) == 0;
  const int error = errno;
  ::close(dir);
  // A file system that cannot sync a folder at all says so with EINVAL: it keeps its entries as
  // it can, and refusing every import there would help no one. Any other failure is one.
  if (!synced && error != EINVAL) return support::files::systemError("fsync", folder, error);
  return {};
}

void SetFolderSyncHook(FolderSyncHook hook) {
  std::lock_guard lock(syncHookMutex);
  syncHook = std::move(hook);
}

support::Status JournalCreatedPictures(const std::string& ownFolder, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string journal;
  for (const std::string& name : names) appendEntry(journal, kAdded, name);
  return appendDurably(ownFolder, journalPath(ownFolder), journal);
}

support::Status BringInPictures(const std::string& ownFolder, const std::string& from,
                                const std::function<void(file::ImageFolderChanges& changes)>& bringIn) {
  std::string journal;
  for (const std::string& name : regularFiles(from)) {
    if (!support::files::isPlainFileName(name)) continue;  // never brought in
    appendEntry(journal, exists(support::paths::join({imageFolder(), name})) ? kReplaced : kAdded, name);
  }
  if (support::Status written = appendDurably(ownFolder, journalPath(ownFolder), journal); !written) return written;
  file::ImageFolderChanges changes(ownFolder);
  bringIn(changes);
  // What was moved is the journal's to undo, whichever way the import ends.
  changes.Keep(false);
  return {};
}

void RemovePictures(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!support::files::isPlainFileName(name)) continue;
    const std::string path = support::paths::join({imageFolder(), name});
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      support::log::error(std::string(kNotRemoved) + path, {{"error", support::files::systemError("remove", path, errno)}});
  }
}

void UndoPictures(const std::string& ownFolder) {
  const std::string replacedFolder = support::paths::join({ownFolder, file::kReplacedPicturesFolder});
  for (const Entry& entry : readJournal(ownFolder)) {
    const std::string target = support::paths::join({imageFolder(), entry.name});
    if (!entry.replaced()) {
      RemovePictures({entry.name});
      continue;
    }
    const std::string waiting = support::paths::join({replacedFolder, entry.name});
    if (!exists(waiting)) continue;  // never moved aside, or already put back
    if (support::Status restored = file::MoveFile(waiting, target); !restored)
      support::log::error(std::string(kNotRestored) + target, {{"error", restored.error()}});
  }
}

void NoteUnusedPictures(const std::string& ownFolder, const std::set<std::string>& used) {
  file::ImageFolderChanges kept(ownFolder);
  for (const Entry& entry : readJournal(ownFolder)) kept.Created(entry.name);
  const auto others = kept.OthersInImageFolder(used);
  kept.Keep(false);
  if (!others) return;
  std::string note;
  for (const std::string& name : *others) appendEntry(note, kUnused, name);
  const std::string path = support::paths::join({ownFolder, kUnusedName});
  (void)::unlink(path.c_str());  // of an earlier try
  if (support::Status written = appendDurably(ownFolder, path, note); !written) {
    support::log::error(std::string(kUnusedNotNoted) + path, {{"error", written.error()}});
    file::RemoveFromImageFolder(*others);
  }
}

std::vector<std::string> NotedPictures(const std::string& ownFolder) {
  std::vector<std::string> names;
  for (Entry& entry : readEntries(support::paths::join({ownFolder, kUnusedName})))
    if (entry.kind == kUnused) names.push_back(std::move(entry.name));
  return names;
}

support::Status NoteAnsweredUnchanged(const std::string& ownFolder) {
  return appendDurably(ownFolder, support::paths::join({ownFolder, kAnsweredUnchangedName}), "");
}

support::Result<bool> AnsweredUnchanged(const std::string& ownFolder) {
  const std::string path = support::paths::join({ownFolder, kAnsweredUnchangedName});
  struct stat state;
  if (::lstat(path.c_str(), &state) == 0) return true;
  if (errno == ENOENT) return false;
  return support::files::systemError("stat", path, errno);
}

}  // namespace db::imports
