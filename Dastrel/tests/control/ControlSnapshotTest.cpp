// Pictures of the control's window when no screen shows it: by default in
// the user's private runtime folder, readable by the user alone; a link
// another user planted at the file's name is refused and said, never
// written through nor replaced, and one beside it is never touched; a name
// given by the setting is written the same way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Dastrel/control/CTavrel.h"
#include "platform/gfx/display/Display.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

using namespace com;
namespace fs = std::filesystem;

class ControlSnapshot : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (win::IsDisplayOnScreen()) GTEST_SKIP() << "a screen shows the control's window: no snapshot is written";
    ::mkdir(path("run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", path("run").c_str(), 1);
    // Longer than a snapshot takes on a loaded machine: a timer due again as
    // soon as its message is handled would keep the pump from returning.
    ::setenv("ZUR_CONTROL_SNAPSHOT_MS", "1000", 1);
    ::unsetenv("ZUR_CONTROL_SNAPSHOT");
    put("victim", "another user's file");
  }
  void TearDown() override {
    ::unsetenv("ZUR_CONTROL_SNAPSHOT_MS");
    ::unsetenv("ZUR_CONTROL_SNAPSHOT");
    ::unsetenv("XDG_RUNTIME_DIR");
    TempDirTest::TearDown();
  }

  // A control while a link is at the snapshot's name, then one after it is
  // gone, until the snapshot is a file of its own; a link at the name the
  // old writer used beside it stays throughout.
  void expectSnapshotAt(const std::string& file) {
    ASSERT_EQ(::symlink(path("victim").c_str(), file.c_str()), 0);
    ASSERT_EQ(::symlink(path("victim").c_str(), (file + ".part").c_str()), 0);
    CoInitialize(nullptr);
    {
      test::LogCapture log;
      test::TestApartment apartment;
      ModuleLock module;
      ComPtr<IDispatch> control = makeObject<IDispatch, CTavrel>(module);
      const std::string refused = "cannot write the snapshot " + file +
                                  ": it is a link, and a file of the user's is never written through one";
      EXPECT_TRUE(test::pumpUntil([&] { return log.contains(test::kWarn, refused); }, 20000)) << "not said";
      EXPECT_TRUE(fs::is_symlink(file)) << "the link was replaced";
    }
    ::unlink(file.c_str());
    {
      test::TestApartment apartment;
      ModuleLock module;
      ComPtr<IDispatch> control = makeObject<IDispatch, CTavrel>(module);
      EXPECT_TRUE(test::pumpUntil([&] { return fs::is_regular_file(fs::symlink_status(file)); }, 20000))
          << "no snapshot at " << file;
    }
    CoUninitialize();
    EXPECT_TRUE(get("victim") == "another user's file") << "written through a link";
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file, std::ios::binary);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "\x89PNG");
  }
  // What the folder holds besides the planted link beside the snapshot.
  std::vector<std::string> namesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ControlSnapshot, GoesToThePrivateRuntimeFolderForTheUserAlone) {
  expectSnapshotAt(path("run/tavrel.png"));
  EXPECT_EQ(namesIn(path("run")), (std::vector<std::string>{"tavrel.png", "tavrel.png.part"}))
      << "nothing half-written is left";
}

TEST_F(ControlSnapshot, ANameFromTheSettingIsWrittenTheSameWay) {
  ::setenv("ZUR_CONTROL_SNAPSHOT", path("shots/control.png").c_str(), 1);
  fs::create_directories(path("shots"));
  expectSnapshotAt(path("shots/control.png"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("run/tavrel.png"))));
}

}  // namespace
}  // namespace ks
