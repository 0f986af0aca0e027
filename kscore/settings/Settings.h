// Process-wide settings: values that must not be built into the program
// (logins, keys) and timings and limits that tests shorten. Each module
// names its own settings beside the code that reads them (the loader's in
// qcfloader/settings/LoaderSettings.h). A value is taken from the first of
// these that has it:
//   1. the environment variable of the setting;
//   2. the registry, HKEY_CURRENT_USER "Software\Vantorel\ZUR\Settings", a
//      string value named as the setting;
//   3. the user's own file, "vantorel/settings.ini" in $XDG_CONFIG_HOME (or
//      ~/.config): no build or install writes it, so what a user puts there
//      stays; readable by others, it is still read, with a warning;
//   4. the defaults file "settings.ini" beside the program, installed from
//      this folder and written again by every build.
// Both files hold "Name=Value" lines; "#" or ";" start a comment line.
// The defaults file names every setting the files may hold (set, or
// commented out with its default); a name in the user's file that it does
// not name is logged at WARN once, with its line.
// The environment is read at every call. The registry and the files are
// read once and again only when their file changes; whether it did is
// looked at on every call, but within a thread's loop's work (the calls a
// server's clients make) at most every 100 ms (win::LookPacer), and this
// process's own changes of the registry show at once. So a change applies
// to what reads it next, and a client's call costs no file reads. A value
// that cannot be used is said once a process, not at every call. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ks {

struct Setting {
  const char* name;
  const char* environment;
};

class Settings {
 public:
  // Null when no source has the setting.
  static std::optional<std::string> value(const Setting& setting);
  // A non-negative count of milliseconds; a value that is not one is said
  // at WARN and treated as unset.
  static std::optional<std::int64_t> milliseconds(const Setting& setting);
  // A count of at least `least` of what `unit` names ("characters",
  // "events"; without it any count, of bytes, milliseconds or attempts);
  // `fallback` when unset or when the value is no such count, which is said
  // at WARN in the unit's words.
  static std::int64_t count(const Setting& setting, std::int64_t fallback, const char* unit = nullptr,
                            std::int64_t least = 0);
  // Where the defaults file is looked for.
  static std::string defaultsFile();
  // Where the user's own file is looked for.
  static std::string userFile();
  // How many times this process read a settings file (tests count them;
  // the registry's reads are win::hiveFileReads).
  static std::uint64_t filesRead();
};

}  // namespace ks
