#include "platform/files/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/files/PrivateFile.h"
#include "platform/time/FileTime.h"

namespace ks::win {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;

BOOL succeed() {
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL failFromErrno() {
  setLastErrorFromErrno();
  return 0;
}

BOOL failWith(DWORD code) {
  SetLastError(code);
  return 0;
}

// The Windows services tell a missing file (2) from a missing directory on
// the way (3); ENOENT covers both, so look at the parent.
bool parentIsDirectory(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void setLastErrorForMissing(const std::string& path) {
  SetLastError(parentIsDirectory(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
}

std::uint64_t toFileTime(const timespec& ts) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(ts.tv_sec) * kTicksPerSecond +
                                    ts.tv_nsec / 100) +
         kUnixEpochAsFileTime;
}

timespec fromFileTime(std::uint64_t fileTime) {
  const std::int64_t ticks =
      static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(kUnixEpochAsFileTime);
  std::int64_t sec = ticks / kTicksPerSecond;
  std::int64_t rem = ticks % kTicksPerSecond;
  if (rem < 0) {  // times before 1970 round towards the past
    --sec;
    rem += kTicksPerSecond;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem * 100);
  return ts;
}

std::int64_t overlappedOffset(const OVERLAPPED& ov) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ov.OffsetHigh) << 32) | ov.Offset);
}

BOOL finishOverlapped(OVERLAPPED* ov, DWORD status, DWORD transferred) {
  ov->Internal = status;
  ov->InternalHigh = transferred;
  return status == ERROR_SUCCESS ? succeed() : failWith(status);
}

// Writes until all is written or an error stops it; false only when
// nothing at all was written.
bool writeAll(HFILE h, const char* p, DWORD len, const std::int64_t* offset, DWORD* written,
              int* err) {
  DWORD done = 0;
  while (done < len) {
    const ssize_t n = offset ? ::pwrite(h, p + done, len - done, *offset + done)
                             : ::write(h, p + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      break;
    }
    if (n == 0) {  // no progress and no reason given
      *err = EIO;
      break;
    }
    done += static_cast<DWORD>(n);
  }
  *written = done;
  return done == len || done > 0;
}

