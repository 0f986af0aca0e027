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

constexpr const char* kNotAFile = "it is not a regular file";

// Why a file could not be made or opened at its name, said of what is at
// the name: the system's "No such device or address" for a fifo, or
// "Too many levels of symbolic links" for one link, describe the call.
std::string whyNot(int err) {
  switch (err) {
    case ELOOP:
      return "it is a link, and a file of the user's is never written through one";
    case EISDIR:
      return "it is a folder";
    // A fifo nobody reads, a socket: nothing to write a file into.
    case ENXIO:
      return kNotAFile;
    default:
      return std::strerror(err);
  }
}

}  // namespace

bool writePrivateFile(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error) {
  // mkostemp makes the file 0600 with O_CREAT | O_EXCL under a name no one
  // could have guessed: a link already at that name makes it fail, never
  // followed.
  // The fresh file's name is the writer's own business: a failure is the
  // system's reason alone, for the caller to say beside the name it asked for.
  std::string part = path + ".XXXXXX";
  const int fd = ::mkostemp(part.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    error = std::strerror(errno);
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
    error = std::strerror(err);
    ::unlink(part.c_str());
    return false;
  }
  if (::rename(part.c_str(), path.c_str()) != 0) {
    error = whyNot(errno);
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

int openPrivateFile(const std::string& path, PrivateOpen how, std::string& error) {
  // Non-blocking while it is looked at: a fifo at the name would otherwise
  // hold the caller until someone reads it. Emptying waits for the checks,
  // so a file that is refused keeps what it holds.
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (how == PrivateOpen::kAppend ? O_APPEND : 0);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    error = whyNot(errno);
    return -1;
  }
  auto refuse = [&](const std::string& why) {
    error = why;
    ::close(fd);
    return -1;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
  if (S_ISREG(st.st_mode)) {
    if (st.st_uid != ::getuid()) return refuse("it belongs to another user");
    // Another name of the file could sit where others may read it.
    if (st.st_nlink > 1) return refuse("the file has other names (hard links)");
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) return refuse(std::strerror(errno));
    if (how == PrivateOpen::kTruncate && ::ftruncate(fd, 0) != 0) return refuse(std::strerror(errno));
  } else if (!S_ISCHR(st.st_mode)) {
    return refuse(kNotAFile);
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return refuse(std::strerror(errno));
  return fd;
}

std::FILE* openPrivateStream(const std::string& path, std::string& error) {
  const int fd = openPrivateFile(path, PrivateOpen::kTruncate, error);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    error = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

bool makePrivateFolders(const std::string& folder, std::string& error) {
  // Each level from the top down; the first "/" of an absolute path is the root.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string level = folder.substr(0, slash);
    if (!level.empty() && level.back() != '/' && ::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      error = reason("cannot make the folder", level, errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  const int err = ::stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (err != 0) error = reason("cannot make the folder", folder, err);
  return err == 0;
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
