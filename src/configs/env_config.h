#pragma once
// The one settings record of the process. Start-up fills it with the built-in defaults, the
// host lays the command-line options over it, and from then on it is only read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace configs {

struct EnvironmentVariablesStruct {
  std::string MongoUri;
  std::string GqlPort;
  std::string DbPath;  // only shown in the settings log
  std::string ImagePath;
  std::string TempPath;
  std::string NeDbPath;
  std::string StaticFileServerPath;
  std::string StaticFileServerUrl;  // derived from the port
  std::string StaticFileServerTempUrl;
  std::string StaticFileServerImagesUrl;
  std::string DataBaseName;
  std::string CollectionNameLeakage;
  std::string CollectionNameMigration;
  std::string CollectionNameMetaData;
  std::string VersionServerUrl;
  std::string ExcelPath;
  // The largest request body the HTTP server reads, in megabytes (whole number, at least 1).
  std::string MaxRequestBodyMB;
  int LogLevel = 5;  // 0 panic, 1 fatal, 2 error, 3 warn, 4 info, 5 debug, 6 trace
  std::vector<std::string> NeDBs;
  // Bounds on what the exchange takes in from outside: the entries of an import archive, its
  // export file, and one picture (unpacked, copied, or read from a local path). A picture may
  // be as large as the report engine reads one. Built in, lowered only by tests.
  std::uint64_t MaxArchiveEntries = 1'000'000;
  std::uint64_t MaxImportFileBytes = std::uint64_t{1} << 30;
  std::uint64_t MaxPictureBytes = std::uint64_t{256} << 20;
};

// The built-in defaults.
EnvironmentVariablesStruct Env();

// The settings of the process, holding the defaults until the host applies its options; written
// only during start-up (and by tests that point folders at their own temporary ones).
EnvironmentVariablesStruct& EnvironmentVariables();

// The folder under which the service keeps its data: the home folder joined with "Library",
// "Application Support" and "data-vp-v2-ov-development" (relative when there is no home).
std::string dataFolder();

// The path elements of the temporary and the image folder's URLs below the static route,
// whatever the folders' own paths.
inline constexpr std::string_view kTempUrlElement = "temp";
inline constexpr std::string_view kImagesUrlElement = "images";

struct StaticFileUrls {
  std::string base;    // http://localhost:<port>/static
  std::string temp;    // <base>/temp
  std::string images;  // <base>/images
};

// The static-file URLs for a port. A URL that cannot be built stays "" and is logged at level
// warn.
StaticFileUrls staticFileUrls(std::string_view port);
// Sets the three derived URLs of the record from its port.
void applyStaticFileUrls(EnvironmentVariablesStruct& settings);

// The path of a file in the image folder. Names come from clients and imported data, so only
// a plain file name is joined (see support::files::isPlainFileName); anything else is refused.
support::Result<std::string> imageFilePath(std::string_view name);

}  // namespace configs
