/*
 * Maps a request path under a prefix to a regular file below a root folder, and answers with that
 * file's path and a content type chosen by its extension, or with 404. The rest of the path is
 * first split into plain segments by relativeBelowRoot. It is then joined to the canonical root
 * and canonicalized itself, so links are resolved before isBelow checks that the result still lies
 * under the root. withAttachmentHeader wraps any handler and adds the download header to its
 * answer.
 */
#include "http/static_files.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "support/files.h"

namespace http {

namespace {

namespace fs = std::filesystem;

struct ExtensionType {
  const char* extension;
  const char* contentType;
};

constexpr ExtensionType kContentTypes[] = {
    {".zip", "application/zip"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".pdf", "application/pdf"},
    {".txt", "text/plain; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".db", "application/octet-stream"},
};

// The path below the root, or nothing when a segment could leave the root or name
// something other than a plain name (parent references, backslashes, NUL bytes).
std::optional<fs::path> relativeBelowRoot(std::string_view rest) {
  fs::path relative;
  size_t start = 0;
  // The loop runs once past the last slash so the final segment is read: "a//./b/" yields a/b,
  // while an empty rest yields an empty path, which the handler answers with 404.
  while (start <= rest.size()) {
    size_t end = std::min(rest.find('/', start), rest.size());
    std::string_view segment = rest.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\\') != std::string_view::npos || segment.find('\0') != std::string_view::npos)
      return std::nullopt;
    relative /= fs::path(std::string(segment));
  }
  return relative;
}

bool isBelow(const fs::path& file, const fs::path& root) {
  // Compares component by component: the file is below only when every root component matches its
  // leading ones, so /srv/data2/x is not below /srv/data.
  auto [rootEnd, fileIt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return rootEnd == root.end();
}

Response notFound() { return textResponse(404, "404 page not found\n"); }

}  // namespace

std::string contentTypeFor(const fs::path& file) {
  std::string extension = file.extension().string();
  // Lowercased so "Photo.JPG" finds ".jpg" and image/jpeg; an unknown extension falls through to
  // application/octet-stream.
  std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
  for (const auto& entry : kContentTypes)
    if (extension == entry.extension) return entry.contentType;
  return "application/octet-stream";
}

Handler staticFileHandler(std::string prefix, fs::path root) {
  return [prefix = std::move(prefix), root = std::move(root)](const Request& request) {
    if (!request.path.starts_with(prefix)) return notFound();
    auto relative = relativeBelowRoot(std::string_view(request.path).substr(prefix.size()));
    if (!relative || relative->empty()) return notFound();
    std::error_code error;
    // Links may point anywhere; only what really lies below the root is served.
    fs::path canonicalRoot = fs::canonical(root, error);
    if (error) return notFound();
    // canonical fails for a file that does not exist, so such paths also end in 404.
    fs::path file = fs::canonical(canonicalRoot / *relative, error);
    if (error || !isBelow(file, canonicalRoot) || !fs::is_regular_file(file, error)) return notFound();
    // A file whose name carries the unfinished marker is answered as if absent.
    if (file.filename().string().find(support::files::kUnfinishedMarker) != std::string::npos) return notFound();
    Response response;
    response.filePath = file.string();
    response.setHeader("Content-Type", contentTypeFor(file));
    return response;
  };
}

Handler withAttachmentHeader(Handler inner) {
  return [inner = std::move(inner)](const Request& request) {
    Response response = inner(request);
    // Set after inner returns, so 404 answers carry it too.
    response.setHeader("Content-Disposition", "attachment;");
    return response;
  };
}

}  // namespace http
