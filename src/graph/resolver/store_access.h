#pragma once
// What the resolvers of the store's entities share: the store handle and the forms in which
// the store's outcomes become a field's value.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "conversation/conversation_project.h"
#include "graph/generated/context.h"
#include "graph/resolver/resolver.h"

namespace graph {

// The process's store handle. A root made without one fails the operation as an unexpected
// fault would; the service always gives it one.
inline const db::DB& storeOf(const Resolver& root) {
  if (root.store == nullptr) throw std::logic_error("no database connection");
  return *root.store;
}

// Whether a read reads the pictures of its leakages: only when the query selects them, since
// each is a file read from disk and carried as Base64.
inline conversation::Pictures picturesFor(const generated::Context& ctx) {
  return ctx.selects("Leakage", "images") ? conversation::Pictures::Read : conversation::Pictures::Skip;
}

// What a read of projects converts of their leakages: the leakages only when the query selects
// them, their pictures only when it selects those.
inline conversation::ReadScope scopeFor(const generated::Context& ctx) {
  return {ctx.selects("Project", "leakages"), picturesFor(ctx)};
}

// What a read of projects takes of their leakages from the store: each, when the query selects
// a project's `leakages`; otherwise only what its counts tell apart (`counted`: see
// db::LeakageRecords), the rows passing through the counts.
inline db::LeakageRecords leakageRecordsFor(const generated::Context& ctx,
                                            db::LeakageRecords counted = db::LeakageRecords::kCounted) {
  return scopeFor(ctx).leakages ? db::LeakageRecords::kEach : counted;
}

// A record the store made, moved into the response; its error otherwise.
template <class Record>
generated::Result<Record*> inResponse(const generated::Context& ctx, support::Result<Record> outcome) {
  if (!outcome) return outcome.error();
  return ctx.arena.make<Record>(std::move(*outcome));
}

// The outcome of a soft delete, restore, merge or delete: the store's error when it reported
// one, otherwise the result with `success`.
inline generated::Result<model::ExecutionResultResource*> inResponse(
    const generated::Context& ctx, std::pair<model::ExecutionResultResource, support::Status> outcome) {
  if (!outcome.second) return outcome.second.error();
  return ctx.arena.make<model::ExecutionResultResource>(outcome.first);
}

// What rows read from the store hold, by the size of their records (texts aside).
template <class Row>
std::size_t rowBytes(const Row&) {
  return sizeof(Row);
}
template <class Row>
std::size_t rowBytes(const std::vector<Row>& rows);
template <class Row>
std::size_t rowBytes(const std::optional<Row>& row);
inline std::size_t rowBytes(const mongoModel::Project& project) { return sizeof(project) + rowBytes(project.Leakages); }
inline std::size_t rowBytes(const mongoModel::GenericQueryResultDTO& row) {
  return sizeof(row) + rowBytes(row.Company) + rowBytes(row.Projects) + rowBytes(row.Locations) + rowBytes(row.Places);
}
template <class Row>
std::size_t rowBytes(const std::vector<Row>& rows) {
  std::size_t bytes = sizeof(rows);
  for (const Row& row : rows) bytes += rowBytes(row);
  return bytes;
}
template <class Row>
std::size_t rowBytes(const std::optional<Row>& row) {
  return row ? rowBytes(*row) : sizeof(row);
}

// Counts the rows a read took against the request's budget while they are converted: a read of
// a whole site for a small answer holds them all the same, and reads side by side past the
// budget end the request with its error rather than going on to the next read.
class HeldRows {
 public:
  template <class Rows>
  HeldRows(const generated::Context& ctx, const Rows& rows) : arena_(ctx.arena), bytes_(rowBytes(rows)) {
    arena_.hold(bytes_);
  }
  ~HeldRows() { arena_.release(bytes_); }
  HeldRows(const HeldRows&) = delete;
  HeldRows& operator=(const HeldRows&) = delete;

 private:
  const model::Arena& arena_;
  std::size_t bytes_;
};

// A read's rows converted into the field's value; a failed read is logged at level error with
// `failure` and its cause, and the cause is the field's error. The rows count against the
// request's budget.
template <class Rows, class Convert>
auto convertedRead(const generated::Context& ctx, support::Result<Rows> rows, const std::string& failure,
                   Convert convert) -> generated::Result<decltype(convert(*rows))> {
  if (!rows) {
    support::log::error(failure, {{"error", rows.error()}});
    return rows.error();
  }
  const HeldRows held(ctx, *rows);
  return convert(*rows);
}

}  // namespace graph
