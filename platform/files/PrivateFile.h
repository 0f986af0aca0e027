// Files a program writes for its user alone: every file a program writes
// goes through here, never through fopen. A file written whole (snapshots
// of what the user's cameras show, pictures, a port number) goes to a fresh
// file beside the final name, made with mode 0600 under a name no one could
// guess and without following a link (O_CREAT | O_EXCL), then renamed over
// the final name: a reader never sees half a file, and a link or a fifo
// another user put at either name is replaced, never written through or
// waited on. Files that grow where they are (logs, raw pictures, sound,
// tables a script asked for) are opened in place the same careful way
// (openPrivateFile): a link or a fifo at the name is refused, never
// followed or waited on. Any thread.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace ks::win {

// Writes `path` through `write`, which gets the open file and answers
// whether it wrote everything. False, with the system's reason alone in
// `error` ("No such file or directory"), when the file could not be made,
// written or put in place; nothing is left beside `path` then.
bool writePrivateFile(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error);

// How openPrivateFile treats what the file already holds.
enum class PrivateOpen { kAppend, kTruncate };

// Opens `path` for writing by the user alone: a missing file is made 0600;
// an existing one must be a regular file of the user's with no other name
// (its mode narrowed to 0600, so a log an older build left readable stops
// being so) or a character device the user named (/dev/null). A link at the
// name is never followed, a fifo never opened. Returns the descriptor
// (close-on-exec, blocking), or -1 with the reason alone in `error` ("it is
// a link, ...", "it is a folder", "it is not a regular file", the system's),
// for the caller to say beside the name.
int openPrivateFile(const std::string& path, PrivateOpen how, std::string& error);

// openPrivateFile's file, emptied, as a stream for writing that the caller
// closes; null with the reason alone in `error`.
std::FILE* openPrivateStream(const std::string& path, std::string& error);

// Makes `folder` and each missing folder above it with mode 0700; folders
// that exist are left as they are. False, with the reason in `error`, when
// a level cannot be made or `folder` is not a folder.
bool makePrivateFolders(const std::string& folder, std::string& error);

// The user's private folder for files of the running session:
// $XDG_RUNTIME_DIR when it is set and is a folder of the user's own that
// no one else may enter; else empty.
std::string privateRuntimeFolder();

}  // namespace ks::win
