#include "conversation/images.h"

#include <stb/stb_image.h>

#include <climits>

#include "configs/env_config.h"
#include "support/base64.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace conversation {
namespace {

constexpr std::string_view srcEmpty = "image src is empty";
constexpr std::string_view contentEmpty = "image content is empty";
constexpr std::string_view typeNotFound = "image type not found";
constexpr std::string_view fileNotFound = "file not found ";
constexpr std::string_view typeUndetected = "imageType could not be detected for image content ";
constexpr std::string_view base64Undecoded = "base64 could not be decoded for : ";
constexpr std::string_view fileNotCreated = "file could not be created for image path ";
constexpr std::string_view fileNotWritten = "file could not be written to ";
constexpr std::string_view imageSaved = "image saved to ";
constexpr std::string_view extensionNotFound = "extension not found ";
constexpr std::string_view base64Marker = ";base64,";
constexpr std::string_view noBase64Marker = "error";
constexpr std::string_view unknownFormat = "image: unknown format";
constexpr std::string_view notAPicture = "the file holds no picture: ";

struct TypeMarker {
  std::string_view marker;
  std::string_view type;
};
// Searched in this order; the first found gives the type.
constexpr TypeMarker typeMarkers[] = {{"image/png", "png"}, {"image/jpeg", "jpeg"}, {"image/jpg", "jpg"}};

// Removed in this order, the first occurrence of each. The jpg prefix is removed too, so that
// content typed "jpg" decodes like the others.
constexpr std::string_view dataUriPrefixes[] = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                                "data:image/jpg;base64,"};

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};
constexpr ExtensionType extensionTypes[] = {{".jpg", "jpg"}, {".png", "png"}, {".jpeg", "jpeg"}};

struct Signature {
  std::string_view magic;
  std::string_view format;
};
constexpr Signature pictureSignatures[] = {
    {std::string_view("\x89PNG\r\n\x1a\n", 8), "png"}, {"\xff\xd8", "jpeg"}, {"GIF87a", "gif"}, {"GIF89a", "gif"}};

// Logs the failure at level error with the cause and hands the cause back.
support::Error logged(std::string_view messageHead, std::string_view subject, const support::Error& cause) {
  support::log::error(std::string(messageHead) + std::string(subject), {{"error", cause}});
  return cause;
}

const model::ImportImage* matchingImport(std::string_view filePath, std::string_view fileName,
                                         const std::vector<model::ImportImage>& images) {
  const std::string name = support::text::lowerUtf8(fileName), path = support::text::lowerUtf8(filePath);
  for (const auto& image : images) {
    const std::string candidate = support::text::lowerUtf8(image.Name);
    if (candidate.find(name) != std::string::npos && candidate.find(path) != std::string::npos) return &image;
  }
  return nullptr;
}

// The path of "<id>.<type>" in the image folder; the id itself must be a plain file name, so
// that an empty id cannot make a hidden ".png" either.
support::Result<std::string> imageFileFor(std::string_view id, std::string_view type) {
  if (!support::files::isPlainFileName(id)) return configs::imageFilePath(id);
  return configs::imageFilePath(std::string(id) + "." + std::string(type));
}

}  // namespace

support::Result<model::Image> ReadImageAndConvert(const mongoModel::Image& image) {
  if (!image.Src) return support::makeError(std::string(srcEmpty));
  auto path = configs::imageFilePath(*image.Src);
  if (!path) return logged(fileNotFound, *image.Src, path.error());
  auto bytes = support::files::readAll(*path);
  if (!bytes) return logged(fileNotFound, *path, bytes.error());
  model::Image out;
  out.Name = *image.Src;
  out.Contents = support::base64::encode(*bytes);
  out.Selected = image.Checked.value_or(false);
  return out;
}

support::Result<model::Image> ReadImageAndConvert(const mongoModel::Image& image, const support::files::Folder& images) {
  // A name that is no plain file name fails as the read by path words it.
  if (!image.Src || !support::files::isPlainFileName(*image.Src)) return ReadImageAndConvert(image);
  model::Image out;
  auto read = images.readFile(*image.Src, [&out](std::string_view bytes) { out.Contents = support::base64::encode(bytes); });
  if (!read) return logged(fileNotFound, *configs::imageFilePath(*image.Src), read.error());
  out.Name = *image.Src;
  out.Selected = image.Checked.value_or(false);
  return out;
}

support::files::Folder OpenImageFolder() {
  // Opened by the path the pictures' own paths start with (see configs::imageFilePath).
  return support::files::Folder(support::paths::join({configs::EnvironmentVariables().ImagePath}));
}

std::optional<support::files::Folder> OpenImageFolder(Pictures pictures) {
  if (pictures == Pictures::Skip) return std::nullopt;
  return OpenImageFolder();
}

