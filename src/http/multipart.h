#pragma once
// multipart/form-data bodies, as GraphQL clients send operations with files.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace http {

struct FormPart {
  std::string name;
  std::optional<std::string> fileName;
  std::string_view content;  // points into the body
};

struct MultipartForm {
  std::vector<FormPart> parts;
  // The names of the parts that are files: a map may name hundreds of thousands of them, and
  // each is looked up.
  std::unordered_set<std::string> fileNames;
  // The content of the first part named `name` that is not a file.
  std::optional<std::string_view> field(std::string_view name) const;
  bool hasFile(const std::string& name) const { return fileNames.contains(name); }
};

// Nothing when the content type has no boundary or the body does not follow it.
std::optional<MultipartForm> parseMultipartForm(std::string_view contentType, std::string_view body);

}  // namespace http
