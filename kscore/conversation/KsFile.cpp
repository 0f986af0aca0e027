/*
 * Wraps one Win32-style file handle and turns failed calls, flush aside, into exceptions.
 * newKsFile opens the file its record describes or adopts an open handle. The plain calls share
 * the handle's file position, while writeAt and readAt carry their own offset in an overlapped
 * object. Such an object comes from a pool of idle ones, may go pending in started, becomes idle
 * again through complete and is given back with releaseOverlapped. The record is kept because open
 * and duplicate work from it.
 */
#include "kscore/conversation/FileOpenException.h"
#include "kscore/conversation/KsFile.h"

#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/conversation/QcfComposerImpl.h"

namespace ks {
namespace {

// The last error is read where this macro stands, so use it directly after the failing call,
// before another call can change that error.
#define KS_IO_FAIL_LOG(text) KS_FAIL_IO_LOG(coreLogger(), text, lastErrorText())

constexpr const char* kOverlappedNotIdle = "omp->state == OV_IDLE";

// The reason a user reads for a file that did not open. The file layer
// refuses a folder as Windows does, with the code of a file without rights;
// its reason would send the user after rights that are not missing.
std::string openFailureReason(const std::string& path, win::DWORD code) {
  if (code == win::ERROR_ACCESS_DENIED) {
    const win::DWORD attributes = win::GetFileAttributes(path);
    // The invalid value has every bit set, the directory bit included, so it must be ruled out
    // first or a failed lookup would be reported as a folder.
    if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY))
      return "it is a folder";
  }
  return win::errorMessage(code);
}

class KsFileImpl final : public KsFile {
 public:
  // An adopted handle belongs to this object from here on: close and the destructor close it.
  explicit KsFileImpl(std::unique_ptr<OpenFileRec> record, win::HFILE opened = win::INVALID_HFILE)
      : record_(std::move(record)), hFile_(opened) {}
  ~KsFileImpl() override;

  void close() override;
  void open() override;
  std::int64_t position() override;
  std::int64_t seekFromBegin(std::int64_t offset) override { return seek(offset, win::FILE_BEGIN); }
  std::int64_t seekFromCurrent(std::int64_t offset) override {
    return seek(offset, win::FILE_CURRENT);
  }
  std::int64_t seekFromEnd(std::int64_t offset) override { return seek(offset, win::FILE_END); }
  void truncate() override;
  std::int64_t size() override;
  std::unique_ptr<KsFile> duplicate() override;
  std::uint32_t write(const void* buf, std::uint32_t len) override;
  bool read(void* buf, std::uint32_t len, std::uint32_t* nRead) override;
  std::int64_t sizeByHalves() override;
  std::int64_t lastWriteTime() override;
  int flush() override;
  std::unique_ptr<KsOverlapped> writeAt(std::int64_t offset, const void* buf,
                                        std::uint32_t len) override;
  std::unique_ptr<KsOverlapped> readAt(std::int64_t offset, void* buf, std::uint32_t len) override;
  void releaseOverlapped(std::unique_ptr<KsOverlapped> op) override;

 private:
  std::int64_t seek(std::int64_t offset, win::DWORD method);
  // The oldest idle object, or a new one on the current handle; checked idle.
  std::unique_ptr<KsOverlapped> takeOverlapped(std::int64_t offset);
  // `op` after its read or write was issued: finished (`done`), pending, or
  // a failure raised with `failure`.
  std::unique_ptr<KsOverlapped> started(std::unique_ptr<KsOverlapped> op, bool done, const char* failure);

  std::unique_ptr<OpenFileRec> record_;
  // INVALID_HFILE stands for closed, and close then does nothing.
  win::HFILE hFile_ = win::INVALID_HFILE;
  std::deque<std::unique_ptr<KsOverlapped>> pool_;  // idle, oldest first
};

KsFileImpl::~KsFileImpl() {
  try {
    close();
  } catch (const FileIOException&) {
    // close has logged it at ERROR; a destructor must not throw.
  }
}

