/*
 * Exercises file access and the file system helpers on real files in a temporary folder, through
 * an interface that keeps Windows conventions: an open record with flags, numeric last-error codes
 * and FILETIME values. A typical test opens a file through the fixture, acts on it, and compares
 * the content on disk, the text of the raised exception and the captured log lines. Positioned
 * reads and writes yield separate operation objects, which the caller completes and may hand back
 * to the file for reuse. Some tests change state of the whole process, such as a resource limit or
 * the working directory, and restore it before they check results.
 */
#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kscore/base/AssertionException.h"
#include "kscore/base/CoreFileSystemUtil.h"
#include "kscore/conversation/FileOpenException.h"
#include "kscore/conversation/KsFile.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/time/FileTime.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

using test::kInfo, test::kWarn, test::kError;

// The cases name the flags they set with designated initializers, which must follow the order of
// declaration, so moving a field here can stop a case with two flags from compiling.
struct Flags {
  bool truncate = false, openExisting = false, readOnly = false;
  bool noBuffering = false, writeThrough = false, overlapped = false;
};

class KsFileTest : public test::TempDirTest {
 protected:
  // Fills in the record without opening anything, so a test can print it before newKsFile() takes
  // it over.
  std::unique_ptr<OpenFileRec> rec(const std::string& name, Flags f = {}) const {
    auto r = newOpenFileRec();
    r->FileName = path(name);
    r->Truncate = f.truncate;
    r->OpenExisting = f.openExisting;
    r->ReadOnly = f.readOnly;
    r->NoBuffering = f.noBuffering;
    r->WriteThrough = f.writeThrough;
    r->Overlapped = f.overlapped;
    return r;
  }
  std::unique_ptr<KsFile> openFile(const std::string& name, Flags f = {}) const {
    return newKsFile(rec(name, f));
  }
  // Moves the file pointer and reads at most 64 bytes in a single call, which suits the short
  // contents used here; a longer file would come back cut.
  static std::string readAll(KsFile& f) {
    f.seekFromBegin(0);
    std::string out(64, '\0');
    std::uint32_t n = 0;
    f.read(out.data(), static_cast<std::uint32_t>(out.size()), &n);
    out.resize(n);
    return out;
  }
  // The descriptor behind a file, reached through an operation object.
  static win::HFILE handleOf(KsFile& f) {
    // Writing zero bytes leaves the content alone. The handle is copied out before the operation
    // goes back to the file.
    auto op = f.writeAt(0, "", 0);
    const win::HFILE h = op->impl().handle;
    f.releaseOverlapped(std::move(op));
    return h;
  }

};

using test::raisedText;

