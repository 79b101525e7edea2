/*
 * Parses command-line options into text fields of the settings, driven by a table that maps each
 * name to a field member pointer and an optional value check; parseOptions applies them in order,
 * and applyCommandLine wraps it with usage output and exit statuses.
 */
#include "server/options.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>

namespace server {

namespace {

using Settings = configs::EnvironmentVariablesStruct;

constexpr int kExitBadOption = 2;
constexpr int kExitHelp = 0;

// Empty text means accepted, as OptionSpec::check expects.
std::string checkMegabytes(const std::string& value) {
  return megabytes(value) ? "" : "a whole number of megabytes from 1 is expected";
}

// Linear, exact-case search of the table; null for an unknown name.
const OptionSpec* findOption(std::string_view name) {
  const auto& specs = optionSpecs();
  auto it = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& spec) { return name == spec.name; });
  return it == specs.end() ? nullptr : &*it;
}

}  // namespace

const std::vector<OptionSpec>& optionSpecs() {
  static const std::vector<OptionSpec> specs = {
      {"mongoUri", "mongoDb Uri", &Settings::MongoUri},
      {"gqlPort", "graphql port", &Settings::GqlPort},
      {"dbPath", "mongoDb database path", &Settings::DbPath},
      {"imagePath", "images path", &Settings::ImagePath},
      {"tempPath", "temp path", &Settings::TempPath},
      {"neDbPath", "neDb path", &Settings::NeDbPath},
      {"staticFileServerPath", "staticFileServerPath", &Settings::StaticFileServerPath},
      {"versionServerUrl", "versionServerUrl", &Settings::VersionServerUrl},
      {"excelPath", "excelPath", &Settings::ExcelPath},
      {"maxRequestBodyMB", "largest request body in megabytes", &Settings::MaxRequestBodyMB, checkMegabytes},
  };
  return specs;
}

ParseResult parseOptions(const std::vector<std::string>& args, Settings& settings) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" also stops parsing, being shorter than two characters.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is no option
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg == "--") break;
    std::string name = arg.substr(dashes);
    // Refuses three dashes, "-=x" and "--=x", where nothing names a flag.
    if (name.empty() || name[0] == '-' || name[0] == '=') return {ParseOutcome::Failed, "bad flag syntax: " + arg};
    std::optional<std::string> value;
    // The value is everything after the first "=", possibly empty: "-gqlPort=" sets the port to
    // "".
    if (auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionSpec* spec = findOption(name);
    if (!spec) {
      // h and help are checked only after the table, so an option of that name would take
      // precedence.
      if (name == "h" || name == "help") return {ParseOutcome::HelpRequested, ""};
      return {ParseOutcome::Failed, "flag provided but not defined: -" + name};
    }
    if (!value) {
      // The next argument is taken as the value even if it starts with a dash.
      if (i + 1 >= args.size()) return {ParseOutcome::Failed, "flag needs an argument: -" + name};
      value = args[++i];
    }
    if (spec->check)
      if (std::string problem = spec->check(*value); !problem.empty())
        return {ParseOutcome::Failed, "invalid value \"" + *value + "\" for flag -" + name + ": " + problem};
    // A repeated option overwrites the earlier value.
    settings.*(spec->field) = *value;
  }
  return {};
}

std::optional<std::uint64_t> megabytes(const std::string& text) {
  // Up to a million megabytes: far above any memory the service could hold a body in.
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const std::uint64_t count = std::stoull(text);
  if (count == 0) return std::nullopt;
  // A megabyte is 2^20 bytes: "16" gives 16,777,216.
  return count << 20;
}

std::string usageText(const std::string& program, const Settings& defaults) {
  std::string text = "Usage of " + program + ":\n";
  for (const auto& spec : optionSpecs()) {
    text += "  -" + std::string(spec.name) + " string\n    \t" + spec.help;
    const std::string& value = defaults.*(spec.field);
    if (!value.empty()) text += " (default \"" + value + "\")";
    text += "\n";
  }
  return text;
}

std::optional<int> applyCommandLine(int argc, const char* const* argv, Settings& settings, std::ostream& err) {
  // The copy taken before parsing is what usage shows as defaults.
  const Settings defaults = settings;
  std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "server";
  // min(argc, 1) skips the program name and gives no arguments when argc is 0.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  ParseResult result = parseOptions(args, settings);
  switch (result.outcome) {
    case ParseOutcome::Parsed:
      return std::nullopt;
    case ParseOutcome::HelpRequested:
      err << usageText(program, defaults);
      return kExitHelp;
    case ParseOutcome::Failed:
      err << result.error << "\n" << usageText(program, defaults);
      return kExitBadOption;
  }
  return std::nullopt;
}

}  // namespace server
