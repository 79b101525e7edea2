// devmongo: a MongoDB-compatible development server for the subset of commands, queries,
// updates and aggregations that the service sends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "memory.h"
#include "server.h"

#ifdef DEVMONGO_TCMALLOC
#include <gperftools/malloc_extension_c.h>
#endif

namespace {

// Printed after every argument error and for --help. The defaults it lists are the ones applied
// below or by ServerOptions.
constexpr const char* kUsage =
    "usage: devmongo [--port N] [--bind_ip ADDRESS] [--dbpath DIR | --inMemory] [--portFile FILE]\n"
    "                [--compactAfterBytes N] [--setParameter NAME=BYTES]...\n"
    "  --port N          port to listen on (0: pick a free one and print it), default 27017\n"
    "  --bind_ip ADDR    IPv4 address to listen on (or localhost), default 127.0.0.1\n"
    "  --dbpath DIR      keep the data in DIR (journal and snapshot), default data/db\n"
    "  --inMemory        keep the data in memory only\n"
    "  --portFile FILE   write the port into FILE once listening\n"
    "  --compactAfterBytes N  fold the journal into a snapshot once it exceeds N bytes\n"
    "                    (and the snapshot), default 33554432\n"
    "  --setParameter NAME=BYTES  the memory one $group (internalDocumentSourceGroupMaxMemoryBytes)\n"
    "                    or one blocking $sort (internalQueryMaxBlockingSortMemoryUsageBytes) may\n"
    "                    hold, default 104857600 each\n";

// Rejects empty text, trailing characters and values outside 0 to 65535, so "80x" and "70000" both
// fail. Port 0 passes through.
bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < 0 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  devmongo::ServerOptions options;
  bool inMemory = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument as the value of the current option. When the option comes last,
    // the program exits with status 2.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "devmongo: %s needs a value\n%s", arg.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      if (!parsePort(value(), options.port)) {
        std::fprintf(stderr, "devmongo: invalid port\n%s", kUsage);
        return 2;
      }
    } else if (arg == "--bind_ip") {
      options.bindIp = value();
      // The alias is rewritten to the IPv4 loopback address, because only IPv4 addresses are
      // accepted.
      if (options.bindIp == "localhost") options.bindIp = "127.0.0.1";
    } else if (arg == "--dbpath") {
      options.dbPath = value();
    } else if (arg == "--portFile") {
      options.portFile = value();
    } else if (arg == "--compactAfterBytes") {
      const char* text = value();
      char* end = nullptr;
      unsigned long long bytes = std::strtoull(text, &end, 10);
      // strtoull accepts "-1" and wraps it to a huge value, which is why a leading '-' is rejected
      // explicitly.
      if (!*text || *end || text[0] == '-') {
        std::fprintf(stderr, "devmongo: invalid --compactAfterBytes\n%s", kUsage);
        return 2;
      }
      options.compactionBytes = bytes;
    } else if (arg == "--setParameter") {
      const std::string setting = value();
      // The split happens at the first '=', so "a=b=c" gives the name "a" and the value "b=c".
      // setMemoryParameter returns an error message, or nothing on success.
      const auto equals = setting.find('=');
      const auto problem = equals == std::string::npos
                               ? std::optional<std::string>("--setParameter takes NAME=VALUE")
                               : devmongo::setMemoryParameter(std::string_view(setting).substr(0, equals),
                                                              std::string_view(setting).substr(equals + 1));
      if (problem) {
        std::fprintf(stderr, "devmongo: %s\n%s", problem->c_str(), kUsage);
        return 2;
      }
    } else if (arg == "--inMemory") {
      inMemory = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "devmongo: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // The check runs after the loop, so it does not matter which of the two options is given first.
  if (inMemory && options.dbPath) {
    std::fprintf(stderr, "devmongo: --inMemory and --dbpath exclude each other\n");
    return 2;
  }
  // Without either option, the data goes to data/db.
  if (!inMemory && !options.dbPath) options.dbPath = "data/db";
#ifdef DEVMONGO_TCMALLOC
  // The server's allocator keeps each thread's freed memory apart and can give all of it back.
  options.handBackMemory = [] { MallocExtension_ReleaseFreeMemory(); };
#endif
  // The exit status comes from runServer.
  return devmongo::runServer(options);
}
