// A test server in a process of its own, under an open-file limit that the tests of accepting
// set low (which would starve the other tests in their process):
//   limited_server OPEN_FILES MAX_CONNECTIONS
// sets the soft and hard limit to OPEN_FILES, serves GET /health on a loopback port that the
// system chooses, with at most MAX_CONNECTIONS connections (0: what the limit leaves), writes the
// port and a line end on standard output, and serves until standard input closes.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/router.h"
#include "http/server.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const rlim_t openFiles = std::strtoul(argv[1], nullptr, 10);
  const rlimit limit{openFiles, openFiles};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;

  http::Router router;
  router.handle("/health", [](const http::Request&) { return http::textResponse(200, "ok"); });
  http::ServerOptions options;
  options.addresses = std::vector<std::string>(1, std::string("127.0.0.1"));
  options.port = std::string("0");
  options.ioThreads = 2;
  options.maxConnections = std::strtoul(argv[2], nullptr, 10);
  // Request heads that never end hold their connection as long as idle ones, so that a new
  // client answered only once they time out is told from one answered at once.
  options.headerTimeout = options.idleTimeout;
  http::Server server(router, options);
  if (server.listen()) return 4;
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  server.start();
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  server.stop();
  return 0;
}
