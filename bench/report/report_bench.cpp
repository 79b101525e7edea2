// The report of a large project: 1,000 leakage rows (a two-row block each) with 200 pictures,
// half of them files and half data URIs. Prints the time per report and the peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <iostream>

#include "sheetwright/service/excelService.h"
#include "support/base64.h"
#include "support/log.h"
#include "xlsx/xlsx_fixture.h"

namespace {

using namespace sheetwright;
using namespace xlsx_fixture;

constexpr int kLeakages = 1000;
constexpr int kPictures = 200;
const std::vector<std::string> kFields = {"leakTag", "building", "place", "pressure", "distance", "leakageRate",
                                          "lossCosts", "priority", "status", "measure", "failure", "replacement"};

Template BenchTemplate() {
  Template t;
  auto cell = [&t](std::string& row, int column, int row_number, const std::string& text, int style) {
    row += "<c r=\"" + xlsx::CellReference(column, row_number).value() + "\" s=\"" + std::to_string(style) +
           "\" t=\"s\"><v>" + std::to_string(t.shared_strings.size()) + "</v></c>";
    t.shared_strings.push_back("<t>" + text + "</t>");
  };
  std::string first = "<row r=\"5\" ht=\"60\" customHeight=\"1\">", second = "<row r=\"6\">";
  cell(first, 1, 5, "[[-leakages]]{{leakTag}}", 1);
  for (std::size_t i = 1; i < kFields.size(); ++i) cell(first, static_cast<int>(i + 1), 5, "{{" + kFields[i] + "}}", 1);
  cell(first, static_cast<int>(kFields.size() + 1), 5, "{{IMAGE_photo}}", 1);
  cell(second, 1, 6, "{{comment}}[[/leakages]]", 2);
  cell(second, 2, 6, "{{lossCostsValue}}", 2);
  std::string header = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Report for {{name}}</t></is></c></row>";
  t.sheets.push_back({1, "Leakages", "<sheetData>" + header + first + "</row>" + second + "</row></sheetData>"});
  return t;
}

model::ReportRequestBody BenchRequest(const TempFolder& folder, const fs::path& template_path) {
  model::ReportRequestBody request;
  request.TemplateFile = template_path.string();
  request.ValueMap = model::ValueMap{{"name", "ACME"}};
  request.Translations.Sheet1 = "Leckagen";
  std::map<std::string, std::vector<model::StringOrNumber>> items;
  std::string photo = MakeJpeg(320, 240);
  WriteBytes(folder / "photo.jpg", photo);
  std::string data_uri = "data:image/jpeg;base64," + support::base64::encode(photo);
  for (int n = 0; n < kLeakages; ++n) {
    for (const auto& field : kFields) items[field].push_back({field + " " + std::to_string(n)});
    items["leakTag"].back() = {std::to_string(n + 1)};
    items["comment"].push_back({"comment of leakage " + std::to_string(n)});
    items["lossCostsValue"].push_back({std::to_string(n) + ",5"});
    std::string picture;
    if (n % (kLeakages / kPictures) == 0) picture = n % 2 ? (folder / "photo.jpg").string() : data_uri;
    items["IMAGE_photo"].push_back({picture});
  }
  request.MultiValueMap = model::MultiValueMap{{"leakages", items}};
  return request;
}

void BM_LeakageReport(benchmark::State& state) {
  TempFolder folder;
  WriteTemplate(folder / "template.xlsx", BenchTemplate());
  model::ReportRequestBody request = BenchRequest(folder, folder / "template.xlsx");
  support::log::setLevel(support::log::Level::Warn);  // the number conversions log every value at info
  std::size_t bytes = 0, pictures = 0;
  for (auto _ : state) {
    auto workbook = service::GenerateXlsx(request);
    if (!workbook) {
      state.SkipWithError(workbook.message().c_str());
      break;
    }
    std::ostringstream out;
    if (xlsx::Status written = workbook.value()->Write(out); !written) {
      state.SkipWithError(written.message().c_str());
      break;
    }
    std::string report = out.str();
    bytes = report.size();
    // Media names stand in each entry's local header and again in the central directory.
    pictures = 0;
    for (auto at = report.find("xl/media/"); at != std::string::npos; at = report.find("xl/media/", at + 1)) ++pictures;
    pictures /= 2;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["report_bytes"] = static_cast<double>(bytes);
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LeakageReport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
