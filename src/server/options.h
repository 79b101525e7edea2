#pragma once
// The command line: each option sets one text field of the settings record. Written as one or
// two dashes and the name, with the value after "=" or as the next argument; parsing stops at
// the first argument that is not an option or after a bare "--".
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "configs/env_config.h"

namespace server {

struct OptionSpec {
  const char* name;
  const char* help;
  std::string configs::EnvironmentVariablesStruct::*field;
  // Why a value is refused ("" when it is accepted); null for options that take any text.
  std::string (*check)(const std::string& value) = nullptr;
};

// The number of bytes in a whole, positive number of megabytes; nothing for any other text.
std::optional<std::uint64_t> megabytes(const std::string& text);

// The options in the order they are registered and listed.
const std::vector<OptionSpec>& optionSpecs();

enum class ParseOutcome { Parsed, HelpRequested, Failed };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::Parsed;
  std::string error;  // why parsing failed
};

// Lays the options of `args` (without the program name) over `settings`.
ParseResult parseOptions(const std::vector<std::string>& args, configs::EnvironmentVariablesStruct& settings);

// Every option with its help text and its default, the value it had before parsing.
std::string usageText(const std::string& program, const configs::EnvironmentVariablesStruct& defaults);

// Parses over `settings`; prints the error and usage on `err` when parsing fails or help was
// asked for, and gives the exit status then (2 or 0); nothing when start-up may go on.
std::optional<int> applyCommandLine(int argc, const char* const* argv, configs::EnvironmentVariablesStruct& settings,
                                    std::ostream& err);

}  // namespace server
