#include "Dastrel/server/AppDataFolder.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace ks {
namespace {

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

}  // namespace

std::string ensureAppDataFolder() {
  std::string folder;
  if (const char* set = std::getenv("APPDATA"); set && *set)
    folder = set;
  else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    folder = xdg;
  else
    folder = homeFolder() + "/.local/share";
  ::setenv("APPDATA", folder.c_str(), 1);
  // The script makes only the last level of its folder.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

}  // namespace ks
