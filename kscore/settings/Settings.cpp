#include "kscore/settings/Settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "kscore/base/KsLog.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"

namespace ks {
namespace {

constexpr const char kRegistryKey[] = "Software\\Vantorel\\ZUR\\Settings";

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::optional<std::string> fromRegistry(const char* name) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyEx(win::hkeyCurrentUser(), kRegistryKey, win::KEY_READ, &key) != win::ERROR_SUCCESS)
    return std::nullopt;
  std::string value;
  const win::LONG rc = win::RegQueryString(key, name, &value);
  win::RegCloseKey(key);
  if (rc != win::ERROR_SUCCESS) return std::nullopt;
  return value;
}

// A file that may hold a password and that others can read is worth one
// warning per process; it is read all the same, since refusing it would
// leave the user with the defaults and no idea why.
void warnIfShared(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0) return;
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

std::optional<std::string> fromFile(const std::string& path, const char* name) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (trim(line.substr(0, eq)) == name) return trim(line.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

std::string Settings::defaultsFile() {
  std::string program = win::GetModuleFileName();
  const auto slash = program.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/settings.ini";
}

std::string Settings::userFile() {
  // A relative XDG_CONFIG_HOME is to be ignored, as the XDG rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    return std::string(xdg) + "/vantorel/settings.ini";
  return win::homeDirectory() + "/.config/vantorel/settings.ini";
}

std::optional<std::string> Settings::value(const Setting& setting) {
  if (const char* env = std::getenv(setting.environment)) return std::string(env);
  if (auto v = fromRegistry(setting.name)) return v;
  const std::string user = userFile();
  warnIfShared(user);
  if (auto v = fromFile(user, setting.name)) return v;
  return fromFile(defaultsFile(), setting.name);
}

std::optional<std::int64_t> Settings::milliseconds(const Setting& setting) {
  std::optional<std::string> text = value(setting);
  if (!text || text->empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text->c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < 0) {
    LOG4CPLUS_WARN(loaderLogger(), "setting " << setting.name << ": not a count of milliseconds: " << *text);
    return std::nullopt;
  }
  return static_cast<std::int64_t>(v);
}

std::int64_t Settings::count(const Setting& setting, std::int64_t fallback) {
  return milliseconds(setting).value_or(fallback);
}

}  // namespace ks
