#include "platform/files/PrivateFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ks::win {
namespace {

std::string reason(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace

bool writePrivateFile(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error) {
  // mkostemp makes the file 0600 with O_CREAT | O_EXCL under a name no one
  // could have guessed: a link already at that name makes it fail, never
  // followed.
  std::string part = path + ".XXXXXX";
  const int fd = ::mkostemp(part.data(), O_CLOEXEC);
  if (fd < 0) {
    error = reason("cannot create", part, errno);
    return false;
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    error = reason("cannot write", part, errno);
    ::close(fd);
    ::unlink(part.c_str());
    return false;
  }
  errno = 0;
  bool ok = write(f) && std::fflush(f) == 0 && std::ferror(f) == 0;
  int err = errno != 0 ? errno : EIO;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    error = reason("cannot write", part, err);
    ::unlink(part.c_str());
    return false;
  }
  if (::rename(part.c_str(), path.c_str()) != 0) {
    error = reason("cannot put in place", path, errno);
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

std::string privateRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  struct stat st {};
  if (::lstat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return {};
  return runtime;
}

}  // namespace ks::win
