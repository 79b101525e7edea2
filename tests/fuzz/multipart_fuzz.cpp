// A multipart form post: the first line is the Content-Type header's value, the rest the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = input.find('\n');
  const std::string_view contentType = input.substr(0, lineEnd);
  const std::string_view body = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
  if (auto form = http::parseMultipartForm(contentType, body)) {
    for (const auto& part : form->parts) {
      // Every part's content lies inside the body it came from.
      if (part.content.data() < body.data() || part.content.data() + part.content.size() > body.data() + body.size())
        std::abort();
      form->field(part.name);
      form->hasFile(part.name);
    }
  }
  return 0;
}