TEST_F(KsFileTest, OpenFlagsCreateKeepEmptyOrRefuse) {
  struct Case {
    const char* what;
    Flags flags;
    const char* before;  // null: no file
    bool opens;
    const char* after;   // null: no file
  };
  const Case cases[] = {
      {"no flag creates", {}, nullptr, true, ""},
      {"no flag keeps", {}, "abc", true, "abc"},
      {"truncate empties", {.truncate = true}, "abc", true, ""},
      {"truncate creates", {.truncate = true}, nullptr, true, ""},
      {"open-existing wins over truncate", {.truncate = true, .openExisting = true}, "abc", true, "abc"},
      {"open-existing with truncate fails on a missing file", {.truncate = true, .openExisting = true},
       nullptr, false, nullptr},
      {"read-only fails on a missing file", {.readOnly = true}, nullptr, false, nullptr},
      {"read-only wins over truncate", {.truncate = true, .readOnly = true}, "abc", true, "abc"},
      {"buffering flags are accepted", {.noBuffering = true, .writeThrough = true, .overlapped = true},
       "abc", true, "abc"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left; fs::remove does not fail when there is no file.
    fs::remove(path("f"));
    if (c.before) put("f", c.before);
    std::unique_ptr<KsFile> f;
    if (c.opens) {
      EXPECT_NO_THROW(f = openFile("f", c.flags)) << c.what;
    } else {
      EXPECT_THROW(f = openFile("f", c.flags), FileIOException) << c.what;
    }
    // A refused open must not leave a new file behind: both refusing cases expect none.
    EXPECT_EQ(fs::exists(path("f")), c.after != nullptr) << c.what;
    if (c.after) {
      EXPECT_EQ(get("f"), c.after) << c.what;
    }
  }
}

TEST_F(KsFileTest, ReadOnlyFileRefusesWrites) {
  put("f", "abc");
  auto f = openFile("f", {.readOnly = true});
  EXPECT_EQ(readAll(*f), "abc");
  EXPECT_THROW(f->write("x", 1), FileIOException);
  EXPECT_EQ(get("f"), "abc");
}

TEST_F(KsFileTest, MissingFileRaisesWithoutALogLine) {
  test::LogCapture logs;
  // The raised text carries the failed condition along with its message, so a change to either
  // shows here.
  EXPECT_EQ(raisedText([&] { openFile("missing", {.openExisting = true}); }),
            R"(hFile != ((HANDLE)(LONG_PTR)-1) && "CreateFile() failed: ")");
  EXPECT_TRUE(logs.events().empty());
  EXPECT_THROW(openFile("missing", {.readOnly = true}), FileIOException);
  EXPECT_TRUE(logs.events().empty());
}

TEST_F(KsFileTest, OtherOpenFailuresAreLoggedWithTheRecordAndRaisedWithTheFileAndReason) {
  // Refusals that hold for root too: a directory opened for writing, and a
  // path that runs through a regular file.
  fs::create_directory(dir_ / "adir");
  put("regular", "x");
  // What another user may plant where a script writes: a file of the
  // script's is never written through a link nor waited for on a fifo.
  put("victim", "the victim's");
  fs::create_symlink(path("victim"), path("planted"));
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // A folder is refused with the code of a file without rights, but its
  // user is told it is a folder.
  struct Case {
    std::string name;
    Flags flags;
    win::DWORD error;
    std::string reason;
  };
  const Case cases[] = {
      {"adir", {.truncate = true}, 5, "it is a folder"},
      {"adir", {.openExisting = true, .readOnly = true}, 5, "it is a folder"},
      {"regular/f", {}, 3, "A folder of the path does not exist"},
      {"no/dir/f", {.openExisting = true}, 3, "A folder of the path does not exist"},
      {"planted", {.truncate = true}, win::ERROR_PRIVATE_LINK,
       "it is a link, and a file of the user's is never written through one"},
      {"pipe", {}, win::ERROR_PRIVATE_NOT_A_FILE, "it is not a regular file"},
  };
  for (const Case& c : cases) {
    test::LogCapture logs;
    auto r = rec(c.name, c.flags);
    std::ostringstream logFormOut;
    // Printed now because newKsFile() consumes the record, and the log line has to end in this
    // same text.
    logFormOut << *r;
    const std::string logForm = logFormOut.str();
    try {
      newKsFile(std::move(r));
      ADD_FAILURE() << c.name;
    } catch (const FileOpenException& e) {
      EXPECT_EQ(e.info().text, R"(hFile != ((HANDLE)(LONG_PTR)-1) && "CreateFile() failed: ")");
      // What a program tells its user: the name as given and the system's reason.
      EXPECT_EQ(e.file(), path(c.name));
      EXPECT_EQ(e.reason(), c.reason);
    }
    // The exception gives the file and a readable reason, while the log keeps the numeric code and
    // the whole record, in one line at info level.
    const auto events = logs.events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].logger, "Kestrin.Qcf.KsCore");
    EXPECT_EQ(events[0].level, kInfo);
    EXPECT_EQ(events[0].message,
              "CreateFile() failed: GetLastError(): " + std::to_string(c.error) + ", " + logForm);
  }
  // "planted" was opened with truncate, so following the link would have emptied this file.
  EXPECT_EQ(get("victim"), "the victim's");
}

