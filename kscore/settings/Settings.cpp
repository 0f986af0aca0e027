#include "kscore/settings/Settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "platform/process/Process.h"
#include "platform/files/FileStamp.h"
#include "platform/registry/RegValueCache.h"

namespace ks {
namespace {

constexpr const char kRegistryKey[] = "Software\\Vantorel\\ZUR\\Settings";

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A file that may hold a password and that others can read is worth one
// warning per process; it is read all the same, since refusing it would
// leave the user with the defaults and no idea why.
void warnIfShared(const std::string& path, const win::FileStamp& stamp) {
  if (!stamp.exists() || (stamp.mode() & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0) return;
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!warned.insert(path).second) return;
  }
  LOG4CPLUS_WARN(loaderLogger(), "settings file " << path
                                                  << " can be read or changed by other users; make it private: chmod 600 "
                                                  << path);
}

// One "Name=Value" line of a settings file.
struct Entry {
  std::string name;
  std::string value;
  int line = 0;
};

bool isComment(const std::string& line) { return line[0] == '#' || line[0] == ';'; }

// The settings of the file in order, none when it cannot be read; with
// `commented`, also those of comment lines that hold nothing but a
// "Name=Value" (a default left for the reader to set).
std::vector<Entry> readEntries(const std::string& path, bool commented = false) {
  std::vector<Entry> entries;
  std::ifstream in(path);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = trim(line);
    if (line.empty() || line[0] == '[') continue;
    const bool comment = isComment(line);
    if (comment && !commented) continue;
    if (comment) line = trim(line.substr(1));
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim(line.substr(0, eq));
    // Of a comment, only a line that is a setting: not prose with an '='.
    if (comment && (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                    })))
      continue;
    entries.push_back({std::move(name), trim(line.substr(eq + 1)), number});
  }
  return entries;
}

std::atomic<std::uint64_t> gFilesRead{0};

// A settings file as last read: read again only when it changed, or when
// another file takes its place (the user's folder is named anew).
class SettingsFile {
 public:
  // Looks at the file at `path`; true when it was read again.
  bool lookAt(const std::string& path) {
    win::FileStamp now = win::FileStamp::of(path);
    if (read_ && path == path_ && stamp_.unchangedAt(now)) return false;
    read_ = true;
    path_ = path;
    stamp_ = now;
    entries_.clear();
    first_.clear();
    if (stamp_.exists()) {
      gFilesRead.fetch_add(1, std::memory_order_relaxed);
      entries_ = readEntries(path);
      // The first line naming a setting is the one that holds.
      for (const Entry& e : entries_) first_.emplace(e.name, e.value);
    }
    return true;
  }
  std::optional<std::string> value(const char* name) const {
    if (auto it = first_.find(name); it != first_.end()) return it->second;
    return std::nullopt;
  }
  bool isAt(const std::string& path) const { return read_ && path == path_; }
  const std::vector<Entry>& entries() const { return entries_; }
  const win::FileStamp& stamp() const { return stamp_; }

 private:
  bool read_ = false;
  std::string path_;
  win::FileStamp stamp_;
  std::vector<Entry> entries_;
  std::map<std::string, std::string, std::less<>> first_;
};

// The names the programs read: those of the defaults file, set or
// commented out, which lists every setting the files may hold. Read once,
// since no program changes the file it was installed with.
const std::set<std::string>* knownNames() {
  static const std::optional<std::set<std::string>> names = []() -> std::optional<std::set<std::string>> {
    const std::string path = Settings::defaultsFile();
    if (!std::ifstream(path)) return std::nullopt;
    std::set<std::string> known;
    for (Entry& e : readEntries(path, true)) known.insert(std::move(e.name));
    return known;
  }();
  return names ? &*names : nullptr;
}

// A misspelt name in the user's file would leave its setting at the
// default without a word (a default password sent and refused): each name
// no program reads is said once a process, with its line. Without the
// defaults file there is nothing to tell a known name by.
void warnUnknown(const std::string& path, const std::vector<Entry>& entries) {
  const std::set<std::string>* known = knownNames();
  if (!known) return;
  static std::mutex mutex;
  static std::set<std::string> warned;
  for (const Entry& e : entries) {
    if (known->count(e.name)) continue;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!warned.insert(path + '\n' + e.name).second) continue;
    }
    LOG4CPLUS_WARN(loaderLogger(), "unknown setting " << logSafe(e.name) << " (" << logSafe(path) << ":" << e.line
                                                      << ") is ignored");
  }
}

