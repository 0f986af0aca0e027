// What stat(2) says of a file, enough to tell whether it changed since it
// was read: which file it is (one replaced by rename is another), its size,
// its times and its mode. A value; any thread.
//
// A file's times come from a clock that ticks coarsely: a file changed
// within a tick of being read could change again in the same tick and look
// the same. A stamp taken that close to the file's last change is never
// taken as unchanged, so such a file is read again at the next look, until
// its last change is old enough to tell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace ks::win {

class FileStamp {
 public:
  // The file at `path` as it is now; one that is not there (or cannot be
  // looked at) is a stamp of its own.
  static FileStamp of(const std::string& path);

  // Whether `now`, taken later, shows the file this stamp saw, unchanged.
  bool unchangedAt(const FileStamp& now) const;
  bool exists() const { return exists_; }
  mode_t mode() const { return mode_; }

 private:
  bool exists_ = false;
  // Too close to the file's last change to tell a later one.
  bool unsettled_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t size_ = 0;
  mode_t mode_ = 0;
  std::int64_t modifiedNs_ = 0;
  std::int64_t changedNs_ = 0;
};

// When a reader on a hot path looks whether its file changed: at every read
// outside the calling thread's loop's work, and within it (the calls a
// server's clients make) at most every 100 ms, so a change applies to the
// calls made from then on. Guarded by its reader's lock.
class LookPacer {
 public:
  bool due();

 private:
  std::int64_t lastNs_ = 0;
};

}  // namespace ks::win
