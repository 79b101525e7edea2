#pragma once
// The company reads: the rows that one or more "$match" stages select, as one
// GenericQueryResultDTO per company, the form in which companies, buildings, places, projects
// and leakages are read. One pipeline of queries_db.h brings the matched rows, one small
// document each, streamed through the cursor, so that a read answers what was stored at one
// moment; here they make the companies, every leakage joins its project and every building copy
// its company. No document on the way grows with the number of a company's leakages.
#include <cstddef>
#include <functional>
#include <vector>

#include "mongoModel/bson_codec.h"
#include "service/db/db.h"

namespace db {

// One record per company of the matched rows, sorted by lower-cased company name:
//  - its company copy;
//  - its named projects, each with the distinct leakages of its rows that have an id, in the
//    store's order, each leakage carrying the copies of its row's building, place and
//    descriptions and the descriptions' names (commF, commR, commM);
//  - the building copy of every matched row whose building is named, each holding that row's
//    place, sorted by lower-cased name (a building comes once per row; MergeLocations folds
//    the copies);
//  - its distinct named places.
// Rows without a company id make one company of their own. The fields `unread` names are left
// out. A company whose parts cannot all be decoded is logged once, with the first problem met,
// and kept with what could be decoded.
support::Result<std::vector<mongoModel::GenericQueryResultDTO>> ReadCompanies(const DB& store, const Pipeline& matches,
                                                                              const mongoModel::LeftOut& unread = {});

// Whether a read brings the companies' leakages, or only what they hold besides: then their
// projects come with empty lists of leakages, and a building copy once per distinct project,
// building and place rather than once per row (which MergeLocations folds alike).
enum class WithLeakages : bool { kNo, kYes };

// The same read into one record, as a single-record read of the store fills it: each company in
// turn overwrites what it carries, so the last one's projects, buildings and places stay; no
// company leaves the record empty.
support::Result<mongoModel::GenericQueryResultDTO> ReadCompany(const DB& store, const Pipeline& matches,
                                                               WithLeakages leakages = WithLeakages::kYes);

// A read for answers that hold no field of a leakage, only counts. It gives what ReadCompanies
// gives, company for company, but for the leakages and the building copies, which it takes in as
// they pass and lets go:
//  - a project's list of leakages holds one record for each kind of leakage that `records` tells
//    apart (db.h: LeakageRecords), in the order the kinds are first met, each with only what tells
//    it apart and `Represents` the number of distinct leakages of its kind (leakages alike in all
//    they hold count once, as in the whole read); a project whose leakages cannot all be decoded
//    has no list, as in the whole read;
//  - of the building copies, those that MergeLocations and MergePlaces need to give what they give
//    of all of them, whatever their flags: per project, a few per building and place, not one
//    per row.
// With kNone it reads no leakage and no project at all (no project is listed). Not for kEach.
// Where it counts leakages, the store only finds the documents and sends them as stored; their
// rows are made here (sent_rows.h: rowOfStored). When a document comes whose row only the store can make, what was
// taken is let go and the read is made again with the store making every row.
support::Result<std::vector<mongoModel::GenericQueryResultDTO>> TallyCompanies(const DB& store, const Pipeline& matches,
                                                                              LeakageRecords records);
// The same into one record, as ReadCompany.
support::Result<mongoModel::GenericQueryResultDTO> TallyCompany(const DB& store, const Pipeline& matches,
                                                               LeakageRecords records);

// A read for answers that show leakages (db.h: KeptLeakages): the same companies as ReadCompanies
// without their leakages, each leakage checked as its row passes and, when its project's are
// wanted, kept as the company row holds it, and the building copies as TallyCompanies keeps
// them. `take` gets each company, in order, with the leakages kept of its projects. The decoding
// problems are logged in company order once every company was handed over.
support::Status StreamCompanies(const DB& store, const Pipeline& matches, std::shared_ptr<const KeptLeakages> leakages,
                                const std::function<void(mongoModel::GenericQueryResultDTO&&, ProjectLeakages&&)>& take);

// "$match" stages that together take the companies of the matched rows in the order a company
// read lists them (by lower-cased name, those of one name as their rows first come): the read
// behind the matches and one of these gives one company, or companies next to each other in that
// order whose rows together are no more than `rowsPerRead`. Only the rows' company ids and names
// pass.
support::Result<std::vector<Bson>> EachCompanyMatch(const DB& store, const Pipeline& matches, std::size_t rowsPerRead);

}  // namespace db
