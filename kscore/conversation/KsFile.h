// Open files of the framework (KsFile) and their positioned operations
// (KsOverlapped).
//
// A KsFile is owned by its user and used by one thread at a time, together
// with its pool of idle operation objects; nothing is locked. Failures of
// an open file's calls raise FileIOException, failures of positioned
// operations AssertionException. All log lines go to "Kestrin.Qcf.KsCore".
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kscore/KsCoreProtocols.gen.h"
#include "platform/files/Files.h"

namespace ks {

constexpr std::int32_t OV_IDLE = 2;
constexpr std::int32_t OV_PENDING = 1;

class KsOverlappedImpl;

// One positioned read or write. Owned by the caller of writeAt/readAt until
// it is handed back through KsFile::releaseOverlapped or deleted.
class KsOverlapped {
 public:
  virtual ~KsOverlapped() = default;
  // The object itself, through which callers reach its fields.
  virtual KsOverlappedImpl& impl() = 0;
  virtual std::int32_t state() const = 0;
  // True when no operation is in flight any more; with `wait` false it
  // never blocks.
  virtual bool complete(bool wait) = 0;
};

class KsOverlappedImpl final : public KsOverlapped {
 public:
  explicit KsOverlappedImpl(win::HFILE h) : handle(h) {}

  KsOverlappedImpl& impl() override { return *this; }
  std::int32_t state() const override { return stateWord; }
  bool complete(bool wait) override;

  // The operations of this platform finish before they return, so there is
  // no completion event to wait on and a started operation stays OV_IDLE.
  win::OVERLAPPED overlapped;
  std::int32_t stateWord = OV_IDLE;  // OV_IDLE or OV_PENDING
  win::HFILE handle;                 // of the file that made this object
  std::uint32_t transferred = 0;
};

class KsFile {
 public:
  virtual ~KsFile() = default;
  // Closes an open handle and empties the idle pool; nothing on a closed file.
  virtual void close() = 0;
  // Closes, then opens the file as the record says.
  virtual void open() = 0;
  virtual std::int64_t position() = 0;
  virtual std::int64_t seekFromBegin(std::int64_t offset) = 0;
  virtual std::int64_t seekFromCurrent(std::int64_t offset) = 0;
  virtual std::int64_t seekFromEnd(std::int64_t offset) = 0;
  // Ends the file at the current file pointer.
  virtual void truncate() = 0;
  virtual std::int64_t size() = 0;
  // A second, independent file on a copy of the record that opens the
  // existing file without emptying it; already open.
  virtual std::unique_ptr<KsFile> duplicate() = 0;
  // Writes the whole buffer at the file pointer; returns `len`.
  virtual std::uint32_t write(const void* buf, std::uint32_t len) = 0;
  // One read at the file pointer; *nRead is 0 at the end of the file.
  // Returns true.
  virtual bool read(void* buf, std::uint32_t len, std::uint32_t* nRead) = 0;
  // The size from the query that returns it in two 32-bit halves.
  virtual std::int64_t sizeByHalves() = 0;
  // FILETIME count: 100-ns units since 1601-01-01 UTC.
  virtual std::int64_t lastWriteTime() = 0;
  // The system's result (nonzero on success); a failure is not raised.
  virtual int flush() = 0;
  // Positioned operations; the buffer must stay valid until they complete.
  virtual std::unique_ptr<KsOverlapped> writeAt(std::int64_t offset, const void* buf,
                                                std::uint32_t len) = 0;
  virtual std::unique_ptr<KsOverlapped> readAt(std::int64_t offset, void* buf,
                                               std::uint32_t len) = 0;
  // Gives an idle operation object back for reuse; null is ignored. An
  // object of another handle or still in flight raises and is deleted.
  virtual void releaseOverlapped(std::unique_ptr<KsOverlapped> op) = 0;
};

// Opens the file the record describes; the file owns the record. When the
// open fails the file and record are deleted and the exception passes on.
std::unique_ptr<KsFile> newKsFile(std::unique_ptr<OpenFileRec> record);
// A file over `opened`, a handle its caller opened with checks of its own
// for what the record names; the file owns the handle. Reopening (open,
// duplicate) goes by the record's name as for any other file.
std::unique_ptr<KsFile> newKsFile(std::unique_ptr<OpenFileRec> record, win::HFILE opened);

}  // namespace ks
