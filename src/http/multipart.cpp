/*
 * Splits a multipart/form-data body at the boundary named in its Content-Type, and gives each part
 * the name and optional file name from its Content-Disposition header. Part contents are views
 * into the body, so the body must outlive the form. Any part that breaks the layout makes the
 * whole form nothing.
 */
#include "http/multipart.h"

#include "http/message.h"

namespace http {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// The value of `key=value` or `key="value"` among the `;`-separated parameters of a header.
std::optional<std::string> headerParameter(std::string_view header, std::string_view key) {
  size_t at = 0;
  // Only text after a ';' is searched, so the leading disposition type is never read as a key; in
  // `form-data; name="a"; filename="b"` the key "filename" does not match "name".
  while ((at = header.find(';', at)) != std::string_view::npos) {
    ++at;
    while (at < header.size() && header[at] == ' ') ++at;
    size_t equals = header.find('=', at);
    if (equals == std::string_view::npos) return std::nullopt;
    if (!equalsIgnoreCase(header.substr(at, equals - at), key)) continue;
    std::string_view rest = header.substr(equals + 1);
    if (!rest.empty() && rest.front() == '"') {
      size_t close = rest.find('"', 1);
      // An unclosed quote takes the rest of the header as the value.
      return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(rest.substr(0, rest.find(';')));
  }
  return std::nullopt;
}

std::optional<FormPart> parsePart(std::string_view part) {
  size_t headerEnd = part.find(kHeaderEnd);
  if (headerEnd == std::string_view::npos) return std::nullopt;
  FormPart result;
  result.content = part.substr(headerEnd + kHeaderEnd.size());
  // The header block keeps the CRLF of its last line, so every line ends in one and the find below
  // never returns npos.
  std::string_view headers = part.substr(0, headerEnd + kLineEnd.size());
  bool named = false;
  for (size_t at = 0; at < headers.size();) {
    size_t end = headers.find(kLineEnd, at);
    std::string_view line = headers.substr(at, end - at);
    at = end + kLineEnd.size();
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equalsIgnoreCase(line.substr(0, colon), "Content-Disposition")) continue;
    auto name = headerParameter(line, "name");
    // A Content-Disposition without a name rejects the part, and with it the form.
    if (!name) return std::nullopt;
    result.name = *name;
    result.fileName = headerParameter(line, "filename");
    named = true;
  }
  if (!named) return std::nullopt;
  return result;
}

}  // namespace

std::optional<std::string_view> MultipartForm::field(std::string_view name) const {
  for (const auto& part : parts)
    if (part.name == name && !part.fileName) return part.content;
  return std::nullopt;
}

std::optional<MultipartForm> parseMultipartForm(std::string_view contentType, std::string_view body) {
  auto boundary = headerParameter(contentType, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  // A part's content runs up to the CRLF before the next delimiter, which is not part of it.
  const std::string separator = std::string(kLineEnd) + delimiter;
  if (!body.starts_with(delimiter)) return std::nullopt;
  MultipartForm form;
  size_t at = delimiter.size();
  while (true) {
    // After each delimiter comes either "--", ending the form, or a CRLF opening a part; for
    // boundary "x" the body "--x\r\n...\r\n--x--" holds one part.
    if (body.substr(at).starts_with("--")) return form;  // the closing delimiter
    if (!body.substr(at).starts_with(kLineEnd)) return std::nullopt;
    at += kLineEnd.size();
    size_t next = body.find(separator, at);
    if (next == std::string_view::npos) return std::nullopt;
    auto part = parsePart(body.substr(at, next - at));
    if (!part) return std::nullopt;
    if (part->fileName) form.fileNames.insert(part->name);
    form.parts.push_back(std::move(*part));
    at = next + separator.size();
  }
}

}  // namespace http
