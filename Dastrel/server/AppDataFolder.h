// The user's application-data folder, which the start-up script names as
// "${env.APPDATA}": $APPDATA when set, else $XDG_DATA_HOME, else
// ~/.local/share. Called on the main thread before any other thread starts.
#pragma once

#include <string>

namespace ks {

// Sets APPDATA in the environment when it is not set and makes the folder,
// for the user alone, when it is missing (the script makes only the last
// level below it); returns the folder.
std::string ensureAppDataFolder();

}  // namespace ks
