#pragma once
// Pictures of leakages and company logos on disk. Stored rows hold only the file name in the
// image folder (the picture's id, a point and the extension of its type); the API carries the
// contents as Base64, often inside a data URI. Every failure is returned to the caller, who
// writes no reference to a picture that was not saved.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/models_gen.h"
#include "mongoModel/leakage_document.h"
#include "support/files.h"
#include "support/result.h"

namespace conversation {

// The stored picture as an API image: name = src, contents = Base64 of the file,
// selected = checked.
support::Result<model::Image> ReadImageAndConvert(const mongoModel::Image& image);
// The same, the picture opened in the image folder held open by the caller; the same errors
// and log entries.
support::Result<model::Image> ReadImageAndConvert(const mongoModel::Image& image, const support::files::Folder& images);

// The image folder held open for the pictures of one piece of work (a list of leakages).
support::files::Folder OpenImageFolder();

// Whether a read carries the pictures of its leakages, each read from the image folder as
// Base64, or skips them because the query selects none: then no picture file is opened, no
// failure to read one is logged, and every leakage's `images` stays null.
enum class Pictures { Read, Skip };

// The image folder held open for a list of leakages whose pictures are read; none when they
// are skipped.
std::optional<support::files::Folder> OpenImageFolder(Pictures pictures);

// Saves a picture sent by the client under its file id with the extension of its detected
// type; gives that type ("png", "jpeg" or "jpg").
support::Result<std::string> SaveUpdatedImage(const model::UpdateLeakageImage& image);

// The content without its data-URI prefix (the first "data:image/png;base64,", then the first
// "data:image/jpeg;base64,", then the first "data:image/jpg;base64,").
std::string cleanString(std::string_view content);

// "png", "jpeg" or "jpg", by the first of "image/png", "image/jpeg", "image/jpg" found
// anywhere in the content.
support::Result<std::string> DetectImageType(const std::optional<std::string>& content);

// "<id>.<type>", or "" when the type cannot be detected.
std::string GetFileName(std::string_view id, const std::optional<std::string>& content);

// Saves the picture of a leak-detector import: the first import entry whose lower-cased name
// contains the lower-cased file name and file path is read and written to the image folder
// as "<imageId>.<type>"; gives that one stored image, checked. Only a regular file of at most
// the settings' picture size, not reached through a symbolic link, is read; anything else fails
// like a missing file. A file whose content is no picture (see pictureFormat) is not saved.
support::Result<std::vector<mongoModel::Image>> ReadImageAndSave(std::string_view filePath, std::string_view fileName,
                                                                 std::string_view imageId,
                                                                 const std::vector<model::ImportImage>& images);

// ".jpg" -> "jpg", ".png" -> "png", ".jpeg" -> "jpeg", compared in lower case.
support::Result<std::string> GetImgExtension(std::string_view extension);

// Saves a picture of the legacy import: decodes the Base64 after ";base64," in the data URI,
// reads the format ("png", "jpeg" or "gif") from the bytes and writes them to
// "<basePath>.<format>"; gives that path.
support::Result<std::string> SaveImageToDisk(std::string_view basePath, std::string_view dataUri);

// The format of picture bytes, read from their header: "png", "jpeg" or "gif".
support::Result<std::string> pictureFormat(std::string_view bytes);

}  // namespace conversation
