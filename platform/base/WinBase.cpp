/*
 * Keeps one last error and one cached thread id per thread, and translates between errno and this
 * layer's error numbers. After a failing system call, setLastErrorFromErrno stores the translated
 * number, GetLastError reads it back and errorMessage puts it into words. Both variables are
 * thread-local, so one thread's failure cannot overwrite another's.
 */
#include "platform/base/WinBase.h"

#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace ks::win {
namespace {
thread_local DWORD tLastError = 0;
// Zero means not asked yet, which works because the kernel's thread ids are positive.
thread_local DWORD tThreadId = 0;
}  // namespace

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

DWORD errnoToWinError(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    // Three causes share one number, so the way back loses which it was: EISDIR reads as EACCES's
    // text in errorMessage.
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return static_cast<DWORD>(err);
  }
}

DWORD setLastErrorFromErrno() {
  // Call this straight after the failing call: any library call in between may change errno, and
  // success does not reset it.
  tLastError = errnoToWinError(errno);
  return tLastError;
}

std::string errorMessage(DWORD code) {
  // The numbers errnoToWinError makes read as the errno they came from.
  switch (code) {
    case ERROR_SUCCESS: return std::strerror(0);
    case ERROR_FILE_NOT_FOUND: return std::strerror(ENOENT);
    case ERROR_PATH_NOT_FOUND: return "A folder of the path does not exist";
    case ERROR_ACCESS_DENIED: return std::strerror(EACCES);
    case ERROR_INVALID_HANDLE: return std::strerror(EBADF);
    case ERROR_NOT_ENOUGH_MEMORY: return std::strerror(ENOMEM);
    case ERROR_HANDLE_EOF: return "End of file";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::strerror(EEXIST);
    case ERROR_INVALID_PARAMETER: return std::strerror(EINVAL);
    case ERROR_DISK_FULL: return std::strerror(ENOSPC);
    case ERROR_IO_INCOMPLETE: return "Operation still in progress";
    case ERROR_IO_PENDING: return "Operation pending";
    case ERROR_PRIVATE_LINK: return "it is a link, and a file of the user's is never written through one";
    case ERROR_PRIVATE_NOT_A_FILE: return "it is not a regular file";
    case ERROR_PRIVATE_OTHER_USER: return "it belongs to another user";
    case ERROR_PRIVATE_OTHER_NAMES: return "the file has other names (hard links)";
    default: break;
  }
  // Smaller numbers without a case are taken as errno values passed through; 0x20000005 would give
  // "Error 536870917".
  if (code < 10000) return std::strerror(static_cast<int>(code));
  return "Error " + std::to_string(code);
}

DWORD GetCurrentThreadId() {
  if (tThreadId == 0) tThreadId = static_cast<DWORD>(::syscall(SYS_gettid));
  return tThreadId;
}

}  // namespace ks::win
