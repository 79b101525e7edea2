#pragma once
// Which names a request may address the service by. The service listens on the loopback
// interfaces only, yet a foreign web page can still reach it by DNS rebinding: its own name,
// resolved anew to 127.0.0.1, lets the browser treat the service as part of that page's
// origin, past every origin check. Such a request still carries the foreign name in its Host
// header, so only the loopback names are served.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace http {

// The loopback interfaces' names as a Host header or an origin writes them.
inline const std::vector<std::string> kLoopbackHosts = {"localhost", "127.0.0.1", "[::1]"};

// True when `host`, a Host header's value, is one of `names` (compared without regard to
// case), alone or followed by ":" and `port`. A missing or empty header is refused.
bool hostAllowed(std::optional<std::string_view> host, const std::vector<std::string>& names, unsigned short port);

// The answer to a request addressed to any other name.
Response hostRefusal();

}  // namespace http
