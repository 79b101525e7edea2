// Pictures in reports: a cell beginning with {{IMAGE...}} receives the picture that the
// values hold under its key, as a Base64 data URI or as the path of a picture file.
#include <re2/re2.h>
#include <stb_image.h>


#include "sheetwright/service/excelService.h"
#include "sheetwright/service/patterns.h"
#include "sheetwright/utils/utils.h"
#include "support/base64.h"
#include "support/thread_pool.h"

namespace sheetwright::service {
namespace {

using support::Error;

constexpr std::string_view kImageMarker = "{{IMAGE";
constexpr std::string_view kImageKeyPrefix = "IMAGE";
// Pictures beyond this many pixels are refused; no report needs them, and a spreadsheet program
// would need gigabytes to show them.
constexpr long long kMaxPixels = 100'000'000;

xlsx::PictureOptions ReportPictureOptions(std::string name = {}) { return {true, true, std::move(name)}; }

struct PictureKind {
  const char* marker;  // looked for in the part of the data URI before the comma
  std::optional<xlsx::PictureFormat> format;  // what the data must be; nullopt: any
  const char* extension;  // the workbook stores the data as the type it really has
  bool check;  // whether its type and size are checked here
};

// In this order: "jpeg" before "png" before "jpg" before "gif"; anything else is taken for JPEG
// without a check here, and the workbook layer refuses what is no picture. Data declared as "jpg" may
// be any supported picture.
constexpr PictureKind kPictureKinds[] = {
    {"jpeg", xlsx::PictureFormat::kJpeg, ".jpeg", true},
    {"png", xlsx::PictureFormat::kPng, ".png", true},
    {"jpg", std::nullopt, ".jpg", true},
    {"gif", xlsx::PictureFormat::kGif, ".gif", true},
};
constexpr PictureKind kUnknownKind{"", std::nullopt, ".jpeg", false};

const char* FormatName(xlsx::PictureFormat format) {
  switch (format) {
    case xlsx::PictureFormat::kPng: return "png";
    case xlsx::PictureFormat::kJpeg: return "jpeg";
    case xlsx::PictureFormat::kGif: return "gif";
    default: return "image";
  }
}

// The picture's type from its signature and its size from its header: what a spreadsheet program
// needs to show it. Decoding every pixel only to check it would cost far more than the report.
support::Status CheckPicture(std::string_view bytes, std::optional<xlsx::PictureFormat> expected) {
  xlsx::PictureFormat format = xlsx::SniffPictureFormat(bytes);
  bool supported = format == xlsx::PictureFormat::kPng || format == xlsx::PictureFormat::kJpeg ||
                   format == xlsx::PictureFormat::kGif;
  if (!supported || (expected && format != *expected))
    return Error{std::string(expected ? FormatName(*expected) : "image") + ": invalid format: unknown format"};
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  int width = 0, height = 0, components = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &components) || width <= 0 || height <= 0 ||
      static_cast<long long>(width) * height > kMaxPixels)
    return Error{std::string(FormatName(format)) + ": invalid format: unreadable or oversized picture"};
  return {};
}

const PictureKind& KindOf(std::string_view head) {
  for (const auto& kind : kPictureKinds)
    if (head.find(kind.marker) != std::string_view::npos) return kind;
  return kUnknownKind;
}

support::Status AddDecoded(xlsx::Workbook& workbook, const std::string& sheet, const std::string& cell,
                           support::Result<DecodedPicture> decoded, const xlsx::PictureOptions& options) {
  if (!decoded) return decoded.error();
  xlsx::Status added =
      workbook.AddPictureFromBytes(sheet, cell, decoded->extension, std::move(decoded->bytes), options);
  if (!added) return Error{added.message()};
  return {};
}

}  // namespace

support::Result<DecodedPicture> decodeDataURI(std::string_view data_uri) {
  auto comma = data_uri.find(',');
  std::string_view head = data_uri.substr(0, comma);
  std::string_view data = comma == std::string_view::npos ? data_uri : data_uri.substr(comma + 1);
  auto bytes = support::base64::decode(data);
  if (!bytes) return bytes.error();
  const PictureKind& kind = KindOf(head);
  if (kind.check)
    if (support::Status checked = CheckPicture(bytes.value(), kind.format); !checked) return checked.error();
  return DecodedPicture{std::move(bytes.value()), std::string(kind.extension)};
}

