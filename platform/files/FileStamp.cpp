#include "platform/files/FileStamp.h"

#include <sys/stat.h>
#include <time.h>

#include "platform/msg/Msg.h"

namespace ks::win {
namespace {

// Far more than a tick of the clock file systems stamp files with (at most
// a jiffy, 10 ms, on the systems we run on).
constexpr std::int64_t kSettleNs = 50 * 1000000;

// A user who changed a file and tries again, or a test's process that
// changed one before it calls, comes later than this.
constexpr std::int64_t kLookEveryNs = 100 * 1000000;

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

}  // namespace

FileStamp FileStamp::of(const std::string& path) {
  FileStamp s;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists_ = true;
  s.device_ = st.st_dev;
  s.inode_ = st.st_ino;
  s.size_ = st.st_size;
  s.mode_ = st.st_mode;
  s.modifiedNs_ = nanoseconds(st.st_mtim);
  s.changedNs_ = nanoseconds(st.st_ctim);
  // A change time ahead of the clock (another machine's, a clock set back)
  // never settles either, and the file is read at every look.
  const std::int64_t latest = s.changedNs_ > s.modifiedNs_ ? s.changedNs_ : s.modifiedNs_;
  s.unsettled_ = latest + kSettleNs > nanoseconds(now);
  return s;
}

bool FileStamp::unchangedAt(const FileStamp& now) const {
  if (unsettled_ || exists_ != now.exists_) return false;
  if (!exists_) return true;
  return device_ == now.device_ && inode_ == now.inode_ && size_ == now.size_ && mode_ == now.mode_ &&
         modifiedNs_ == now.modifiedNs_ && changedNs_ == now.changedNs_;
}

bool LookPacer::due() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  const std::int64_t now = nanoseconds(t);
  if (ServingLoopWork() && lastNs_ != 0 && now - lastNs_ < kLookEveryNs) return false;
  lastNs_ = now;
  return true;
}

}  // namespace ks::win
