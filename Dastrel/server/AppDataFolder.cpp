#include "Dastrel/server/AppDataFolder.h"

#include <stdlib.h>

#include "platform/files/PrivateFile.h"
#include "platform/process/Process.h"

namespace ks {

std::string ensureAppDataFolder() {
  std::string folder;
  if (const char* set = std::getenv("APPDATA"); set && *set) {
    folder = set;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    folder = xdg;
  } else {
    const std::string home = win::homeDirectory();
    folder = (home.empty() ? std::string(".") : home) + "/.local/share";
  }
  ::setenv("APPDATA", folder.c_str(), 1);
  // The script makes only the last level of its folder. What is made here
  // holds the user's logs: the user's alone. A failure shows when the log
  // cannot open.
  std::string ignored;
  win::makePrivateFolders(folder, ignored);
  return folder;
}

}  // namespace ks
