#pragma once
// The three archives the service offers for download from its temporary folder: the export
// archive (the export file and the pictures it names), the backup of the legacy file database
// (the legacy files and the whole image folder), and the customer-data archive for the leak
// detector. Each is written completely or not at all (see ZipWriter); the caller logs the
// error and offers no link.
#include <string>
#include <vector>

#include "support/result.h"

namespace file {

inline constexpr const char* kExportFileName = "database.json";
inline constexpr const char* kExportArchiveName = "export.zip";
inline constexpr const char* kCustomerDataArchiveName = "customer-data.zip";
// The folder of the export file and of the legacy files inside an archive.
inline constexpr const char* kArchiveDatabaseFolder = "database";
inline constexpr const char* kCustomerDataEntryName = "DEV0004/Database/Customers/customer-data.xml";

// The export archive at `archivePath`: "database.json" of the temporary folder under
// "database/", then every file or folder of the image folder `imageFolder` whose own name is
// in `names`, in the order of a walk of that folder, under its path relative to the folder's
// parent. A name that matches nothing is left out, as is a picture that is gone by the time
// the archive reads it.
support::Status CreateDatabaseExportZip(const std::string& imageFolder, const std::string& archivePath,
                                        const std::vector<std::string>& names);

// The legacy-format backup at `archivePath`: every legacy file of the settings' list that is a
// regular file and can be read, in list order, under "database/" (any other is logged and left
// out, as is one that is gone when the archive reads it), then the image folder and everything
// in it, folders as entries of their own.
support::Status CreateNeDBBackupZip(const std::string& archivePath);

// "customer-data.zip" in the temporary folder, holding the XML text as its one entry.
support::Status ExportCompanyZip(const std::string& content);

}  // namespace file
