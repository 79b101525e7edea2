#pragma once
// What one import does to the image folder, kept undoable until the import's rows are
// stored: the pictures it brings in or writes, and the pictures they replace, which wait in
// the import's own folder until the import is kept or undone.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace file {

// The folder inside an import's own folder where the pictures it replaced wait.
inline constexpr const char* kReplacedPicturesFolder = "replaced-images";

class ImageFolderChanges {
 public:
  // `workFolder`: a folder of this import's own, where replaced pictures wait.
  explicit ImageFolderChanges(std::string workFolder);
  ~ImageFolderChanges();  // undoes what was neither kept nor undone
  ImageFolderChanges(const ImageFolderChanges&) = delete;
  ImageFolderChanges& operator=(const ImageFolderChanges&) = delete;

  // Moves (or copies) every file directly inside `sourceFolder` into the image folder under
  // its own name, each step logged; a picture of that name already there is replaced. A file
  // larger than the settings' picture bound, or one that cannot be brought in, is logged and
  // skipped. False, after logging, when the image folder cannot be made or the source folder
  // cannot be listed.
  bool BringIn(const std::string& sourceFolder);
  // A picture that the import wrote into the image folder itself.
  void Created(const std::string& name);

  // Removes what the import brought in or wrote and puts the replaced pictures back.
  void Undo();
  // Keeps the import's pictures. With `removeOthers`, every other file of the image folder
  // that `stillUsed` does not name is removed (the pictures of the rows that were replaced);
  // this is the step that empties the image folder for a database import, logged as such.
  void Keep(bool removeOthers, const std::set<std::string>& stillUsed = {});
  // The files of the image folder that Keep(true, stillUsed) removes; none, after logging, when
  // the folder cannot be listed.
  std::optional<std::vector<std::string>> OthersInImageFolder(const std::set<std::string>& stillUsed) const;

 private:
  struct Change {
    std::string name;
    bool replaced = false;  // an earlier picture of that name waits in the replaced folder
  };
  bool bringInOne(const std::string& source, const std::string& name);

  std::string replacedFolder_;
  std::vector<Change> changes_;
  std::set<std::string> names_;
  bool settled_ = false;
};

// Removes these files of the image folder (plain names only; folders stay), logged as the step
// that empties the image folder for a database import.
void RemoveFromImageFolder(const std::vector<std::string>& names);

// The picture step of an archive import, logged step by step: brings the pictures of the
// unpacked archive (the folder "images" in `unpacked`) into the image folder, then clears what
// was unpacked there ("images" and "database"), and logs the time it took.
void BringInArchivePictures(ImageFolderChanges& pictures, const std::string& unpacked, bool isProjectImport,
                            bool isDatabaseImport);

}  // namespace file