void KsFileImpl::close() {
  if (hFile_ == win::INVALID_HFILE) return;
  if (!win::CloseHandle(hFile_))
    KS_IO_FAIL_LOG(R"x(CloseHandle(hFile) && "CloseHandle() failed: ")x");
  // Reached only after a successful CloseHandle; when that fails, the exception leaves the handle
  // value in place.
  hFile_ = win::INVALID_HFILE;
  // Pooled objects are bound to the old handle. If they were kept, takeOverlapped could hand one
  // out after a reopen, and releaseOverlapped would refuse it.
  pool_.clear();
}

void KsFileImpl::open() {
  // Calling open again lets go of the current handle first; on a new object this does nothing.
  close();
  win::DWORD access = win::GENERIC_READ | win::GENERIC_WRITE;
  // Without any of the flags below, an existing file keeps its content and a missing one is
  // created.
  win::DWORD disposition = win::OPEN_ALWAYS;
  win::DWORD attributes = win::FILE_ATTRIBUTE_ARCHIVE;
  // Later flags win: ReadOnly over OpenExisting over Truncate.
  if (record_->Truncate) disposition = win::CREATE_ALWAYS;
  // With Truncate set as well, the file is opened with its content kept, and a missing file is a
  // failure.
  if (record_->OpenExisting) disposition = win::OPEN_EXISTING;
  if (record_->ReadOnly) {
    access = win::GENERIC_READ;
    disposition = win::OPEN_EXISTING;
  }
  if (record_->NoBuffering) attributes = win::FILE_FLAG_NO_BUFFERING | win::FILE_ATTRIBUTE_ARCHIVE;
  if (record_->WriteThrough) attributes |= win::FILE_FLAG_WRITE_THROUGH;
  if (record_->Overlapped) attributes |= win::FILE_FLAG_OVERLAPPED;

  hFile_ = win::CreateFile(record_->FileName, access, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                           disposition, attributes);
  if (hFile_ == win::INVALID_HFILE) {
    // A missing file is an expected outcome for callers that probe; it is
    // reported by the exception alone, which carries the system's reason.
    const win::DWORD code = win::GetLastError();
    if (code != win::ERROR_FILE_NOT_FOUND)
      LOG4CPLUS_INFO(coreLogger(), "CreateFile() failed: GetLastError(): " << code << ", " << *record_);
    // Uses the saved code, because the logging above and the attribute lookup in openFailureReason
    // may change the last error.
    KS_FAIL_OPEN(R"x(hFile != ((HANDLE)(LONG_PTR)-1) && "CreateFile() failed: ")x",
                 openFailureReason(record_->FileName, code), record_->FileName);
  }
}

// A move by 0 from the current place leaves the position alone and reports it.
std::int64_t KsFileImpl::position() {
  std::int64_t value = 0;
  if (!win::SetFilePointerEx(hFile_, 0, &value, win::FILE_CURRENT))
    KS_IO_FAIL_LOG(
        R"x(SetFilePointerEx(hFile, *(PLARGE_INTEGER)&zero, (PLARGE_INTEGER)&value, 1) && " SetFilePointerEx() failed: ")x");
  return value;
}

// Returns the new position counted from the beginning, whichever method was used: in a 100-byte
// file, offset -10 from the end gives 90.
std::int64_t KsFileImpl::seek(std::int64_t offset, win::DWORD method) {
  std::int64_t value = 0;
  if (!win::SetFilePointerEx(hFile_, offset, &value, method))
    KS_FAIL_IO_LOG(coreLogger(), R"x(res && "SetFilePointer() failed: ")x",
                   "GetLastError(): " << win::GetLastError() << ", offset: " << offset << ", method: " << method
                                      << ", reason: " << lastErrorReason());
  return value;
}

// The file ends at the current position afterwards, so seek to the wanted size first; a position
// past the old end makes the file longer.
void KsFileImpl::truncate() {
  if (!win::SetEndOfFile(hFile_))
    KS_IO_FAIL_LOG(R"x(SetEndOfFile(hFile) && "SetEndOfFile() failed: ")x");
}

