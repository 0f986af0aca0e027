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

// Why a name was refused: the system's errno, or what the writer found there.
struct Failure {
  int err = 0;
  DWORD refusal = ERROR_SUCCESS;  // one of WinBase.h's ERROR_PRIVATE_*
  bool folder = false;

  static Failure ofErrno(int e) {
    // Said of what is at the name: the system's "Too many levels of symbolic
    // links" for one link, or "No such device or address" for a fifo nobody
    // reads, describe the call.
    switch (e) {
      case ELOOP: return {0, ERROR_PRIVATE_LINK};
      case ENXIO: return {0, ERROR_PRIVATE_NOT_A_FILE};
      case EISDIR: return {0, ERROR_SUCCESS, true};
      default: return {e};
    }
  }
  // What stands at the name, seen by lstat or fstat; nothing when the
  // writer may write it.
  static Failure ofFile(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return {0, ERROR_PRIVATE_LINK};
    if (S_ISDIR(st.st_mode)) return {0, ERROR_SUCCESS, true};
    // A device the user named (/dev/null) takes what is written as it is.
    if (S_ISCHR(st.st_mode)) return {};
    if (!S_ISREG(st.st_mode)) return {0, ERROR_PRIVATE_NOT_A_FILE};
    if (st.st_uid != ::getuid()) return {0, ERROR_PRIVATE_OTHER_USER};
    // Another name of the file could sit where others may read it.
    if (st.st_nlink > 1) return {0, ERROR_PRIVATE_OTHER_NAMES};
    return {};
  }

  explicit operator bool() const { return err != 0 || refusal != ERROR_SUCCESS || folder; }
  DWORD code() const { return folder ? ERROR_ACCESS_DENIED : refusal != ERROR_SUCCESS ? refusal : errnoToWinError(err); }
  std::string text() const {
    if (folder) return "it is a folder";
    return refusal != ERROR_SUCCESS ? errorMessage(refusal) : std::strerror(err);
  }
  // Sets the thread's last error and `error` (when given); false.
  bool report(std::string* error) const {
    SetLastError(code());
    if (error) *error = text();
    return false;
  }
};

// The one open(2) for writing: `flags` as openPrivateHandle takes them. The
// descriptor, or -1 with `failure` set.
int openChecked(const std::string& path, int flags, Failure& failure) {
  // Non-blocking while it is looked at: a fifo at the name would otherwise
  // hold the caller until someone reads it. Emptying waits for the checks,
  // so a file that is refused keeps what it holds.
  const bool empty = (flags & O_TRUNC) != 0;
  const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    failure = Failure::ofErrno(errno);
    return -1;
  }
  auto refuse = [&](Failure why) {
    failure = why;
    ::close(fd);
    return -1;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(Failure::ofErrno(errno));
  if (const Failure why = Failure::ofFile(st)) return refuse(why);
  if (S_ISREG(st.st_mode)) {
    // A log an older build left readable stops being so.
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) return refuse(Failure::ofErrno(errno));
    if (empty && ::ftruncate(fd, 0) != 0) return refuse(Failure::ofErrno(errno));
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return refuse(Failure::ofErrno(errno));
  return fd;
}

// Hands `fd` to `write` as a stream and closes it; 0, or the errno of what
// failed.
int writeThrough(int fd, const std::function<bool(std::FILE*)>& write) {
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  errno = 0;
  bool ok = write(f) && std::fflush(f) == 0 && std::ferror(f) == 0;
  int err = ok ? 0 : errno != 0 ? errno : EIO;
  if (std::fclose(f) != 0 && ok) err = errno;
  return err;
}

}  // namespace

bool writePrivateFile(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error) {
  Failure failure;
  struct stat st {};
  // A device is written where it is: a rename would put a file in its place.
  if (::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    const int fd = openChecked(path, O_WRONLY, failure);
    if (fd < 0) return failure.report(&error);
    if (const int err = writeThrough(fd, write)) return Failure{err}.report(&error);
    return true;
  }
  // mkostemp makes the file 0600 with O_CREAT | O_EXCL under a name no one
  // could have guessed: a link already at that name makes it fail, never
  // followed. That name is the writer's own business: a failure is the
  // reason alone, for the caller to say beside the name it asked for.
  std::string part = path + ".XXXXXX";
  const int fd = ::mkostemp(part.data(), O_CLOEXEC);
  if (fd < 0) return Failure{errno}.report(&error);
  auto giveUp = [&](const Failure& why) {
    ::unlink(part.c_str());
    return why.report(&error);
  };
  if (const int err = writeThrough(fd, write)) return giveUp(Failure{err});
  // What stands at the name is looked at last, just before the rename, which
  // never follows a link: whatever is planted after the look is replaced,
  // never written through.
  if (::lstat(path.c_str(), &st) == 0) {
    if (const Failure why = Failure::ofFile(st)) return giveUp(why);
  } else if (errno != ENOENT) {
    return giveUp(Failure::ofErrno(errno));
  }
  if (::rename(part.c_str(), path.c_str()) != 0) return giveUp(Failure::ofErrno(errno));
  return true;
}

int openPrivateHandle(const std::string& path, int flags) {
  Failure failure;
  const int fd = openChecked(path, flags, failure);
  if (fd < 0) {
    failure.report(nullptr);
    return -1;
  }
  SetLastError(ERROR_SUCCESS);
  return fd;
}

int openPrivateFile(const std::string& path, PrivateOpen how, std::string& error) {
  Failure failure;
  const int fd =
      openChecked(path, O_WRONLY | O_CREAT | (how == PrivateOpen::kAppend ? O_APPEND : O_TRUNC), failure);
  if (fd < 0) failure.report(&error);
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
