#include "platform/base/WinBase.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace ks::win {
namespace {
thread_local DWORD tLastError = 0;
thread_local DWORD tThreadId = 0;
}  // namespace

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

DWORD errnoToWinError(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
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
  tLastError = errnoToWinError(errno);
  return tLastError;
}

DWORD GetCurrentThreadId() {
  if (tThreadId == 0) tThreadId = static_cast<DWORD>(::syscall(SYS_gettid));
  return tThreadId;
}

}  // namespace ks::win
