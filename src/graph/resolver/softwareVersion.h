#pragma once
// The softwareVersion query: the current software version of the leak detector, as the
// version service tells it, compared with the version each stored device recorded.
#include <functional>
#include <string>
#include <vector>

#include "graph/generated/context.h"
#include "graph/model/models_gen.h"
#include "http/rest_client.h"

namespace graph {

// The version assumed when the service gives none.
inline constexpr double kDefaultSoftwareVersion = 4.01;
inline constexpr const char* kNoVersionFound = "no version found";

// The root resolver's HTTP client: one GET, never throws.
using RestClient = std::function<http::TextAnswer(const std::string& url)>;

// The version service's address: the base URL joined with "version" and "VESPRANE".
std::string versionRequestUrl(const std::string& versionServerUrl);

// The version an answer gives: its trimmed body read as a number (decimal comma accepted)
// when longer than one character, otherwise the default; a 404 is logged as a warning.
double currentSoftwareVersion(const http::TextAnswer& answer);

// One DeviceVersion per stored device (rows with `SerialNumber` and `SoftwareVersion`, as the
// store's serial-number pipeline gives them), in store order, updateable when the current
// version is greater than the device's.
template <class Row>
std::vector<model::DeviceVersion*> ConvertMetaSoftwareVersionToModelDeviceVersion(const std::vector<Row>& rows,
                                                                                  double currentVersion,
                                                                                  model::Arena& arena) {
  std::vector<model::DeviceVersion*> devices;
  devices.reserve(rows.size());
  for (const auto& row : rows) {
    double version = row.SoftwareVersion.value_or(0);
    auto* device = arena.make<model::DeviceVersion>();
    device->SoftwareVersion = version;
    device->Serialnumber = row.SerialNumber.value_or(0);
    device->IsUpdateable = currentVersion > version;
    devices.push_back(device);
  }
  return devices;
}

// Asks the version service, then reads the device rows with `readDevices` (a callable that
// fills a std::vector<Row> and gives a support::Status); a store error ends the query with it.
// The resolver passes the store's read:
//   SoftwareVersion<mongoModel::SerialnumberAndVersion>(ctx, client, url, [&](auto& rows) {
//     return store.GetLeakageCollectionDocuments(db::GetSerialNumberAndSoftwareVersionFromLeakages(), rows);
//   });
template <class Row, class ReadDevices>
generated::Result<model::SoftwareVersionResponse*> SoftwareVersion(const generated::Context& ctx,
                                                                   const RestClient& client,
                                                                   const std::string& versionServerUrl,
                                                                   ReadDevices&& readDevices) {
  double current = currentSoftwareVersion(client(versionRequestUrl(versionServerUrl)));
  std::vector<Row> rows;
  if (support::Status status = readDevices(rows); !status) return status.error();
  auto* response = ctx.arena.make<model::SoftwareVersionResponse>();
  response->CurrentSoftwareVersion = current;
  if (!rows.empty()) response->DeviceVersions = ConvertMetaSoftwareVersionToModelDeviceVersion(rows, current, ctx.arena);
  return response;
}

}  // namespace graph
