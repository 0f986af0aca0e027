// Files a program writes for its user alone (snapshots of what the user's
// cameras show): the bytes go to a fresh file beside the final name, made
// with mode 0600 under a name no one could guess and without following a
// link (O_CREAT | O_EXCL), then renamed over the final name. A reader never
// sees half a file, and a link another user put at either name is replaced,
// never written through. Any thread.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace ks::win {

// Writes `path` through `write`, which gets the open file and answers
// whether it wrote everything. False, with the system's reason in `error`,
// when the file could not be made, written or put in place; nothing is left
// beside `path` then.
bool writePrivateFile(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error);

// The user's private folder for files of the running session:
// $XDG_RUNTIME_DIR when it is set and is a folder of the user's own that
// no one else may enter; else empty.
std::string privateRuntimeFolder();

}  // namespace ks::win
