// The command-line shape's parsing, compiled once: CLI11 is header only, and
// its parser and help formatter cost every program that used them inline
// several seconds of compiling.
#include "nvrshared/CommandLine.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace ks {

CommandLineOutcome readCommandLine(CLI::App& app, const std::vector<std::string>& args) {
  // An option given twice takes its last value, so a caller may append to
  // a command line it was handed; one that chose its own policy (a list
  // given once a value) keeps it.
  for (CLI::Option* option : app.get_options())
    if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw)
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // CLI11 reports a missing argument before one it does not know, which
  // would send the user after the wrong word.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-' || (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.')) continue;
    const std::string name = a.substr(0, a.find('='));
    if (name == "-h" || name == "--help") return {true, {}};
    if (!app.get_option_no_throw(name)) return {false, "unknown option " + name};
  }
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return {true, {}};
  } catch (const CLI::ParseError& e) {
    return {false, e.what()};
  }
  return {};
}

CLI::Validator secondsFrom(double least, const std::string& words) {
  return CLI::Validator(
      [least, words](const std::string& text) -> std::string {
        const char* begin = text.c_str();
        char* end = nullptr;
        const double value = std::strtod(begin, &end);
        // Only "least" itself is named: CLI11's range would print the
        // largest double in full.
        if (end == begin || *end != '\0' || !std::isfinite(value) || value < least) return words + ": " + text;
        return {};
      },
      "SECONDS");
}

int reportUsageError(const std::string& program, const std::string& error) {
  std::cerr << program << ": " << error << "\n"
            << "Run " << program << " --help for the options.\n";
  return kExitUsage;
}

std::optional<int> parseCommandLine(CLI::App& app, const std::vector<std::string>& args,
                                    std::ostream& out) {
  const CommandLineOutcome outcome = readCommandLine(app, args);
  if (outcome.help) {
    out << app.help();
    return 0;
  }
  if (!outcome.error.empty()) return reportUsageError(app.get_name(), outcome.error);
  return std::nullopt;
}

std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  return parseCommandLine(app, argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>());
}

void addScriptRunnerSwitches(CLI::App& app, ScriptRunnerSwitches& s) {
  auto each = [&](const char* name, std::vector<std::string>& into, const char* kind, const char* what) {
    app.add_option(name, into, what)->type_name(kind)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  each("-p", s.scripts, "SCRIPT", "play a script file");
  each("-m", s.macros, "MACRO", "invoke a macro");
  each("-d", s.properties, "NAME[=VALUE]", "define a property (the value is \"Y\" without \"=\")");
}

ComServerWords takeComServerSwitches(const std::vector<std::string>& args, bool ignoreOtherSwitches) {
  ComServerWords words;
  for (const std::string& word : args) {
    const bool comShaped = word.size() >= 2 && word != "-h" && (word[0] == '/' || (word[0] == '-' && word[1] != '-'));
    if (!comShaped) {
      words.rest.push_back(word);
      continue;
    }
    const char* name = word.c_str() + 1;
    const bool registers = ::strcasecmp(name, "RegServer") == 0, unregisters = ::strcasecmp(name, "UnregServer") == 0;
    if (words.action == ComServerSwitch::kServe && (registers || unregisters))
      words.action = registers ? ComServerSwitch::kRegister : ComServerSwitch::kUnregister;
    if (registers || unregisters || ::strcasecmp(name, "Embedding") == 0 || ignoreOtherSwitches) continue;
    words.rest.push_back(word);
  }
  return words;
}

}  // namespace ks