ssize_t readOnce(HFILE h, void* buf, DWORD len, const std::int64_t* offset) {
  for (;;) {
    const ssize_t n = offset ? ::pread(h, buf, len, *offset) : ::read(h, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

std::string normalizePath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

HFILE CreateFile(std::string_view pathIn, DWORD access, DWORD /*share*/, DWORD disposition,
                 DWORD flagsAndAttributes) {
  const std::string path = normalizePath(pathIn);
  int create = 0;
  switch (disposition) {
    case CREATE_ALWAYS: create = O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: create = O_CREAT; break;
    case OPEN_EXISTING: break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HFILE;
  }
  // FILE_FLAG_NO_BUFFERING is accepted but does not become O_DIRECT: that
  // would demand sector-aligned buffers, offsets and lengths from every
  // caller, which the callers of this layer do not promise. The page cache
  // stays in use. FILE_FLAG_OVERLAPPED needs nothing: positioned operations
  // work on every handle.
  int fd;
  const bool reads = (access & GENERIC_READ) != 0;
  if ((access & GENERIC_WRITE) || create != 0) {
    // Every file a program or a script writes (a recording, a connection's
    // output, a crypt chain's, an export) is its user's alone, whoever named
    // it: the private writer's refusals come back as the last error.
    int flags = (reads ? O_RDWR : O_WRONLY) | create;
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
    fd = openPrivateHandle(path, flags);
    if (fd < 0 && GetLastError() == ERROR_FILE_NOT_FOUND) setLastErrorForMissing(path);
    return fd < 0 ? INVALID_HFILE : fd;
  }
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      setLastErrorForMissing(path);
    else
      setLastErrorFromErrno();
    return INVALID_HFILE;
  }
  if (reads) {
    // Linux opens a directory read-only; the callers expect a file.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HFILE;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return fd;
}

BOOL CloseHandle(HFILE h) {
  // The descriptor is released even when close reports an error; retrying
  // could close one that another thread has been given meanwhile.
  return ::close(h) == 0 ? succeed() : failFromErrno();
}

BOOL SetFilePointerEx(HFILE h, std::int64_t distance, std::int64_t* newPosition, DWORD method) {
  int whence;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return failWith(ERROR_INVALID_PARAMETER);
  }
  const off_t pos = ::lseek(h, static_cast<off_t>(distance), whence);
  if (pos < 0) return failFromErrno();
  if (newPosition) *newPosition = pos;
  return succeed();
}

BOOL GetFileSizeEx(HFILE h, std::int64_t* size) {
  struct stat st {};
  if (::fstat(h, &st) != 0) return failFromErrno();
  *size = st.st_size;
  return succeed();
}

DWORD GetFileSize(HFILE h, DWORD* high) {
  struct stat st {};
  if (::fstat(h, &st) != 0) {
    setLastErrorFromErrno();
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (high) *high = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HFILE h) {
  const off_t pos = ::lseek(h, 0, SEEK_CUR);
  if (pos < 0) return failFromErrno();
  return ::ftruncate(h, pos) == 0 ? succeed() : failFromErrno();
}

BOOL FlushFileBuffers(HFILE h) { return ::fsync(h) == 0 ? succeed() : failFromErrno(); }

BOOL GetFileTime(HFILE h, std::uint64_t* lastWriteTime) {
  struct stat st {};
  if (::fstat(h, &st) != 0) return failFromErrno();
  *lastWriteTime = toFileTime(st.st_mtim);
  return succeed();
}

BOOL SetFileTime(HFILE h, std::uint64_t lastWriteTime) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = fromFileTime(lastWriteTime);
  return ::futimens(h, times) == 0 ? succeed() : failFromErrno();
}

BOOL WriteFile(HFILE h, const void* buf, DWORD len, DWORD* written, OVERLAPPED* ov) {
  const char* p = static_cast<const char*>(buf);
  DWORD done = 0;
  int err = 0;
  if (ov) {
    const std::int64_t offset = overlappedOffset(*ov);
    const bool any = writeAll(h, p, len, &offset, &done, &err);
    if (written) *written = done;
    return finishOverlapped(ov, any ? ERROR_SUCCESS : errnoToWinError(err), done);
  }
  const bool any = writeAll(h, p, len, nullptr, &done, &err);
  if (written) *written = done;
  if (!any) return failWith(errnoToWinError(err));
  return succeed();
}

BOOL ReadFile(HFILE h, void* buf, DWORD len, DWORD* read, OVERLAPPED* ov) {
  if (ov) {
    const std::int64_t offset = overlappedOffset(*ov);
    const ssize_t n = readOnce(h, buf, len, &offset);
    if (read) *read = n > 0 ? static_cast<DWORD>(n) : 0;
    if (n < 0) return finishOverlapped(ov, errnoToWinError(errno), 0);
    if (n == 0 && len > 0) return finishOverlapped(ov, ERROR_HANDLE_EOF, 0);
    return finishOverlapped(ov, ERROR_SUCCESS, static_cast<DWORD>(n));
  }
  const ssize_t n = readOnce(h, buf, len, nullptr);
  if (n < 0) {
    if (read) *read = 0;
    return failFromErrno();
  }
  if (read) *read = static_cast<DWORD>(n);
  return succeed();
}

BOOL GetOverlappedResult(HFILE /*h*/, OVERLAPPED* ov, DWORD* transferred, BOOL /*wait*/) {
  if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
  return ov->Internal == ERROR_SUCCESS ? succeed() : failWith(static_cast<DWORD>(ov->Internal));
}

BOOL DeleteFile(std::string_view pathIn) {
  const std::string path = normalizePath(pathIn);
  if (::unlink(path.c_str()) == 0) return succeed();
  if (errno == ENOENT) {
    setLastErrorForMissing(path);
    return 0;
  }
  return failFromErrno();
}

BOOL CreateDirectory(std::string_view pathIn) {
  const std::string path = normalizePath(pathIn);
  // The folders scripts make hold the user's logs and data: the user's
  // alone, as a folder made inside a Windows profile is.
  if (::mkdir(path.c_str(), 0700) == 0) return succeed();
  // mkdir's ENOENT can only mean a missing parent.
  return failWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : errnoToWinError(errno));
}

DWORD GetFileAttributes(std::string_view pathIn) {
  const std::string path = normalizePath(pathIn);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      setLastErrorForMissing(path);
    else
      setLastErrorFromErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
  SetLastError(ERROR_SUCCESS);
  return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetCurrentDirectory(DWORD bufLen, char* buf) {
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) {
    setLastErrorFromErrno();
    return 0;
  }
  const std::size_t len = std::strlen(cwd);
  DWORD result;
  if (len + 1 > bufLen) {
    result = static_cast<DWORD>(len + 1);
  } else {
    std::memcpy(buf, cwd, len + 1);
    result = static_cast<DWORD>(len);
  }
  std::free(cwd);
  SetLastError(ERROR_SUCCESS);
  return result;
}

BOOL SetCurrentDirectory(std::string_view pathIn) {
  const std::string path = normalizePath(pathIn);
  if (::chdir(path.c_str()) == 0) return succeed();
  if (errno == ENOENT) {
    setLastErrorForMissing(path);
    return 0;
  }
  return failFromErrno();
}

BOOL GetDiskFreeSpace(std::string_view pathIn, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                      std::uint64_t* freeClusters, std::uint64_t* totalClusters) {
  const std::string path = normalizePath(pathIn);
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) {
    if (errno == ENOENT)
      setLastErrorForMissing(path);
    else
      setLastErrorFromErrno();
    return 0;
  }
  // A block of the file system is one cluster of one sector.
  if (sectorsPerCluster) *sectorsPerCluster = 1;
  if (bytesPerSector) *bytesPerSector = static_cast<DWORD>(vfs.f_frsize);
  if (freeClusters) *freeClusters = vfs.f_bavail;
  if (totalClusters) *totalClusters = vfs.f_blocks;
  return succeed();
}

}  // namespace ks::win
