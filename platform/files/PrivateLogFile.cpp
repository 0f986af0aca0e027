#include "platform/files/PrivateLogFile.h"

#include <unistd.h>

#include "platform/files/PrivateFile.h"

namespace ks::win {

std::string openPrivateLogStream(log4cplus::tofstream& out, const std::string& path, std::ios_base::openmode mode) {
  if (out.is_open()) out.close();
  out.clear();
  std::string error;
  const int fd =
      openPrivateFile(path, (mode & std::ios_base::trunc) ? PrivateOpen::kTruncate : PrivateOpen::kAppend, error);
  if (fd < 0) {
    out.setstate(std::ios_base::badbit);
    return error;
  }
  // A stream opens by name only. The descriptor's own entry names the very
  // file that was checked; the path is never looked up again.
  out.open("/proc/self/fd/" + std::to_string(fd), mode);
  ::close(fd);
  if (!out.is_open()) {
    out.setstate(std::ios_base::badbit);
    return "it cannot be opened through /proc/self/fd";
  }
  return {};
}

}  // namespace ks::win