std::string cleanString(std::string_view content) {
  std::string out(content);
  for (std::string_view prefix : dataUriPrefixes)
    if (std::size_t at = out.find(prefix); at != std::string::npos) out.erase(at, prefix.size());
  return out;
}

support::Result<std::string> DetectImageType(const std::optional<std::string>& content) {
  if (!content) return support::makeError(std::string(contentEmpty));
  for (const auto& [marker, type] : typeMarkers)
    if (content->find(marker) != std::string::npos) return std::string(type);
  return support::makeError(std::string(typeNotFound));
}

std::string GetFileName(std::string_view id, const std::optional<std::string>& content) {
  auto type = DetectImageType(content);
  return type ? std::string(id) + "." + *type : std::string();
}

support::Result<std::string> SaveUpdatedImage(const model::UpdateLeakageImage& image) {
  auto type = DetectImageType(image.Content);
  if (!type) return logged(typeUndetected, image.Content.value_or(""), type.error());
  auto path = imageFileFor(image.FileID.value_or(""), *type);
  if (!path) return logged(fileNotCreated, image.FileID.value_or(""), path.error());
  const std::string cleaned = cleanString(*image.Content);
  auto bytes = support::base64::decode(cleaned);
  if (!bytes) return logged(base64Undecoded, cleaned, bytes.error());
  if (auto failure = support::files::writeAll(*path, *bytes)) {
    if (failure->step == support::files::WriteStep::Create) return logged(fileNotCreated, *path, failure->error);
    return logged(fileNotWritten, configs::EnvironmentVariables().ImagePath, failure->error);
  }
  support::log::debug(std::string(imageSaved) + *path);
  return *type;
}

support::Result<std::string> GetImgExtension(std::string_view extension) {
  const std::string folded = support::text::lowerUtf8(extension);
  for (const auto& [known, type] : extensionTypes)
    if (folded == known) return std::string(type);
  auto error = support::makeError(std::string(extensionNotFound) + std::string(extension));
  support::log::error(error.message, {{"error", error}});
  return error;
}

support::Result<std::vector<mongoModel::Image>> ReadImageAndSave(std::string_view filePath, std::string_view fileName,
                                                                 std::string_view imageId,
                                                                 const std::vector<model::ImportImage>& images) {
  const model::ImportImage* match = matchingImport(filePath, fileName, images);
  const std::string source = match ? match->Name : "";
  // Any local path may be named: only a regular file of a picture's size is read, so that a
  // pipe cannot hold the import up and a device cannot fill the memory, and not through a
  // symbolic link, nor a file that holds no picture, so that the import cannot copy any file
  // the service may read (a link to a key, a password file) into a picture others can fetch.
  auto file = support::files::RegularFile::Open(source, /*followLinks=*/false);
  auto bytes = file ? file->ReadAll(configs::EnvironmentVariables().MaxPictureBytes) : support::Result<std::string>(file.error());
  if (!bytes) return logged(fileNotFound, source, bytes.error());
  auto type = GetImgExtension(support::paths::extension(source));
  if (!type) return type.error();
  if (auto format = pictureFormat(*bytes); !format) return support::makeError(std::string(notAPicture) + format.message());
  auto target = imageFileFor(imageId, *type);
  if (!target) return logged(fileNotWritten, imageId, target.error());
  if (auto failure = support::files::writeAll(*target, *bytes)) return logged(fileNotWritten, *target, failure->error);
  mongoModel::Image stored;
  stored.Src = std::string(imageId) + "." + *type;
  stored.Checked = true;
  return std::vector<mongoModel::Image>{stored};
}

support::Result<std::string> pictureFormat(std::string_view bytes) {
  for (const auto& [magic, format] : pictureSignatures) {
    if (!bytes.starts_with(magic)) continue;
    // The header must also read as a picture; a bare signature is not one.
    int width = 0, height = 0, channels = 0;
    if (bytes.size() > INT_MAX ||
        !stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width,
                               &height, &channels) ||
        width <= 0 || height <= 0)
      return support::makeError(std::string(format) + ": invalid picture data");
    return std::string(format);
  }
  return support::makeError(std::string(unknownFormat));
}

support::Result<std::string> SaveImageToDisk(std::string_view basePath, std::string_view dataUri) {
  std::size_t marker = dataUri.find(base64Marker);
  if (marker == std::string_view::npos) return support::makeError(std::string(noBase64Marker));
  auto bytes = support::base64::decode(dataUri.substr(marker + base64Marker.size()));
  if (!bytes) return bytes.error();
  auto format = pictureFormat(*bytes);
  if (!format) return format.error();
  std::string path = std::string(basePath) + "." + *format;
  if (auto failure = support::files::writeAll(path, *bytes)) return failure->error;
  return path;
}

}  // namespace conversation
