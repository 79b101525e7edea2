#pragma once
// What every import shares once its rows are built: storing them so that a failure at any
// step leaves the store as it was, and the rule for picture names taken from imported data.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mongoModel/leakage_document.h"
#include "service/db/db.h"

namespace db::imports {

// Everything one import stores: rows of the collection "leakage", already encoded, and, for
// some imports, the user profile.
struct ImportPlan {
  std::vector<Bson> rows;          // each with an "_id" of its own, drawn when it was added
  std::set<std::string> pictures;  // the picture files the rows refer to (images and logos)
  std::optional<mongoModel::MetaDataUser> user;
};

// Encodes the row under a new id onto `rows`, noting the pictures it refers to. Rows are
// encoded as they are built, so that an import never holds all of them as records.
void AddRow(mongoModel::LeakageDocument&& row, std::vector<Bson>& rows, std::set<std::string>& pictures);

// Stores the plan in this order: the new rows (under the ids drawn for them, so that they
// can be taken out again), the user profile, and, with `replaceStored`, the removal of every row
// that was stored before. A step that fails undoes the steps before it (the new rows are
// removed, the earlier profile is written back) and its error is returned. A plan without
// rows is refused before anything is written. The rows are handed to the store and gone
// from the plan afterwards.
support::Status StoreImport(const DB& store, ImportPlan& plan, bool replaceStored);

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
