// The path operations that need no open file: file times, deletion,
// directories, the current directory and free space. Made for one use and
// deleted, on one thread; raises nothing (failures are logged or answered).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kscore/base/UConvContext.h"

namespace ks {

class CoreFileSystemUtil {
 public:
  virtual ~CoreFileSystemUtil() = default;
  // Creates the owned converter, replacing an earlier one.
  virtual void initialize() = 0;
  // Sets the last-write time (a FILETIME count); failures are logged.
  virtual void setFileTime(std::string_view path, std::int64_t fileTime) = 0;
  virtual bool deleteFile(std::string_view path) = 0;
  // One directory; false on every failure, logged only for a missing parent.
  virtual bool createDirectory(std::string_view path) = 0;
  virtual bool isDirectory(std::string_view path) = 0;
  // Null until initialize.
  virtual UConvContext* converter() = 0;
  // Empty when the query fails.
  virtual std::optional<std::string> currentDirectory() = 0;
  virtual bool setCurrentDirectory(std::string_view path) = 0;
  // Free bytes of the volume holding `path`; -1 when the query fails.
  virtual std::int64_t diskFreeSpace(std::string_view path) = 0;
};

std::unique_ptr<CoreFileSystemUtil> newCoreFileSystemUtil();

}  // namespace ks
