// The Host check that keeps pages reached by DNS rebinding out.
#include <gtest/gtest.h>

#include "http/host.h"

namespace http {
namespace {

// Loopback names pass in any letter case, alone or with exactly port 8081; a trailing dot, an
// empty or zero-padded port, unbracketed or expanded IPv6 and other 127 addresses are refused.
TEST(HostCheck, OnlyLoopbackNamesAloneOrWithTheServicePort) {
  struct Case {
    std::optional<std::string_view> host;
    bool allowed;
  } cases[] = {
      {"localhost", true},
      {"127.0.0.1", true},
      {"[::1]", true},
      {"LOCALHOST:8081", true},
      {"127.0.0.1:8081", true},
      {"[::1]:8081", true},
      {std::nullopt, false},
      {"", false},
      {"localhost:8082", false},  // another port: another service's page
      {"localhost:", false},
      {"localhost:08081", false},
      {"localhost.", false},
      {"evil.example", false},
      {"evil.example:8081", false},
      {"localhost.evil.example", false},
      {"[::1", false},
      {"[::1]8081", false},
      {"::1", false},
      {"[0:0:0:0:0:0:0:1]:8081", false},
      {"127.0.0.2", false},
  };
  // A nullopt host stands for a request with no Host header, reported as "(none)".
  for (const auto& c : cases)
    EXPECT_EQ(hostAllowed(c.host, kLoopbackHosts, 8081), c.allowed) << (c.host ? *c.host : "(none)");
}

}  // namespace
}  // namespace http
