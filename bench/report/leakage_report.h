#pragma once
// The report of a large project: 1,000 leakage rows (a two-row block each) with 200 pictures,
// half of them files and half data URIs, in a template made here. Shared by report_bench and
// the side-by-side comparison with other report makers, which read the same files.
#include <stdexcept>
#include <string>
#include <vector>

#include "support/base64.h"
#include "support/json.h"
#include "xlsx/workbook.h"
#include "xlsx/xlsx_fixture.h"

namespace leakage_report {

namespace fs = std::filesystem;
using xlsx_fixture::Template;

inline constexpr int kLeakages = 1000;
inline constexpr int kPictures = 200;
inline constexpr int kPhotoWidth = 320;
inline constexpr int kPhotoHeight = 240;
inline const std::vector<std::string> kFields = {"leakTag",  "building", "place",   "pressure",
                                                 "distance", "leakageRate", "lossCosts", "priority",
                                                 "status",   "measure",  "failure", "replacement"};

inline Template BenchTemplate() {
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

struct Inputs {
  fs::path template_path;
  std::string request_json;  // as the client sends it, naming the template
};

// Writes the template and the picture file into `folder` and gives the report request: the
// rows of every leakage, every fifth with a picture, alternately a data URI and the file.
inline Inputs WriteInputs(const fs::path& folder) {
  using support::json::Value;
  Inputs inputs{folder / "template.xlsx", {}};
  xlsx_fixture::WriteTemplate(inputs.template_path, BenchTemplate());
  const std::string photo = xlsx_fixture::MakeJpeg(kPhotoWidth, kPhotoHeight);
  const fs::path photo_path = folder / "photo.jpg";
  xlsx_fixture::WriteBytes(photo_path, photo);
  const std::string data_uri = "data:image/jpeg;base64," + support::base64::encode(photo);

  Value items = Value::object();
  for (const auto& field : kFields) items.set(field, Value::array());
  for (const char* field : {"comment", "lossCostsValue", "IMAGE_photo"}) items.set(field, Value::array());
  auto column = [&items](const std::string& field) -> Value& {
    for (auto& member : items.members())
      if (member.name == field) return member.value;
    throw std::logic_error("no column " + field);
  };
  for (int n = 0; n < kLeakages; ++n) {
    column("leakTag").push(Value::string(std::to_string(n + 1)));
    for (std::size_t i = 1; i < kFields.size(); ++i)
      column(kFields[i]).push(Value::string(kFields[i] + " " + std::to_string(n)));
    column("comment").push(Value::string("comment of leakage " + std::to_string(n)));
    column("lossCostsValue").push(Value::string(std::to_string(n) + ",5"));
    std::string picture;
    if (n % (kLeakages / kPictures) == 0) picture = n % 2 ? photo_path.string() : data_uri;
    column("IMAGE_photo").push(Value::string(picture));
  }
  Value request = Value::object();
  request.set("templateFile", Value::string(inputs.template_path.string()));
  request.set("valueMap", Value::object()).set("name", Value::string("ACME"));
  request.set("multiValueMap", Value::object()).set("leakages", std::move(items));
  request.set("translations", Value::object()).set("sheet1", Value::string("Leckagen"));
  inputs.request_json = support::json::write(request);
  return inputs;
}

}  // namespace leakage_report
