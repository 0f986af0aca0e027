// Files a program writes for its user alone: the platform's one open for
// writing. Every file a program or a script writes goes through here (the
// file layer's CreateFile for writing, the log appenders, pictures, sound,
// tables), never through fopen, an ofstream or an open(2) of its own; the
// tree's check (tools/opens/) refuses another.
// What it refuses at a name, whichever way the file is written: a link
// (never followed), a fifo or anything else that is not a regular file (a
// fifo is never opened, so nothing waits on one), a folder, another user's
// file, and a file with other names (hard links). A character device the
// user named (/dev/null) is written in place. What it makes is 0600, and
// an existing file of the user's is narrowed to 0600.
// A file written whole (snapshots of what the user's cameras show,
// pictures, a port number) goes to a fresh file beside the final name, made
// 0600 under a name no one could guess (O_CREAT | O_EXCL), then renamed
// over the final name: a reader never sees half a file. Files that grow
// where they are (logs, recordings, raw pictures, sound, tables a script
// asked for) are opened in place. Any thread.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/base/WinBase.h"

namespace ks::win {

// Writes `path` through `write`, which gets the open file and answers
// whether it wrote everything. False, with the reason alone in `error`
// ("No such file or directory", "it is a link, ...") and the thread's last
// error set, when the file could not be made, written or put in place, or
// the name holds what the writer refuses; nothing is left beside `path`
// then.
bool writePrivateFile(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error);

// How openPrivateFile treats what the file already holds.
enum class PrivateOpen { kAppend, kTruncate };

// Opens `path` for writing, made 0600 when missing. Returns the descriptor
// (close-on-exec, blocking), or -1 with the reason alone in `error` ("it is
// a link, ...", "it is a folder", "it is not a regular file", the system's),
// for the caller to say beside the name, and the thread's last error set.
int openPrivateFile(const std::string& path, PrivateOpen how, std::string& error);

// The same open with the caller's flags: O_WRONLY or O_RDWR, and any of
// O_CREAT (a missing file may be made), O_TRUNC (emptied once it passed the
// checks, so a refused file keeps what it holds), O_APPEND, O_DSYNC. -1
// with the thread's last error set: the system's, ERROR_ACCESS_DENIED for a
// folder, or one of the refusals of WinBase.h (a link, not a regular file,
// another user's, other names).
int openPrivateHandle(const std::string& path, int flags);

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
