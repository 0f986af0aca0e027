/*
 * Exercises a Win32-style file API laid over a POSIX filesystem, checking its results from outside
 * through std::filesystem, lstat and the files' contents. Tests on FilesTest work inside the
 * folder dir_, where a file is planted, an API call is made, and then both the outcome and the
 * state left on disk are compared. Failures report their reason through GetLastError, so it is
 * read straight after the call it belongs to. Two tests run one set of checks over several writing
 * functions, so that CreateFile and the private-file functions must agree.
 */
#include <gtest/gtest.h>

#include "testsupport/ScopedUmask.h"
#include "testsupport/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "platform/files/Files.h"
#include "platform/files/PrivateFile.h"
#include "platform/time/FileTime.h"

namespace ks::win {
namespace {

namespace fs = std::filesystem;

class FilesTest : public test::TempDirTest {
 protected:

};

// Each backslash maps to one slash with no collapsing: the second literal is two backslashes, x
// and one backslash, and both leading slashes and the trailing one survive.
TEST(FilesPath, BackslashesBecomeSlashes) {
  EXPECT_EQ(normalizePath("a\\b\\c.xml"), "a/b/c.xml");
  EXPECT_EQ(normalizePath("\\\\x\\"), "//x/");
  EXPECT_EQ(normalizePath("/already/fine"), "/already/fine");
}

TEST_F(FilesTest, PathFunctionsAcceptBackslashes) {
  // dir_ already uses forward slashes, so this path mixes both separators; the std::filesystem
  // checks below confirm that no file name containing a backslash was made.
  const std::string win = dir_.string() + "\\sub";
  ASSERT_TRUE(CreateDirectory(win));
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
  // Masked because other attribute bits may be set alongside the directory bit.
  EXPECT_EQ(GetFileAttributes(win) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  const HFILE h = CreateFile(win + "\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, 0);
  ASSERT_NE(h, INVALID_HFILE);
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "f.txt"));
  EXPECT_TRUE(DeleteFile(win + "\\f.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "f.txt"));
}

TEST_F(FilesTest, DispositionsCreateKeepOrEmpty) {
  struct Case {
    const char* what;
    bool exists;
    DWORD disposition;
    bool opens;
    // An empty string differs from null: the file must then exist and hold nothing.
    const char* contentAfter;  // null: no file
  };
  const Case cases[] = {
      {"open-always creates", false, OPEN_ALWAYS, true, ""},
      {"open-always keeps", true, OPEN_ALWAYS, true, "old"},
      {"create-always empties", true, CREATE_ALWAYS, true, ""},
      {"create-always creates", false, CREATE_ALWAYS, true, ""},
      {"open-existing keeps", true, OPEN_EXISTING, true, "old"},
      {"open-existing fails", false, OPEN_EXISTING, false, nullptr},
  };
  for (const Case& c : cases) {
    // Removing a missing file is no error, so each case starts from an absent name whatever the
    // previous one left.
    fs::remove(path("f"));
    if (c.exists) put("f", "old");
    const HFILE h = CreateFile(path("f"), GENERIC_READ | GENERIC_WRITE, 3, c.disposition, 0);
    EXPECT_EQ(h != INVALID_HFILE, c.opens) << c.what;
    if (h != INVALID_HFILE) {
      // Success leaves ERROR_SUCCESS even where OPEN_ALWAYS or CREATE_ALWAYS found the file
      // already there; Windows itself reports ERROR_ALREADY_EXISTS then, so code on this layer
      // cannot learn it that way.
      EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << c.what;
      CloseHandle(h);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.what;
    }
    // Also proves that a failed OPEN_EXISTING creates nothing.
    EXPECT_EQ(fs::exists(path("f")), c.contentAfter != nullptr) << c.what;
    if (c.contentAfter) {
      EXPECT_EQ(get("f"), c.contentAfter) << c.what;
    }
  }
}

TEST_F(FilesTest, OpenFailuresCarryTheErrorsCallersBranchOn) {
  put("regular", "x");
  fs::create_directory(dir_ / "adir");
  struct Case {
    std::string path;
    DWORD access;
    DWORD disposition;
    DWORD error;
  };
  // A missing last component gives ERROR_FILE_NOT_FOUND, but a missing parent, or a regular file
  // used as one, gives ERROR_PATH_NOT_FOUND, even with OPEN_ALWAYS. A folder is refused for
  // reading as well as writing. Disposition 99 is rejected as a parameter although "f" does not
  // exist either.
  const Case cases[] = {
      {path("missing"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {path("nodir/f"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {path("nodir/f"), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
      {path("regular/f"), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
      {path("adir"), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {path("adir"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {path("f"), GENERIC_READ, 99, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateFile(c.path, c.access, 3, c.disposition, 0), INVALID_HFILE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

// Every road that writes a file (the file layer's CreateFile for writing,
// a file grown in place, a file written whole) refuses alike what another
// user may have put at the name, with the same reason: nothing is written
// through it or waited on, and it is left as it was.
TEST_F(FilesTest, EveryWayOfWritingRefusesWhatThePrivateWriterRefuses) {
  // Both the live link and the hard link lead here, so a write that slips through either shows up
  // as changed content.
  put("victim", "the victim's");
  struct Plant {
    const char* what;
    std::function<void(const std::string&)> make;
    DWORD code;  // CreateFile's last error
    std::string reason;
    bool rootOnly = false;
  };
  // Shared by the live and the dangling link: the refusal must concern the link itself, whether or
  // not its target exists.
  const std::string link = "it is a link, and a file of the user's is never written through one";
  // Each entry would do harm if opened naively: a link or hard link reaches the victim, a dangling
  // link creates its target, and a fifo with no reader blocks a writer.
  const Plant plants[] = {
      {"a link", [&](const std::string& n) { fs::create_symlink(path("victim"), n); }, ERROR_PRIVATE_LINK, link},
      {"a dangling link", [&](const std::string& n) { fs::create_symlink(path("nowhere"), n); }, ERROR_PRIVATE_LINK,
       link},
      {"a fifo", [](const std::string& n) { ::mkfifo(n.c_str(), 0666); }, ERROR_PRIVATE_NOT_A_FILE,
       "it is not a regular file"},
      {"a folder", [](const std::string& n) { fs::create_directory(n); }, ERROR_ACCESS_DENIED, "it is a folder"},
      {"a hard link", [&](const std::string& n) { fs::create_hard_link(path("victim"), n); },
       ERROR_PRIVATE_OTHER_NAMES, "the file has other names (hard links)"},
      {"another user's file",
       [](const std::string& n) {
         // The temporary stream is destroyed at the end of this statement, so the content is
         // flushed and the file closed before it changes owner.
         std::ofstream(n) << "the victim's";
         ASSERT_EQ(::chown(n.c_str(), 65534, 65534), 0);
       },
       ERROR_PRIVATE_OTHER_USER, "it belongs to another user", true},
  };
  using Road = std::function<std::string(const std::string&)>;  // the reason given, or "" when it wrote
  // Each road turns its own way of failing into the same reason text, so one expected string
  // serves them all.
  const std::pair<const char*, Road> roads[] = {
      {"CreateFile emptying",
       [](const std::string& n) {
         // CREATE_ALWAYS empties what it opens, so the refusal has to come before any truncation.
         const HFILE h = CreateFile(n, GENERIC_READ | GENERIC_WRITE, 3, CREATE_ALWAYS, 0);
         // ERROR_ACCESS_DENIED is a general code, so it is mapped by hand to the folder reason;
         // for the other codes errorMessage must yield the very text the private-file functions
         // give.
         if (h == INVALID_HFILE) return GetLastError() == ERROR_ACCESS_DENIED ? std::string("it is a folder")
                                                                               : errorMessage(GetLastError());
         DWORD done = 0;
         WriteFile(h, "new", 3, &done);
         CloseHandle(h);
         return std::string();
       }},
      {"CreateFile of an existing file",
       [](const std::string& n) {
         // Here a dangling link must be reported as a link, not as a missing file.
         const HFILE h = CreateFile(n, GENERIC_WRITE, 3, OPEN_EXISTING, 0);
         if (h == INVALID_HFILE) return GetLastError() == ERROR_ACCESS_DENIED ? std::string("it is a folder")
                                                                               : errorMessage(GetLastError());
         CloseHandle(h);
         return std::string();
       }},
      {"openPrivateFile",
       [](const std::string& n) {
         std::string why;
         const int fd = openPrivateFile(n, PrivateOpen::kAppend, why);
         if (fd >= 0) ::close(fd);
         return why;
       }},
      {"writePrivateFile",
       [](const std::string& n) {
         std::string why;
         // The returned flag is not needed: the refusal is judged by the text left in why.
         writePrivateFile(n, [](std::FILE* f) { return std::fputs("new", f) >= 0; }, why);
         return why;
       }},
  };
  for (const Plant& plant : plants) {
    if (plant.rootOnly && ::geteuid() != 0) continue;  // only root can give a file away
    for (const auto& [road, write] : roads) {
      SCOPED_TRACE(std::string(plant.what) + " at the name, " + road);
      const std::string name = path("at");
      plant.make(name);
      struct stat before {};
      // lstat describes a link itself; stat would follow it and fail on the dangling one.
      ASSERT_EQ(::lstat(name.c_str(), &before), 0);
      EXPECT_EQ(write(name), plant.reason);
      // Only roads whose label begins with "CreateFile" report through the last error; the other
      // two answer through why.
      if (std::string(road).rfind("CreateFile", 0) == 0) EXPECT_EQ(GetLastError(), plant.code);
      struct stat after {};
      ASSERT_EQ(::lstat(name.c_str(), &after), 0);
      // st_mode holds the file type and the permission bits, so this catches both a link replaced
      // by a regular file and a mode narrowed before the refusal.
      EXPECT_EQ(after.st_mode, before.st_mode) << "what was at the name was changed or replaced";
      EXPECT_EQ(get("victim"), "the victim's");
      // Opening with creation through the dangling link would have made this file.
      EXPECT_FALSE(fs::exists(path("nowhere")));
      // Removes a link without touching its target, and frees the name for the next road.
      fs::remove_all(name);
      // Only "victim" may remain; a temporary file abandoned by a refused write would make the
      // count 2.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a file left beside";
    }
  }
}

// The user's own file is written, and narrowed to the user alone; a device
// the user named takes what is written where it is.
TEST_F(FilesTest, EveryWayOfWritingWritesTheUsersOwnFileForTheUserAlone) {
  // Named so that it lives until the test ends: the permission checks depend on the umask in force
  // when files are created.
  const test::ScopedUmask umask;
  const std::pair<const char*, std::function<bool(const std::string&)>> roads[] = {
      {"CreateFile", [](const std::string& n) {
         const HFILE h = CreateFile(n, GENERIC_READ | GENERIC_WRITE, 3, CREATE_ALWAYS, 0);
         DWORD done = 0;
         const bool ok = h != INVALID_HFILE && WriteFile(h, "new", 3, &done) && done == 3;
         if (h != INVALID_HFILE) CloseHandle(h);
         return ok;
       }},
      {"openPrivateFile", [](const std::string& n) {
         std::string why;
         const int fd = openPrivateFile(n, PrivateOpen::kTruncate, why);
         const bool ok = fd >= 0 && ::write(fd, "new", 3) == 3;
         if (fd >= 0) ::close(fd);
         return ok;
       }},
      {"writePrivateFile", [](const std::string& n) {
         std::string why;
         return writePrivateFile(n, [](std::FILE* f) { return std::fputs("new", f) >= 0; }, why);
       }},
  };
  for (const auto& [road, write] : roads) {
    SCOPED_TRACE(road);
    // Longer than "new", so a write that did not empty the file first would leave "newolder
    // output".
    put("own", "an older output");
    ::chmod(path("own").c_str(), 0644);
    ASSERT_TRUE(write(path("own")));
    EXPECT_EQ(get("own"), "new");
    // Opening an existing file does not change its mode, so getting from 0644 to 0600 takes an
    // explicit step in each road.
    EXPECT_EQ(fs::status(path("own")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(path("own"));
    ASSERT_TRUE(write(path("fresh")));
    EXPECT_EQ(fs::status(path("fresh")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(path("fresh"));
    // The null device made afresh in the test's folder, where root may.
    if (::mknod(path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) continue;
    // The device must be written in place: a road that swaps in a finished file would leave a
    // regular file under this name.
    ASSERT_TRUE(write(path("null")));
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(path("null"))));
    fs::remove(path("null"));
  }
}

TEST_F(FilesTest, ReadOnlyHandleRefusesWrites) {
  put("f", "abc");
  const HFILE h = CreateFile(path("f"), GENERIC_READ, 3, OPEN_EXISTING, 0);
  ASSERT_NE(h, INVALID_HFILE);
  // Starts at a non-zero value so that the check below proves a failed write resets the count.
  DWORD n = 99;
  EXPECT_FALSE(WriteFile(h, "x", 1, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
  EXPECT_EQ(get("f"), "abc");
}

// GetFileSize returns the low 32 bits, and INVALID_FILE_SIZE is all ones there too, so only the
// last error tells a real size from a failure.
TEST_F(FilesTest, SizeHalvesOfAllOnesLowHalfIsNotAnError) {
  const HFILE h = CreateFile(path("sparse"), GENERIC_READ | GENERIC_WRITE, 3, CREATE_ALWAYS, 0);
  ASSERT_NE(h, INVALID_HFILE);
  // The halves are high 0 with low all ones, high 1 with low all ones, then high 1 with low 5. The
  // last is smaller than the one before, so SetEndOfFile must also shrink.
  for (std::int64_t size : {0xFFFFFFFFll, 0x1FFFFFFFFll, 0x100000005ll}) {
    ASSERT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    DWORD high = 0;
    const DWORD low = GetFileSize(h, &high);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ((static_cast<std::int64_t>(high) << 32) | low, size);
    std::int64_t ex = 0;
    EXPECT_TRUE(GetFileSizeEx(h, &ex));
    EXPECT_EQ(ex, size);
  }
  CloseHandle(h);
  DWORD high = 0;
  // Same return value as for the first size above, now a true failure because the handle is
  // closed.
  EXPECT_EQ(GetFileSize(h, &high), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, PositionedOperationsLeaveTheFilePointerAndReportEof) {
  const HFILE h = CreateFile(path("f"), GENERIC_READ | GENERIC_WRITE, 3, CREATE_ALWAYS,
                             FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HFILE);
  OVERLAPPED ov;
  // Writing at 4 in an empty file leaves a gap at bytes 0 to 3, which the plain write below fills.
  ov.Offset = 4;
  EXPECT_TRUE(WriteFile(h, "tail", 4, nullptr, &ov));
  EXPECT_EQ(ov.Internal, 0u);
  EXPECT_EQ(ov.InternalHigh, 4u);
  std::int64_t pos = -1;
  // A move of zero from the current place only reads the pointer; it is still 0, so the positioned
  // write did not advance it.
  ASSERT_TRUE(SetFilePointerEx(h, 0, &pos, FILE_CURRENT));
  EXPECT_EQ(pos, 0);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "head", 4, &n));
  EXPECT_EQ(get("f"), "headtail");

  char buf[8] = {};
  OVERLAPPED at8;
  at8.Offset = 8;
  // Offset 8 is exactly the file's length, and a positioned read there fails with
  // ERROR_HANDLE_EOF, unlike the plain read at the end of this test.
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &at8));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  DWORD transferred = 99;
  // The outcome stays with the OVERLAPPED: asking again repeats the error and sets the count to 0.
  EXPECT_FALSE(GetOverlappedResult(h, &at8, &transferred, 0));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  EXPECT_EQ(transferred, 0u);

  // A plain read at the end succeeds with nothing read.
  ASSERT_TRUE(SetFilePointerEx(h, 0, nullptr, FILE_END));
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n));
  EXPECT_EQ(n, 0u);
  CloseHandle(h);
}

TEST_F(FilesTest, LastWriteTimeRoundTripsIncludingBefore1970) {
  put("f", "x");
  const HFILE h = CreateFile(path("f"), FILE_WRITE_ATTRIBUTES, 3, OPEN_EXISTING, 0);
  ASSERT_NE(h, INVALID_HFILE);
  // Units are 100 ns. The second value is 1.0000001 s before 1970, which as a timespec is -2 s
  // plus 999999900 ns, so the conversion must round seconds down, not toward zero.
  const std::uint64_t times[] = {kUnixEpochAsFileTime + 12345678901234567ull,
                                 kUnixEpochAsFileTime - 10000001ull, kUnixEpochAsFileTime};
  for (std::uint64_t t : times) {
    ASSERT_TRUE(SetFileTime(h, t));
    std::uint64_t got = 0;
    ASSERT_TRUE(GetFileTime(h, &got));
    EXPECT_EQ(got, t);
  }
  CloseHandle(h);
}

// Scripts make the folders of the user's logs: the user's alone.
TEST_F(FilesTest, DirectoryCreationErrors) {
  // Keeps the umask under control for the exact mode check on the new folder.
  const test::ScopedUmask umask;
  EXPECT_TRUE(CreateDirectory(path("d")));
  EXPECT_EQ(fs::status(path("d")).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(CreateDirectory(path("d")));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectory(path("none/d")));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributes(path("none")), INVALID_FILE_ATTRIBUTES);
  // The missing name is the last component here, hence not ERROR_PATH_NOT_FOUND as in the creation
  // above.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, CurrentDirectoryReportsTheSizeItNeeds) {
  // The working directory belongs to the whole process, so it is saved here and put back below for
  // the tests that follow.
  const fs::path before = fs::current_path();
  ASSERT_TRUE(SetCurrentDirectory(dir_.string()));
  // Read back rather than taken from dir_, because the system reports the path with symbolic links
  // resolved.
  const std::string want = fs::current_path().string();
  std::string buf(4, '\0');
  // Too small a buffer returns the size needed including the terminator; success returns the
  // length without it.
  EXPECT_EQ(GetCurrentDirectory(4, buf.data()), want.size() + 1);
  buf.assign(want.size() + 1, '\0');
  EXPECT_EQ(GetCurrentDirectory(static_cast<DWORD>(buf.size()), buf.data()), want.size());
  // Compared through c_str because buf itself is one character longer, holding the terminator.
  EXPECT_EQ(buf.c_str(), want);
  fs::current_path(before);
  EXPECT_FALSE(SetCurrentDirectory(path("missing")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, DiskFreeSpaceOfABadPathFails) {
  DWORD spc = 0, bps = 0;
  std::uint64_t freeClusters = 0, total = 0;
  EXPECT_FALSE(GetDiskFreeSpace(path("no/such/volume"), &spc, &bps, &freeClusters, &total));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(GetDiskFreeSpace(dir_.string(), &spc, &bps, &freeClusters, &total));
  // These started at zero, so a positive value shows the call filled them in.
  EXPECT_GT(bps, 0u);
  EXPECT_GT(total, 0u);
  EXPECT_LE(freeClusters, total);
}

}  // namespace
}  // namespace ks::win
