// Files and directories in the shape the core framework's file layer expects
// of the Windows file services, over POSIX calls. Handles are file
// descriptors. Every call sets the calling thread's last error (0 on
// success). Paths are UTF-8 and may use "\" as separator. Any thread; one
// handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/WinBase.h"

namespace ks::win {

using HFILE = int;
constexpr HFILE INVALID_HFILE = -1;

// Access.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x00000100u;

// Sharing: accepted and ignored, there are no share modes to enforce here.
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;

// Creation dispositions.
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;

// Attributes and flags.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Move methods.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Scripts are written with "\" as separator; every path function below
// passes its path through this first.
std::string normalizePath(std::string_view path);

// Opens or creates a file. A missing file gives ERROR_FILE_NOT_FOUND, a
// missing or non-directory parent ERROR_PATH_NOT_FOUND; a directory cannot be
// opened for reading or writing data (ERROR_ACCESS_DENIED). An open for
// writing, or one that may create or empty the file, is the private
// writer's (PrivateFile.h): made 0600, and what it refuses at the name (a
// link, a fifo, another user's file) gives one of the ERROR_PRIVATE_*
// numbers. Returns INVALID_HFILE on failure.
HFILE CreateFile(std::string_view path, DWORD access, DWORD share, DWORD disposition,
                 DWORD flagsAndAttributes);
BOOL CloseHandle(HFILE h);

BOOL SetFilePointerEx(HFILE h, std::int64_t distance, std::int64_t* newPosition, DWORD method);
BOOL GetFileSizeEx(HFILE h, std::int64_t* size);
// The low half of the size, the high half through `high`. On failure
// INVALID_FILE_SIZE with a nonzero last error; a size whose low half is
// 0xFFFFFFFF also returns INVALID_FILE_SIZE, with last error 0.
DWORD GetFileSize(HFILE h, DWORD* high);
BOOL SetEndOfFile(HFILE h);
BOOL FlushFileBuffers(HFILE h);
// Last-write time as a FILETIME count.
BOOL GetFileTime(HFILE h, std::uint64_t* lastWriteTime);
// Sets the last-write time; other times are left alone.
BOOL SetFileTime(HFILE h, std::uint64_t lastWriteTime);

// The operation block of a positioned read or write. Internal holds the
// finished operation's status (0 or an error number), InternalHigh the bytes
// transferred, Offset/OffsetHigh the 64-bit file offset.
struct OVERLAPPED {
  std::uintptr_t Internal = 0;
  std::uintptr_t InternalHigh = 0;
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
};

// With `ov` null: at the file pointer, all of the buffer unless an error
// stops it part way (then TRUE with the count written so far, so the caller
// sees a short write). With `ov`: at ov's offset, leaving the file pointer
// alone. Positioned operations finish before the call returns, so they
// never report ERROR_IO_PENDING.
BOOL WriteFile(HFILE h, const void* buf, DWORD len, DWORD* written, OVERLAPPED* ov = nullptr);
// With `ov` null a read at the end of the file succeeds with 0 bytes; a
// positioned read there fails with ERROR_HANDLE_EOF.
BOOL ReadFile(HFILE h, void* buf, DWORD len, DWORD* read, OVERLAPPED* ov = nullptr);
// Reports the status stored in `ov` by the operation; never blocks.
BOOL GetOverlappedResult(HFILE h, OVERLAPPED* ov, DWORD* transferred, BOOL wait);

BOOL DeleteFile(std::string_view path);
// One directory, for the user alone (0700); a missing parent gives
// ERROR_PATH_NOT_FOUND, an existing entry ERROR_ALREADY_EXISTS.
BOOL CreateDirectory(std::string_view path);
// INVALID_FILE_ATTRIBUTES on failure.
DWORD GetFileAttributes(std::string_view path);

// The current directory (UTF-8) into `buf` of `bufLen` bytes: its length
// without the terminator; when it does not fit, the size needed including
// the terminator; 0 on failure.
DWORD GetCurrentDirectory(DWORD bufLen, char* buf);
BOOL SetCurrentDirectory(std::string_view path);

// Free space of the volume holding `path`, available to the caller. The
// cluster counts are 64-bit: large volumes overflow 32 bits.
BOOL GetDiskFreeSpace(std::string_view path, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                      std::uint64_t* freeClusters, std::uint64_t* totalClusters);

}  // namespace ks::win
