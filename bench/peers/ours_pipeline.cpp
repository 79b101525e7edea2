// The generic pipeline over every row of the reference data set: rows and stages written as
// JSON for the other engine, and devmongo timed on them in this process and through libmongoc.
#include <mongoc/mongoc.h>

#include <memory>
#include <stdexcept>

#include "devmongo/bson_codec.h"
#include "devmongo/pipeline.h"
#include "ours.h"
#include "refdata/pipelines.h"
#include "refdata/reference_data.h"

namespace peers {
namespace {

// The driver run drops this collection before filling it and drops it again after the last run.
constexpr const char* kDatabase = "peers";
constexpr const char* kCollection = "leakage";

using BsonPtr = std::unique_ptr<bson_t, decltype(&bson_destroy)>;

BsonPtr parseJson(const std::string& text) {
  bson_error_t error;
  bson_t* parsed = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()), static_cast<ssize_t>(text.size()), &error);
  // libbson's own error message is added to the exception text.
  if (!parsed) throw std::runtime_error(std::string("bad JSON: ") + error.message);
  return {parsed, bson_destroy};
}

// {"pipeline": [...]}, as the stages file holds the bare array.
BsonPtr pipelineCommand(const fs::path& folder) {
  // The command document's first and only element is "pipeline", which the in-process run takes
  // with front().second.
  return parseJson("{\"pipeline\": " + readFile(folder / "stages.json") + "}");
}

void appendRelaxedJson(std::string& out, const bson_t* document) {
  // libbson allocates the JSON text, so it is copied into out and then released with bson_free.
  char* json = bson_as_relaxed_extended_json(document, nullptr);
  out += json;
  out += '\n';
  bson_free(json);
}

devmongo::Document decode(const bson_t* document) {
  // Decodes straight from libbson's buffer over its len bytes, without copying.
  return devmongo::decodeDocument(bson_get_data(document), document->len);
}

// The reference rows, from the rows file (one relaxed JSON document a line).
std::vector<BsonPtr> readRows(const fs::path& folder) {
  std::vector<BsonPtr> rows;
  const std::string text = readFile(folder / "rows.jsonl");
  // Empty lines are skipped because of end > at, and a last line without a newline is still taken.
  // For "a\n\nb" the rows are a and b. Setting at = end + 1 past the end stops the loop.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) rows.push_back(parseJson(text.substr(at, end - at)));
    at = end + 1;
  }
  return rows;
}

}  // namespace

void writePipelineInputs(const fs::path& folder) {
  refdata::ReferenceData data;
  std::string rows;
  for (const bson_t* row : data.rows()) appendRelaxedJson(rows, row);
  writeFile(folder / "rows.jsonl", rows);
  writeFile(folder / "stages.json", refdata::genericPipeline("{}"));
}

void runPipelineInProcess(const fs::path& folder, const Runs& runs) {
  std::vector<devmongo::Value> input;
  // Rows are decoded once, before timing, so the timed runs measure only pipeline construction and
  // execution.
  for (const auto& row : readRows(folder)) input.emplace_back(decode(row.get()));
  const devmongo::Document command = decode(pipelineCommand(folder).get());
  std::vector<devmongo::Value> results;
  measure(runs, [&] {
    // The pipeline is built inside each timed run, so parsing the stages is part of the figure.
    devmongo::Pipeline pipeline(command.front().second);
    results = pipeline.run(input, devmongo::Deadline());
  });
  std::string out;
  for (const auto& result : results) {
    const std::string bytes = devmongo::encodeDocument(result.doc());
    bson_t view;
    // bson_init_static only views the bytes without copying them, so bytes must live until
    // appendRelaxedJson has finished, which happens within this iteration.
    if (!bson_init_static(&view, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
      throw std::runtime_error("a result is no BSON document");
    appendRelaxedJson(out, &view);
  }
  writeFile(runs.output, out);
}

void runPipelineThroughDriver(const fs::path& folder, const std::string& uri, const Runs& runs) {
  mongoc_init();
  std::unique_ptr<mongoc_client_t, decltype(&mongoc_client_destroy)> client(mongoc_client_new(uri.c_str()),
                                                                            mongoc_client_destroy);
  if (!client) throw std::runtime_error("bad MongoDB URI " + uri);
  std::unique_ptr<mongoc_collection_t, decltype(&mongoc_collection_destroy)> collection(
      mongoc_client_get_collection(client.get(), kDatabase, kCollection), mongoc_collection_destroy);
  // A fresh collection holding the rows; filling it is not timed.
  mongoc_collection_drop(collection.get(), nullptr);
  const auto rows = readRows(folder);
  std::vector<const bson_t*> documents;
  for (const auto& row : rows) documents.push_back(row.get());
  bson_error_t error;
  if (!mongoc_collection_insert_many(collection.get(), documents.data(), documents.size(), nullptr, nullptr, &error))
    throw std::runtime_error(std::string("insert failed: ") + error.message);

  const BsonPtr command = pipelineCommand(folder);
  std::vector<BsonPtr> kept;  // the last run's results, copied out of the cursor
  // Counting down from warmup + timed, the call that brings this to zero is the one whose results
  // are kept.
  int runsLeft = runs.warmup + runs.timed;
  measure(runs, [&] {
    const bool last = --runsLeft == 0;
    mongoc_cursor_t* cursor =
        mongoc_collection_aggregate(collection.get(), MONGOC_QUERY_NONE, command.get(), nullptr, nullptr);
    const bson_t* result;
    while (mongoc_cursor_next(cursor, &result))
      if (last) kept.emplace_back(bson_copy(result), bson_destroy);
    // The cursor's error is read after the results are drained, and the cursor is destroyed before
    // the throw so it is not leaked.
    const bool failed = mongoc_cursor_error(cursor, &error);
    mongoc_cursor_destroy(cursor);
    if (failed) throw std::runtime_error(std::string("aggregate failed: ") + error.message);
  });
  std::string out;
  for (const auto& result : kept) appendRelaxedJson(out, result.get());
  writeFile(runs.output, out);
  mongoc_collection_drop(collection.get(), nullptr);
}

}  // namespace peers