PicturesAhead::PicturesAhead(const model::ReportRequestBody& request) {
  auto is_picture = [](const std::string& key) { return key.compare(0, kImageKeyPrefix.size(), kImageKeyPrefix) == 0; };
  if (request.ValueMap)
    for (const auto& [key, value] : *request.ValueMap)
      if (is_picture(key)) Start(value);
  if (request.MultiValueMap)
    for (const auto& [name, items] : *request.MultiValueMap)
      for (const auto& [key, list] : items)
        if (is_picture(key))
          for (const auto& value : list) Start(value.text);
}

support::Result<DecodedPicture> readPictureFile(const std::string& path) {
  auto bytes = xlsx::ReadPictureFile(path);
  if (!bytes) return Error{bytes.message()};
  return DecodedPicture{std::move(bytes.value()), xlsx::PictureFileExtension(path)};
}

void PicturesAhead::Start(const std::string& value) {
  if (value.empty()) return;
  std::shared_ptr<std::atomic<bool>> dropped = dropped_;
  decodings_.emplace(&value, support::ThreadPool::shared().submit([dropped, &value]() -> support::Result<DecodedPicture> {
    if (*dropped) return Error{"dropped"};
    return utils::IsDataURI(value) ? decodeDataURI(value) : readPictureFile(value);
  }));
}

PicturesAhead::~PicturesAhead() {
  *dropped_ = true;
  support::ThreadPool::Blocking waiting;
  for (auto& [value, decoding] : decodings_)
    if (decoding.valid()) decoding.wait();
}

std::optional<support::Result<DecodedPicture>> PicturesAhead::Take(const std::string& value) {
  auto it = decodings_.find(&value);
  if (it == decodings_.end() || !it->second.valid()) return std::nullopt;
  support::ThreadPool::Blocking waiting;
  try {
    return it->second.get();
  } catch (const std::exception&) {
    return std::nullopt;  // decoded again where it is needed, where a failure is reported
  }
}

support::Status replaceImageMarker(const Values& values, const std::string& cell, const std::string& cell_text,
                                   const std::string& sheet, xlsx::Workbook& workbook, PicturesAhead* pictures) {
  if (cell_text.compare(0, kImageMarker.size(), kImageMarker) != 0) return {};
  if (xlsx::Status cleared = workbook.SetCellText(sheet, cell, ""); !cleared) utils::PlainLog(cleared.message());
  std::string key;
  if (!RE2::PartialMatch(cell_text, Patterns().name, &key))
    return Error{"template error: the picture placeholder " + cell_text + " is not closed"};
  const std::string* value = values.Find(key);
  if (!value || value->empty()) return {};
  auto ahead = pictures ? pictures->Take(*value) : std::nullopt;
  // Pictures from data URIs are named after their cell; picture files take the default name.
  bool from_uri = utils::IsDataURI(*value);
  xlsx::PictureOptions options = from_uri ? ReportPictureOptions("image-" + cell) : ReportPictureOptions();
  support::Status added =
      ahead      ? AddDecoded(workbook, sheet, cell, std::move(*ahead), options)
      : from_uri ? AddDecoded(workbook, sheet, cell, decodeDataURI(*value), options)
                 : addImageFromUrl(workbook, sheet, cell, *value);
  if (!added) utils::PlainLog(added.message());  // the report goes on without the picture
  return {};
}

support::Status addBase64Image(xlsx::Workbook& workbook, const std::string& sheet, const std::string& cell,
                               std::string_view data_uri) {
  return AddDecoded(workbook, sheet, cell, decodeDataURI(data_uri), ReportPictureOptions("image-" + cell));
}

support::Status addImageFromUrl(xlsx::Workbook& workbook, const std::string& sheet, const std::string& cell,
                                const std::string& path) {
  // The path is used as the client gives it: separators are the platform's business.
  xlsx::Status added = workbook.AddPicture(sheet, cell, path, ReportPictureOptions());
  if (!added) return Error{added.message()};
  return {};
}

}  // namespace sheetwright::service
