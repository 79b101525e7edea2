#pragma once
// An upload as a front end sends it, by Node's built-in fetch: a FormData post to /query of an
// operation and an archive beside it. Node's fetch pauses briefly after the head and the first
// bytes of such a body before it sends the rest at full speed.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace http::testing {

// The answer's status and body on one line, or "failed" and the cause.
inline constexpr const char* kNodeUploadScript = R"(
(async () => {
  const [url, megabytes] = process.argv.slice(1);
  const archive = new Uint8Array(Number(megabytes) << 20);
  for (let i = 0; i < archive.length; i += 4096) archive[i] = i & 0xff;
  const form = new FormData();
  form.append('operations', JSON.stringify({ query: '{ __typename }' }));
  form.append('map', JSON.stringify({ 0: ['variables.archive'] }));
  form.append('0', new Blob([archive], { type: 'application/zip' }), 'archive.zip');
  try {
    const answer = await fetch(url, { method: 'POST', body: form });
    console.log(answer.status + ' ' + (await answer.text()));
  } catch (error) {
    console.log('failed ' + (error.cause?.code ?? error.cause?.message ?? error.message));
  }
})();
)";

// What a successful upload prints.
inline constexpr const char* kNodeUploadAnswered = "200 {\"data\":{\"__typename\":\"Query\"}}\n";

// The node program on the PATH; nothing when it is not installed.
inline std::optional<std::string> nodeBinary() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto node = std::filesystem::path(folder) / "node";
    if (::access(node.c_str(), X_OK) == 0) return node.string();
  }
  return std::nullopt;
}

// The shell command that uploads `megabytes` to the service on `port`.
inline std::string nodeUploadCommand(const std::string& node, unsigned short port, int megabytes) {
  std::string script = "'";
  for (const char c : std::string_view(kNodeUploadScript)) script += c == '\'' ? std::string("'\\''") : std::string(1, c);
  script += "'";
  return node + " -e " + script + " http://127.0.0.1:" + std::to_string(port) + "/query " + std::to_string(megabytes);
}

}  // namespace http::testing