// The count `text` is, when it is one of at least `least`.
std::optional<std::int64_t> countIn(const std::string& text, std::int64_t least) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < least) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// A bad value would otherwise be said at every call that reads it. Once a
// process for each setting and value.
bool firstTimeSaid(const Setting& setting, const std::string& text) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard<std::mutex> lock(mutex);
  return said.insert(std::string(setting.name) + '\n' + text).second;
}

// The user's file and the defaults file, each read again only when it
// changed, which is looked at as win::LookPacer says: every call a client
// makes reads settings.
class SettingsFiles {
 public:
  std::optional<std::string> value(const char* name) {
    std::optional<std::string> value;
    std::string readAgain;
    win::FileStamp userStamp;
    std::vector<Entry> userEntries;
    {
      std::lock_guard lock(mutex_);
      // Another folder (the environment names it) is another file, seen at once.
      const std::string path = Settings::userFile();
      if (!user_.isAt(path) || pacer_.due()) {
        if (user_.lookAt(path)) {
          readAgain = path;
          userStamp = user_.stamp();
          userEntries = user_.entries();
        }
        defaults_.lookAt(Settings::defaultsFile());
      }
      value = user_.value(name);
      if (!value) value = defaults_.value(name);
    }
    // Said outside the lock: logging may read settings of its own.
    if (!readAgain.empty()) {
      warnIfShared(readAgain, userStamp);
      warnUnknown(readAgain, userEntries);
    }
    return value;
  }

 private:
  std::mutex mutex_;
  win::LookPacer pacer_;
  SettingsFile user_;
  SettingsFile defaults_;
};

}  // namespace

std::string Settings::defaultsFile() {
  // The program does not move while it runs.
  static const std::string path = [] {
    std::string program = win::GetModuleFileName();
    const auto slash = program.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/settings.ini";
  }();
  return path;
}

std::string Settings::userFile() {
  // A relative XDG_CONFIG_HOME is to be ignored, as the XDG rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    return std::string(xdg) + "/vantorel/settings.ini";
  return win::homeDirectory() + "/.config/vantorel/settings.ini";
}

std::optional<std::string> Settings::value(const Setting& setting) {
  if (const char* env = std::getenv(setting.environment)) return std::string(env);
  // Made once and never destroyed: threads may read settings while the
  // process exits.
  static win::RegValueCache* const registry = new win::RegValueCache(win::hkeyCurrentUser(), kRegistryKey);
  if (auto v = registry->string(setting.name)) return v;
  static SettingsFiles* const files = new SettingsFiles;
  return files->value(setting.name);
}

std::uint64_t Settings::filesRead() { return gFilesRead.load(std::memory_order_relaxed); }

std::optional<std::int64_t> Settings::milliseconds(const Setting& setting) {
  std::optional<std::string> text = value(setting);
  if (!text || text->empty()) return std::nullopt;
  if (std::optional<std::int64_t> v = countIn(*text, 0)) return v;
  if (firstTimeSaid(setting, *text))
    LOG4CPLUS_WARN(loaderLogger(), "setting " << setting.name << ": " << logSafe(*text)
                                              << " is not a count of milliseconds; it is taken as unset");
  return std::nullopt;
}

std::int64_t Settings::count(const Setting& setting, std::int64_t fallback, const char* unit, std::int64_t least) {
  std::optional<std::string> text = value(setting);
  if (!text || text->empty()) return fallback;
  if (std::optional<std::int64_t> v = countIn(*text, least)) return *v;
  if (firstTimeSaid(setting, *text)) {
    std::string what = unit ? std::string("a number of ") + unit : std::string("a count");
    if (least > 0) what += " of " + std::to_string(least) + " or more";
    LOG4CPLUS_WARN(loaderLogger(), "setting " << setting.name << ": " << logSafe(*text) << " is not " << what << "; "
                                              << fallback << " is used");
  }
  return fallback;
}

}  // namespace ks