TEST_F(KsFileTest, ReadsWritesAndMovesThePointer) {
  auto f = openFile("f");
  EXPECT_EQ(f->write("hello world", 11), 11u);
  EXPECT_EQ(f->position(), 11);
  EXPECT_EQ(f->seekFromBegin(6), 6);
  char buf[16] = {};
  std::uint32_t n = 0;
  EXPECT_TRUE(f->read(buf, 5, &n));
  EXPECT_EQ(std::string(buf, n), "world");
  EXPECT_TRUE(f->read(buf, sizeof buf, &n));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  // The file has 11 bytes, so -5 from the end is 6, and one back from there is 5. truncate() cuts
  // at the pointer, which leaves "hello".
  EXPECT_EQ(f->seekFromEnd(-5), 6);
  EXPECT_EQ(f->seekFromCurrent(-1), 5);
  f->truncate();
  EXPECT_EQ(f->size(), 5);
  EXPECT_EQ(f->sizeByHalves(), 5);
  // Nonzero means success here; flush() on a broken handle returns 0.
  EXPECT_NE(f->flush(), 0);
  EXPECT_EQ(get("f"), "hello");
}

TEST_F(KsFileTest, SeekBeforeTheStartLogsOffsetAndMethod) {
  auto f = openFile("f");
  test::LogCapture logs;
  EXPECT_EQ(raisedText([&] { f->seekFromBegin(-1); }), R"(res && "SetFilePointer() failed: ")");
  // The log line adds the error code and the arguments of the call, which the raised text lacks.
  EXPECT_TRUE(logs.contains(
      kError, R"(res && "SetFilePointer() failed: ": GetLastError(): 87, offset: -1, method: 0)"));
}

TEST_F(KsFileTest, SizeByHalvesAcceptsALowHalfOfAllOnes) {
  auto f = openFile("sparse");
  // Both sizes have a low half of 0xFFFFFFFF, the value that also marks a failed query by halves,
  // so the low half alone cannot decide. The second size has 1 in its high half as well.
  for (std::int64_t size : {0xFFFFFFFFll, 0x1FFFFFFFFll}) {
    // Cutting at a pointer beyond the end extends the file, so these sizes are reached without
    // writing gigabytes.
    f->seekFromBegin(size);
    f->truncate();
    EXPECT_EQ(f->sizeByHalves(), size);
    EXPECT_EQ(f->size(), size);
  }
}

TEST_F(KsFileTest, DuplicateOfATruncatingFileKeepsTheContent) {
  auto f = openFile("f", {.truncate = true});
  f->write("data", 4);
  // The original was opened with truncate, so a duplicate that merely repeated that open would
  // empty the file.
  auto d = f->duplicate();
  EXPECT_EQ(d->size(), 4);
  EXPECT_EQ(readAll(*d), "data");
  EXPECT_EQ(get("f"), "data");
  // The copy is independent: its pointer moves alone.
  EXPECT_EQ(f->position(), 4);
}

TEST_F(KsFileTest, CloseTwiceAndReopen) {
  put("f", "abc");
  auto f = openFile("f");
  // Puts the pointer at 3, so that the 0 after reopening shows a fresh start.
  f->seekFromEnd(0);
  f->open();  // reopening closes first and starts at the beginning
  EXPECT_EQ(f->position(), 0);
  f->close();
  EXPECT_NO_THROW(f->close());
  f->open();
  EXPECT_EQ(readAll(*f), "abc");
}

