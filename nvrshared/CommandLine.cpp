// The command-line shape's parsing, compiled once: CLI11 is header only, and
// its parser and help formatter cost every program that used them inline
// several seconds of compiling.
#include "nvrshared/CommandLine.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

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

namespace {

// Decimal digits with a fraction and an exponent as wanted, all of `text`.
bool decimalNumber(const std::string& text) {
  std::size_t i = 0, digits = 0;
  const auto run = [&] {
    const std::size_t from = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i - from;
  };
  digits += run();
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits += run();
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (run() == 0) return false;
  }
  return i == text.size();
}

// A bound in a few words: a whole number in its digits, any other in six
// (the largest double reads "1.79769e+308", which it holds).
std::string boundText(double bound) {
  if (bound == std::floor(bound) && std::fabs(bound) < 1e15) return std::to_string(static_cast<long long>(bound));
  char text[32];
  std::snprintf(text, sizeof text, "%g", bound);
  return text;
}

// Every refusal of a number says what is wanted with both its ends.
std::string refusal(const std::string& what, const std::string& least, const std::string& most,
                    const std::string& given) {
  return what + " from " + least + " to " + most + ": " + given;
}

}  // namespace

CLI::Validator numberIn(double least, double most, const std::string& what, const std::string& kind) {
  return CLI::Validator(
      [least, most, what](const std::string& text) -> std::string {
        const double value = decimalNumber(text) ? std::strtod(text.c_str(), nullptr)
                                                 : std::numeric_limits<double>::quiet_NaN();
        if (!std::isfinite(value) || value < least || value > most)
          return refusal(what, boundText(least), boundText(most), text);
        return {};
      },
      kind);
}

CLI::Validator secondsFrom(double least, const std::string& what) {
  return numberIn(least, std::numeric_limits<double>::max(), what, "SECONDS");
}

CLI::Validator wholeNumberIn(long long least, long long most, const std::string& what) {
  return CLI::Validator(
      [least, most, what](const std::string& text) -> std::string {
        const std::string refused = refusal(what, std::to_string(least), std::to_string(most), text);
        // No leading 0: CLI11 would read "010" as octal, 8.
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || (text[0] == '0' && text != "0")) return refused;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == ERANGE || value < least || value > most) return refused;
        return {};
      },
      "");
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
