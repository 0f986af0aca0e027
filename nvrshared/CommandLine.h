// The one command-line shape of the programs: "--help" prints the help to
// standard output and ends with 0; a usage error names the argument on
// standard error, points at --help and ends with 2. Call from main before
// anything starts.
#pragma once

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ks {

inline constexpr int kExitUsage = 2;

// What reading a command line came to, before anything is printed: the help
// asked for, a usage error (its text names the argument), or neither.
struct CommandLineOutcome {
  bool help = false;
  std::string error;
};

// Parses the arguments (the program's name left out) into `app`'s options.
CommandLineOutcome readCommandLine(CLI::App& app, const std::vector<std::string>& args);

// A usage error as every program says it; the status to end with.
int reportUsageError(const std::string& program, const std::string& error);

// Reads the command line and answers help and usage errors; the help goes to
// `out`. The exit status the program ends with at once, or nothing when it
// goes on.
std::optional<int> parseCommandLine(CLI::App& app, const std::vector<std::string>& args,
                                    std::ostream& out = std::cout);
std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv);

// The numbers the programs take are written in decimal digits, a fraction
// and an exponent as wanted ("3", "0.5", ".5", "1e9"; no sign, space, hex
// or "inf"), and are checked against their bounds as written: a value
// refused is a usage error saying `what` is wanted with both its ends and
// what was given ("a whole number of milliseconds from 0 to 2147483647:
// 99999999999"), never CLI11's range of the largest double in full.
// scripts/demo checks the numbers it passes on by the same rule, before it
// builds anything (scripts/tests/demo-edges.sh holds the two to it).

// A number of seconds of at least `least`, finite: "1e400" reads as a
// number but holds no time.
CLI::Validator secondsFrom(double least, const std::string& what);
// Any such number from `least` to `most`; `kind` names its value in the help.
CLI::Validator numberIn(double least, double most, const std::string& what, const std::string& kind);
// A whole number, digits only and no leading 0 (which CLI11 would read as
// octal), from `least` to `most`.
CLI::Validator wholeNumberIn(long long least, long long most, const std::string& what);

// The script runner's switches, an external interface: "-p SCRIPT", "-m
// MACRO", "-d NAME[=VALUE]", each as often as wanted. The parser checks them;
// the runner plays the arguments themselves, in their order.
struct ScriptRunnerSwitches {
  std::vector<std::string> scripts, macros, properties;
};

void addScriptRunnerSwitches(CLI::App& app, ScriptRunnerSwitches& s);

// A COM server's own switches, as COM and installers write them: "-" or "/"
// and then "RegServer", "UnregServer" or "Embedding" in any letter case.
enum class ComServerSwitch { kServe, kRegister, kUnregister };

struct ComServerWords {
  ComServerSwitch action = ComServerSwitch::kServe;  // the first registration switch given
  std::vector<std::string> rest;                     // the words left for the options
};

// Takes COM's switches out of the arguments. With `ignoreOtherSwitches`,
// every other word of one "-" or a "/" goes too, as switches COM may add
// that the server has no use for; "--" options stay for the parser.
ComServerWords takeComServerSwitches(const std::vector<std::string>& args, bool ignoreOtherSwitches);

}  // namespace ks