TEST_F(KsFileTest, ShortWriteRaisesWithoutALogLine) {
  auto f = openFile("f");
  // A file-size limit makes the system take only part of the buffer.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write that begins at the limit sends SIGXFSZ, whose default action ends the process.
  // Ignored, it becomes an ordinary error return.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // The hard limit stays as it is, so the soft one can be raised again without privileges.
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  test::LogCapture logs;
  // The text is stored and checked after the limit and the signal handler are restored, as both
  // hold for the whole process.
  const std::string text = raisedText([&] { f->write("0123456789abcdefghij", 20); });
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(text, R"(nNumberOfBytesWritten == len && "Can't write all data")");
  EXPECT_TRUE(logs.events().empty());
  // The ten bytes that the system took stay in the file; the failure does not roll them back.
  EXPECT_EQ(get("f"), "0123456789");
}

TEST_F(KsFileTest, CallsOnABrokenHandleLogAndRaiseTheirOwnTexts) {
  auto f = openFile("f");
  f->write("abc", 3);
  ASSERT_EQ(::close(handleOf(*f)), 0);  // the descriptor goes away behind the file's back
  char buf[4];
  std::uint32_t n;
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  // The system hands out the lowest free descriptor number, so opening anything while these calls
  // run could revive the closed number and let them succeed.
  const Case cases[] = {
      {[&] { f->position(); },
       R"(SetFilePointerEx(hFile, *(PLARGE_INTEGER)&zero, (PLARGE_INTEGER)&value, 1) && " SetFilePointerEx() failed: ")"},
      {[&] { f->truncate(); }, R"(SetEndOfFile(hFile) && "SetEndOfFile() failed: ")"},
      {[&] { f->size(); }, R"(GetFileSizeEx(hFile, (PLARGE_INTEGER)&value) && "GetFileSize() failed:")"},
      {[&] { f->sizeByHalves(); }, R"(ptr[0] != ((DWORD)0xFFFFFFFF) && "GetFileSize() failed")"},
      {[&] { f->write("x", 1); },
       R"(WriteFile( hFile, (LPCVOID) buf, len, &nNumberOfBytesWritten, 0) && "WriteFile() failed: ")"},
      {[&] { f->read(buf, 4, &n); },
       R"(ReadFile(hFile, (LPVOID)buf, len, (LPDWORD)&nRead, 0) && "ReadFile() failed")"},
      {[&] { f->lastWriteTime(); },
       R"(GetFileTime(hFile, 0, 0, (LPFILETIME)&time) && "GetFileTime() failed")"},
      {[&] { f->close(); }, R"(CloseHandle(hFile) && "CloseHandle() failed: ")"},
  };
  for (const Case& c : cases) {
    test::LogCapture logs;
    try {
      c.call();
      ADD_FAILURE() << c.text;
    } catch (const FileIOException& e) {
      EXPECT_EQ(e.info().text, c.text);
    }
    EXPECT_TRUE(logs.contains(kError, c.text + ": GetLastError(): 6")) << c.text;
  }
  EXPECT_EQ(f->flush(), 0);  // returned, not raised
  // The failed close left the handle recorded, so the destructor closes
  // again: logged, never thrown.
  test::LogCapture logs;
  EXPECT_NO_THROW(f.reset());
  EXPECT_EQ(logs.count(kError, "CloseHandle() failed"), 1);
}

TEST_F(KsFileTest, LastWriteTimeFollowsSetFileTime) {
  put("f", "x");
  // In ticks of 100 ns this is 1600000000 whole seconds after the Unix epoch, so a file system
  // that stores coarser times does not round it.
  const std::int64_t t = static_cast<std::int64_t>(win::kUnixEpochAsFileTime) + 16000000000000000ll;
  newCoreFileSystemUtil()->setFileTime(path("f"), t);
  EXPECT_EQ(openFile("f")->lastWriteTime(), t);

  test::LogCapture logs;
  // A missing file gives a warning and no exception, which would fail the test here.
  newCoreFileSystemUtil()->setFileTime(path("missing"), t);
  EXPECT_TRUE(logs.contains(kWarn, "Unable to set file time because CreateFile() failed"));
}

TEST_F(KsFileTest, PositionedOperationsCompleteAtOnce) {
  auto f = openFile("f", {.overlapped = true});
  auto w = f->writeAt(3, "tail", 4);
  // The operation is already idle when writeAt() returns, so complete() succeeds at once with
  // either argument.
  EXPECT_EQ(w->state(), OV_IDLE);
  EXPECT_TRUE(w->complete(false));
  EXPECT_EQ(w->impl().transferred, 4u);
  // Positioned operations leave the pointer for plain reads and writes where it was.
  EXPECT_EQ(f->position(), 0);
  char buf[8] = {};
  auto r = f->readAt(3, buf, 4);
  EXPECT_TRUE(r->complete(true));
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(r->impl().transferred, 4u);
}

TEST_F(KsFileTest, ReadAtTheEndIsRefusedAtOnce) {
  auto f = openFile("f", {.overlapped = true});
  char buf[4];
  test::LogCapture logs;
  // The file is empty, so offset 0 is its end. readAt() itself raises, and the caller gets no
  // operation to complete. 38 is the code that the completion test below sets as
  // win::ERROR_HANDLE_EOF.
  EXPECT_EQ(raisedText([&] { f->readAt(0, buf, 4); }),
            R"(err == 997L && "ReadFile() with OVERLAPPED failed")");
  EXPECT_TRUE(logs.contains(kError, R"(err == 997L && "ReadFile() with OVERLAPPED failed": 38)"));
}

TEST_F(KsFileTest, WriteAtOnAReadOnlyFileLogsTheCode) {
  put("f", "abc");
  auto f = openFile("f", {.readOnly = true});
  test::LogCapture logs;
  EXPECT_EQ(raisedText([&] { f->writeAt(0, "x", 1); }),
            R"(err == 997L && "WriteFile() with OVERLAPPED failed")");
  EXPECT_TRUE(logs.contains(kError, R"(err == 997L && "WriteFile() with OVERLAPPED failed": )"));
}

TEST_F(KsFileTest, ReleasedOperationObjectsAreReusedOldestFirst) {
  auto f = openFile("f");
  auto a = f->writeAt(0, "a", 1);
  auto b = f->writeAt(1, "b", 1);
  // Noted before the owners are moved away and used for comparison alone: a goes back first, so c
  // must get its object, and d that of b.
  KsOverlapped* pa = a.get();
  KsOverlapped* pb = b.get();
  f->releaseOverlapped(std::move(a));
  f->releaseOverlapped(std::move(b));
  // Null is accepted and must not enter the pool, or a later writeAt() could draw it.
  f->releaseOverlapped(nullptr);
  auto c = f->writeAt(2, "c", 1);
  auto d = f->writeAt(3, "d", 1);
  EXPECT_EQ(c.get(), pa);
  EXPECT_EQ(d.get(), pb);
  EXPECT_EQ(get("f"), "abcd");
}

TEST_F(KsFileTest, ReleaseRefusesForeignAndPendingObjects) {
  auto f = openFile("f");
  auto other = openFile("g");
  // The operation carries the handle of "g", so "f" must not take it into its pool.
  EXPECT_EQ(raisedText([&] { f->releaseOverlapped(other->writeAt(0, "x", 1)); }),
            "omp->hFile == hFile");
  auto pending = f->writeAt(0, "x", 1);
  // Set by hand, since writeAt() returns operations that are already idle.
  pending->impl().stateWord = OV_PENDING;
  EXPECT_EQ(raisedText([&] { f->releaseOverlapped(std::move(pending)); }), "omp->state == OV_IDLE");
  // Both refused objects were deleted (the sanitizer would report a leak),
  // and the pool stayed empty: a new operation gets a fresh object.
  EXPECT_EQ(f->writeAt(0, "y", 1)->state(), OV_IDLE);
}

TEST_F(KsFileTest, CompletionOfAPendingOperationFollowsItsResult) {
  auto f = openFile("f");
  auto op = f->writeAt(0, "x", 1);
  KsOverlappedImpl& o = op->impl();
  // Stands in for the system: Internal receives the status and InternalHigh the byte count, from
  // which complete() settles an operation marked pending.
  auto pend = [&](std::uintptr_t status, std::uintptr_t bytes) {
    o.stateWord = OV_PENDING;
    o.overlapped.Internal = status;
    o.overlapped.InternalHigh = bytes;
  };

  // Still running is no error: complete() returns false and the state stays pending, so the caller
  // can ask again.
  pend(win::ERROR_IO_INCOMPLETE, 0);
  EXPECT_FALSE(op->complete(false));
  EXPECT_EQ(op->state(), OV_PENDING);

  // One byte was really written, so a result of 7 shows that the count comes from InternalHigh.
  pend(0, 7);
  EXPECT_TRUE(op->complete(true));
  EXPECT_EQ(op->state(), OV_IDLE);
  EXPECT_EQ(o.transferred, 7u);

  {
    test::LogCapture logs;
    // The end of the file counts as completion: true, idle and a line at info level, where the
    // access error below raises.
    pend(win::ERROR_HANDLE_EOF, 0);
    EXPECT_TRUE(op->complete(false));
    EXPECT_EQ(op->state(), OV_IDLE);
    std::ostringstream addr;
    // The log names an operation by the address of its implementation object, so it is printed the
    // same way here.
    addr << static_cast<const void*>(&o) << " GetOverlappedResult() returns: 38";
    EXPECT_TRUE(logs.contains(kInfo, addr.str()));
  }
  {
    test::LogCapture logs;
    pend(win::ERROR_ACCESS_DENIED, 0);
    EXPECT_EQ(raisedText([&] { op->complete(false); }),
              R"(err == 996L && "GetOverlappedResult() failed.")");
    EXPECT_TRUE(logs.contains(kError, R"(err == 996L && "GetOverlappedResult() failed.": 5)"));
  }
}

TEST_F(KsFileTest, DirectoriesAreCreatedOneLevelAtATime) {
  auto util = newCoreFileSystemUtil();
  ASSERT_NE(util->converter(), nullptr);
  test::LogCapture logs;
  EXPECT_TRUE(util->createDirectory(path("d")));
  EXPECT_TRUE(util->isDirectory(path("d")));
  EXPECT_FALSE(util->createDirectory(path("d")));  // existing: silent
  EXPECT_TRUE(logs.events().empty());
  // The missing parent is not created along the way; the call fails with a warning.
  EXPECT_FALSE(util->createDirectory(path("none/d")));
  EXPECT_TRUE(logs.contains(kWarn, "CreateDirectory() failed: " + path("none/d")));
  // "d" exists from above, so this adds one level. The check after it shows two nested folders and
  // not one name with backslashes in it.
  EXPECT_TRUE(util->createDirectory(dir_.string() + "\\d\\e"));  // script-style separators
  EXPECT_TRUE(fs::is_directory(dir_ / "d" / "e"));
  put("file", "x");
  EXPECT_FALSE(util->isDirectory(path("file")));
  EXPECT_FALSE(util->isDirectory(path("missing")));
}

TEST_F(KsFileTest, DeleteFileLogsTheResultEitherWay) {
  put("f", "x");
  auto util = newCoreFileSystemUtil();
  test::LogCapture logs;
  EXPECT_TRUE(util->deleteFile(path("f")));
  EXPECT_FALSE(fs::exists(path("f")));
  EXPECT_FALSE(util->deleteFile(path("f")));
  // Success and failure are both logged at info level and differ in the ret value.
  EXPECT_TRUE(logs.contains(kInfo, "DeleteFile(): " + path("f") + ", ret: 1"));
  EXPECT_TRUE(logs.contains(kInfo, "DeleteFile(): " + path("f") + ", ret: 0"));
}

TEST_F(KsFileTest, LongCurrentDirectoryComesBackWhole) {
  fs::path deep = dir_;
  // Six names of 50 characters with their separators add 306 characters, well past the 259 checked
  // below, while a single name stays within the usual limit of 255.
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const fs::path before = fs::current_path();
  auto util = newCoreFileSystemUtil();
  ASSERT_TRUE(util->setCurrentDirectory(deep.string()));
  const std::optional<std::string> got = util->currentDirectory();
  // The working directory belongs to the whole process, so it is restored before an assertion can
  // leave the test.
  fs::current_path(before);
  ASSERT_TRUE(got.has_value());
  EXPECT_GT(got->size(), 259u);
  // The system reports the directory with links resolved, and the path of the temporary folder may
  // contain one.
  EXPECT_EQ(*got, fs::canonical(deep).string());

  test::LogCapture logs;
  EXPECT_FALSE(util->setCurrentDirectory(path("missing")));
  EXPECT_TRUE(logs.contains(kWarn, "SetCurrentDirectory() failed: GetLastError(): 2"));
  // A refused change leaves the working directory as it was.
  EXPECT_EQ(fs::current_path(), before);
}

TEST_F(KsFileTest, DiskFreeSpaceOfABadPathIsMinusOne) {
  auto util = newCoreFileSystemUtil();
  // Failure needs a value of its own, as 0 is a valid answer for a full volume.
  EXPECT_EQ(util->diskFreeSpace(path("no/such/volume")), -1);
  EXPECT_GE(util->diskFreeSpace(dir_.string()), 0);
}

}  // namespace
}  // namespace ks