std::int64_t KsFileImpl::size() {
  std::int64_t value = 0;
  if (!win::GetFileSizeEx(hFile_, &value))
    KS_IO_FAIL_LOG(R"x(GetFileSizeEx(hFile, (PLARGE_INTEGER)&value) && "GetFileSize() failed:")x");
  return value;
}

std::int64_t KsFileImpl::sizeByHalves() {
  win::DWORD high = 0;
  const win::DWORD low = win::GetFileSize(hFile_, &high);
  // A low half of all ones is also a legitimate size; only the last error
  // tells a failure apart.
  if (low == win::INVALID_FILE_SIZE && win::GetLastError() != win::ERROR_SUCCESS)
    KS_IO_FAIL_LOG(R"x(ptr[0] != ((DWORD)0xFFFFFFFF) && "GetFileSize() failed")x");
  // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32. With
  // high = 1 and low = 16 the size is 4294967312.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// Opens the same name a second time, so the copy has its own handle and position. With Truncate
// off and OpenExisting on, the content is kept, and a file that has since gone raises instead of
// being created empty.
std::unique_ptr<KsFile> KsFileImpl::duplicate() {
  std::unique_ptr<OpenFileRec> copy = record_->clone();
  copy->Truncate = false;
  copy->OpenExisting = true;
  return newKsFile(std::move(copy));
}

// A short write raises as well, so a normal return means that all `len` bytes were taken.
std::uint32_t KsFileImpl::write(const void* buf, std::uint32_t len) {
  win::DWORD written = 0;
  if (!win::WriteFile(hFile_, buf, len, &written))
    KS_IO_FAIL_LOG(
        R"x(WriteFile( hFile, (LPCVOID) buf, len, &nNumberOfBytesWritten, 0) && "WriteFile() failed: ")x");
  if (written != len) KS_FAIL_IO(R"x(nNumberOfBytesWritten == len && "Can't write all data")x");
  return len;
}

// The result is true whenever the call returns, since failures raise. At the end of the file the
// read succeeds with *nRead at 0, so a reading loop must test the count. nRead must point to a
// variable.
bool KsFileImpl::read(void* buf, std::uint32_t len, std::uint32_t* nRead) {
  win::DWORD n = 0;
  if (!win::ReadFile(hFile_, buf, len, &n))
    KS_IO_FAIL_LOG(R"x(ReadFile(hFile, (LPVOID)buf, len, (LPDWORD)&nRead, 0) && "ReadFile() failed")x");
  *nRead = n;
  return true;
}

std::int64_t KsFileImpl::lastWriteTime() {
  std::uint64_t time = 0;
  if (!win::GetFileTime(hFile_, &time))
    KS_IO_FAIL_LOG(R"x(GetFileTime(hFile, 0, 0, (LPFILETIME)&time) && "GetFileTime() failed")x");
  return static_cast<std::int64_t>(time);
}

// A failure comes back as 0 and is neither raised nor logged, so a caller that cares must test the
// result.
int KsFileImpl::flush() { return win::FlushFileBuffers(hFile_); }

std::unique_ptr<KsOverlapped> KsFileImpl::takeOverlapped(std::int64_t offset) {
  std::unique_ptr<KsOverlapped> op;
  if (!pool_.empty()) {
    op = std::move(pool_.front());
    pool_.pop_front();
  } else {
    op = std::make_unique<KsOverlappedImpl>(hFile_);
  }
  KsOverlappedImpl& o = op->impl();
  KS_CHECK(o.stateWord == OV_IDLE, kOverlappedNotIdle);
  // The 64-bit offset is split into two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  o.overlapped.Offset = static_cast<win::DWORD>(static_cast<std::uint64_t>(offset));
  o.overlapped.OffsetHigh = static_cast<win::DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return op;
}

std::unique_ptr<KsOverlapped> KsFileImpl::started(std::unique_ptr<KsOverlapped> op, bool done,
                                                  const char* failure) {
  KsOverlappedImpl& o = op->impl();
  if (done) {
    // Finished at once. The state stays idle, so complete will return true without asking the
    // system, and the byte count has to be stored here.
    o.transferred = static_cast<std::uint32_t>(o.overlapped.InternalHigh);
    return op;
  }
  // Read before any other system call, because it still belongs to the read or write the caller
  // has just issued.
  const win::DWORD err = win::GetLastError();
  if (err == win::ERROR_IO_PENDING) {
    // Until complete reports the end, the system still uses the overlapped structure and the
    // caller's buffer, so both must stay alive.
    o.stateWord = OV_PENDING;
    return op;
  }
  KS_FAIL_LOG(coreLogger(), failure, err);
}

std::unique_ptr<KsOverlapped> KsFileImpl::writeAt(std::int64_t offset, const void* buf,
                                                  std::uint32_t len) {
  std::unique_ptr<KsOverlapped> op = takeOverlapped(offset);
  // The count pointer is null because the number of bytes is picked up later, in started or in
  // complete.
  const bool done = win::WriteFile(hFile_, buf, len, nullptr, &op->impl().overlapped);
  return started(std::move(op), done, R"x(err == 997L && "WriteFile() with OVERLAPPED failed")x");
}

std::unique_ptr<KsOverlapped> KsFileImpl::readAt(std::int64_t offset, void* buf,
                                                 std::uint32_t len) {
  std::unique_ptr<KsOverlapped> op = takeOverlapped(offset);
  const bool done = win::ReadFile(hFile_, buf, len, nullptr, &op->impl().overlapped);
  // Moving the pointer does not move the object, so the overlapped structure stays at the address
  // the system was given.
  return started(std::move(op), done, R"x(err == 997L && "ReadFile() with OVERLAPPED failed")x");
}

void KsFileImpl::releaseOverlapped(std::unique_ptr<KsOverlapped> op) {
  if (!op) return;
  const KsOverlappedImpl& o = op->impl();
  // An object made for another handle, by another file or before a reopen, must not enter this
  // pool, where it would serve the wrong file.
  KS_CHECK(o.handle == hFile_, "omp->hFile == hFile");
  KS_CHECK(o.stateWord == OV_IDLE, kOverlappedNotIdle);
  pool_.push_back(std::move(op));
}

}  // namespace

// Gives false only while the operation is still running and `wait` is false; with `wait` true the
// call blocks until it ends. Asking again once the object is idle returns true at once and leaves
// `transferred` as it was.
bool KsOverlappedImpl::complete(bool wait) {
  if (stateWord == OV_IDLE) return true;
  win::DWORD n = 0;
  if (win::GetOverlappedResult(handle, &overlapped, &n, wait)) {
    transferred = n;
    stateWord = OV_IDLE;
    return true;
  }
  const win::DWORD err = win::GetLastError();
  if (err == win::ERROR_HANDLE_EOF) {
    // End of file counts as the end of the operation, so the object goes idle and
    // releaseOverlapped will accept it.
    stateWord = OV_IDLE;
    LOG4CPLUS_INFO(coreLogger(),
                   static_cast<const void*>(this) << " GetOverlappedResult() returns: " << err);
    return true;
  }
  if (err == win::ERROR_IO_INCOMPLETE) return false;
  KS_FAIL_LOG(coreLogger(), R"x(err == 996L && "GetOverlappedResult() failed.")x", err);
}

// If open raises, the new object is destroyed with no handle to close, and the caller gets no
// file.
std::unique_ptr<KsFile> newKsFile(std::unique_ptr<OpenFileRec> record) {
  auto file = std::make_unique<KsFileImpl>(std::move(record));
  file->open();
  return file;
}

// Does not call open, as the handle is already usable; the record serves only a later open or
// duplicate.
std::unique_ptr<KsFile> newKsFile(std::unique_ptr<OpenFileRec> record, win::HFILE opened) {
  return std::make_unique<KsFileImpl>(std::move(record), opened);
}

}  // namespace ks
