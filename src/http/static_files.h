#pragma once
// Downloads from one folder: regular files below it only, every answer marked as an
// attachment so that browsers save rather than open what they fetch.
#include <filesystem>
#include <string>

#include "http/router.h"

namespace http {

// Serves the request path with `prefix` removed from the folder `root`.
Handler staticFileHandler(std::string prefix, std::filesystem::path root);

// Sets "Content-Disposition: attachment;" on every answer of `inner`, errors included.
Handler withAttachmentHeader(Handler inner);

// The content type for a file name, by its extension.
std::string contentTypeFor(const std::filesystem::path& file);

}  // namespace http
