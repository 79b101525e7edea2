#pragma once
// The GraphQL schema of the service, compiled into the program from the .graphqls files of
// this folder. The loader reads the sources in this order, after its built-in definitions.
#include <span>
#include <string_view>

namespace schema {

struct Source {
  std::string_view name;  // "../schema/<file name>", the name load errors report
  std::string_view text;
};

// The 27 schema sources in the byte order of their file names.
std::span<const Source> sources();

}  // namespace schema
