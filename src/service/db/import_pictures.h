#pragma once
// The pictures of an import, in two steps that a crash may part: before the switch to the new
// rows, the import's pictures come into the image folder (a picture of the same name that was
// there waits in the import's own folder); after it, the pictures that no row uses any more
// go, once the import is settled (the import notes them first, so that a crash does not keep
// them). A journal in the import's own folder, written before the first picture moves, tells a
// later start which pictures are the import's and which it replaced, so that it can undo the
// first step; the second is repeated as it stands.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "service/file/import_images.h"
#include "support/result.h"

namespace db::imports {

// Notes in the journal of `ownFolder` the pictures that the import wrote into the image folder
// itself (under new names), so that undoing it removes them.
support::Status JournalCreatedPictures(const std::string& ownFolder, const std::vector<std::string>& names);

// Removes these pictures of the image folder (pictures an import wrote that it did not store).
void RemovePictures(const std::vector<std::string>& names);

// Brings the pictures directly inside `from` into the image folder with `bringIn` (which moves
// them through `changes`), after writing the journal into `ownFolder`. The changes are the
// journal's to undo from then on. Fails, having moved nothing, when the journal cannot be
// written.
support::Status BringInPictures(const std::string& ownFolder, const std::string& from,
                                const std::function<void(file::ImageFolderChanges& changes)>& bringIn);

// Undoes BringInPictures as far as it got: every picture it replaced is put back and every one
// it added is removed. Nothing to do without a journal; may be repeated.
void UndoPictures(const std::string& ownFolder);

// After the switch, once the rows replaced are gone: notes durably in `ownFolder` every file
// directly inside the image folder that `used` does not name and that the import did not bring
// in (folders stay), to be removed once the import is settled; a later try notes them again.
// When the note cannot be written, they are removed at once.
void NoteUnusedPictures(const std::string& ownFolder, const std::set<std::string>& used);
// The pictures noted unused in `ownFolder`; none when there is no note.
std::vector<std::string> NotedPictures(const std::string& ownFolder);

// Makes the entries of the folder durable (fsync), so that a file made in it, or a folder, is
// still there after a power loss.
support::Status SyncFolder(const std::string& folder);
// A test seam: asked before each sync of a folder; an error it gives is the sync's. None with an
// empty hook.
using FolderSyncHook = std::function<support::Status(const std::string& folder)>;
void SetFolderSyncHook(FolderSyncHook hook);

// Notes durably in `ownFolder` that the import answers that it changed nothing (when whether
// its switch went through could not be told): settling then undoes it, switched or not. The
// import answers so only once this has gone through.
support::Status NoteAnsweredUnchanged(const std::string& ownFolder);
// Whether that note is there; an error when that cannot be told.
support::Result<bool> AnsweredUnchanged(const std::string& ownFolder);

}  // namespace db::imports
