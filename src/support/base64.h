#pragma once
// Base64 with the standard alphabet and padding. Decoding skips line breaks (CR and LF) and
// refuses anything else outside the alphabet, and missing or misplaced padding.
#include <string>
#include <string_view>

#include "support/result.h"

namespace support::base64 {

std::string encode(std::string_view bytes);
Result<std::string> decode(std::string_view text);

}  // namespace support::base64
