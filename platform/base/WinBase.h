// Basic Windows-shaped types and per-thread error codes shared by every
// platform layer. Header-only where possible; any thread may use it.
#pragma once

#include <cstdint>
#include <string>

namespace ks::win {

using DWORD = std::uint32_t;
using BOOL = int;
using UINT = std::uint32_t;

// Error numbers of the system services the Parts branch on.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;

// Numbers of our own, with bit 29 set as the system leaves to applications:
// what the private writer (files/PrivateFile.h) refuses at a name.
constexpr DWORD ERROR_PRIVATE_LINK = 0x20000001;        // a link, never written through
constexpr DWORD ERROR_PRIVATE_NOT_A_FILE = 0x20000002;  // a fifo, a socket: never opened
constexpr DWORD ERROR_PRIVATE_OTHER_USER = 0x20000003;  // a file of another user's
constexpr DWORD ERROR_PRIVATE_OTHER_NAMES = 0x20000004; // a file with hard links

// The calling thread's last error, as the system services of this layer set it.
DWORD GetLastError();
void SetLastError(DWORD code);

// Maps an errno value to the error number above where one fits; other
// values pass through unchanged, so log lines still show the cause.
DWORD errnoToWinError(int err);

// Sets the last error from errno and returns it.
DWORD setLastErrorFromErrno();

// The system's reason for an error number of this layer ("No such file or
// directory"); errno values passed through read as strerror has them.
std::string errorMessage(DWORD code);

// The kernel's id of the calling thread; positive and below 2^31.
DWORD GetCurrentThreadId();

}  // namespace ks::win
