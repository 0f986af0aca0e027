// The one command-line shape of the programs: "--help" prints the help to
// standard output and ends with 0; a usage error names the argument on
// standard error, points at --help and ends with 2. Header only; call from
// main before anything starts.
#pragma once

#include <CLI/CLI.hpp>

#include <cctype>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ks {

inline constexpr int kExitUsage = 2;

// Parses the arguments (the program's name left out) into `app`'s options;
// the help goes to `out`. The exit status the program ends with at once, or
// nothing when it goes on.
inline std::optional<int> parseCommandLine(CLI::App& app, const std::vector<std::string>& args,
                                           std::ostream& out = std::cout) {
  // An option given twice takes its last value, so a caller may append to
  // a command line it was handed.
  for (CLI::Option* option : app.get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // CLI11 reports a missing argument before one it does not know, which
  // would send the user after the wrong word.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-' || (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.')) continue;
    const std::string name = a.substr(0, a.find('='));
    if (name == "-h" || name == "--help" || app.get_option_no_throw(name)) continue;
    std::cerr << app.get_name() << ": unknown option " << name << "\n"
              << "Run " << app.get_name() << " --help for the options.\n";
    return kExitUsage;
  }
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << app.get_name() << ": " << e.what() << "\n"
              << "Run " << app.get_name() << " --help for the options.\n";
    return kExitUsage;
  }
  return std::nullopt;
}

inline std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  return parseCommandLine(app, argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>());
}

}  // namespace ks
