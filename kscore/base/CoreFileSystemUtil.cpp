/*
 * Carries out path operations through the platform's Win32-style calls and turns their failures
 * into a log line, a false, an empty optional or -1. Apart from the converter the object keeps no
 * state, so the operations need no order among themselves. The factory at the end runs initialize
 * before handing the object out, so its callers find the converter already requested.
 */
#include "kscore/base/CoreFileSystemUtil.h"

#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"
#include "platform/files/Files.h"

// Paths go to the platform layer as the UTF-8 they are: Linux names are
// bytes, and a round trip through UTF-16 would spoil names that are not
// valid UTF-8. The converter is still made and offered to callers.

namespace ks {
namespace {

class Ks_CoreFileSystemUtilImpl final : public CoreFileSystemUtil {
 public:
  void initialize() override { converter_ = newUConvContext("big5"); }
  void setFileTime(std::string_view path, std::int64_t fileTime) override;
  bool deleteFile(std::string_view path) override;
  bool createDirectory(std::string_view path) override;
  bool isDirectory(std::string_view path) override;
  UConvContext* converter() override { return converter_.get(); }
  std::optional<std::string> currentDirectory() override;
  bool setCurrentDirectory(std::string_view path) override;
  std::int64_t diskFreeSpace(std::string_view path) override;

 private:
  std::unique_ptr<UConvContext> converter_;
};

void Ks_CoreFileSystemUtilImpl::setFileTime(std::string_view path, std::int64_t fileTime) {
  // Asks only for the right to change attributes and shares reading and writing, so a file others
  // have open can still be stamped. OPEN_EXISTING keeps a missing file from being created.
  const win::HFILE h =
      win::CreateFile(path, win::FILE_WRITE_ATTRIBUTES, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                      win::OPEN_EXISTING, win::FILE_ATTRIBUTE_ARCHIVE);
  if (h == win::INVALID_HFILE) {
    LOG4CPLUS_WARN(coreLogger(), "Unable to set file time because CreateFile() failed");
    return;
  }
  if (!win::SetFileTime(h, static_cast<std::uint64_t>(fileTime)))
    LOG4CPLUS_WARN(coreLogger(), "Unable to set file time because SetFileTime() failed");
  // Reached whether or not the time was set, so the handle is closed on both paths.
  win::CloseHandle(h);
}

bool Ks_CoreFileSystemUtilImpl::deleteFile(std::string_view path) {
  const win::BOOL ret = win::DeleteFile(path);
  LOG4CPLUS_INFO(coreLogger(), "DeleteFile(): " << path << ", ret: " << ret);
  return ret != 0;
}

bool Ks_CoreFileSystemUtilImpl::createDirectory(std::string_view path) {
  if (win::CreateDirectory(path)) return true;
  // An existing directory is the usual, harmless failure; only a missing
  // parent points at a wrong path.
  if (win::GetLastError() == win::ERROR_PATH_NOT_FOUND)
    LOG4CPLUS_WARN(coreLogger(), "CreateDirectory() failed: " << path);
  return false;
}

bool Ks_CoreFileSystemUtilImpl::isDirectory(std::string_view path) {
  const win::DWORD attrs = win::GetFileAttributes(path);
  // The failure value has all bits set, the directory bit among them, so it must be ruled out
  // first or a missing path would pass for a directory.
  return attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> Ks_CoreFileSystemUtilImpl::currentDirectory() {
  std::string buf(260, '\0');
  // When the buffer is too small the call returns the size needed, terminator included; when it
  // fits, the length without it. A path of 300 bytes first gives 301, the buffer grows to 301, and
  // the second call gives 300, which ends the loop.
  win::DWORD n = win::GetCurrentDirectory(static_cast<win::DWORD>(buf.size()), buf.data());
  // The directory may change between the calls; ask until it fits.
  while (n > buf.size()) {
    buf.resize(n);
    n = win::GetCurrentDirectory(static_cast<win::DWORD>(buf.size()), buf.data());
  }
  // A failed query returns 0, which also ends the loop above.
  if (n == 0) {
    LOG4CPLUS_WARN(coreLogger(), "GetCurrentDirectory() failed: " << lastErrorText());
    return std::nullopt;
  }
  // Cuts off the terminator and the unused rest of the buffer.
  buf.resize(n);
  return buf;
}

bool Ks_CoreFileSystemUtilImpl::setCurrentDirectory(std::string_view path) {
  if (win::SetCurrentDirectory(path)) return true;
  LOG4CPLUS_WARN(coreLogger(), "SetCurrentDirectory() failed: " << lastErrorText());
  return false;
}

std::int64_t Ks_CoreFileSystemUtilImpl::diskFreeSpace(std::string_view path) {
  win::DWORD sectorsPerCluster = 0, bytesPerSector = 0;
  std::uint64_t freeClusters = 0, totalClusters = 0;
  if (!win::GetDiskFreeSpace(path, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                             &totalClusters))
    return -1;
  // The 64-bit count stands first, so each product is 64 bits wide: 1000 clusters of 8 sectors of
  // 512 bytes give 4096000.
  return static_cast<std::int64_t>(freeClusters) * bytesPerSector * sectorsPerCluster;
}

}  // namespace

std::unique_ptr<CoreFileSystemUtil> newCoreFileSystemUtil() {
  auto util = std::make_unique<Ks_CoreFileSystemUtilImpl>();
  util->initialize();
  return util;
}

}  // namespace ks
