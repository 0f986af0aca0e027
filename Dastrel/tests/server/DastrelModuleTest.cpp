// The server's run in this process: a start-up script that fails is the
// run's failure, with a reason the program can tell its user, not a quiet
// success after the class object was published.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "Dastrel/server/CDastrelModule.h"
#include "platform/com/ErrorInfo.h"
#include "platform/text/Utf.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

class DastrelModule : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    useRegistry();
    ::mkdir(path("run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", path("run").c_str(), 1);
    ::setenv("APPDATA", path("data").c_str(), 1);
    std::filesystem::create_directories(path("data/Vantorel"));
    ::setenv("ZUR_IDLE_SHUTDOWN_MS", "500", 1);
  }
  void TearDown() override {
    ::unsetenv("ZUR_IDLE_SHUTDOWN_MS");
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_RUNTIME_DIR");
    TempDirTest::TearDown();
  }
};

TEST_F(DastrelModule, AStartUpScriptThatFailsFailsTheRun) {
  CDastrelModule module;
  ASSERT_FALSE(module.initFailed());
  const com::HRESULT hr = module.run(u"ActiveXCtrl qcfmain -p qcf-vnnvr.xml -m no.such.macro");
  EXPECT_EQ(com::hresultName(hr), "E_FAIL");
  com::ErrorInfo info;
  ASSERT_EQ(com::GetErrorInfo(&info), com::S_OK);
  EXPECT_NE(win::utf16ToUtf8(info.description).find("the start-up script failed"), std::string::npos)
      << win::utf16ToUtf8(info.description);
}

TEST_F(DastrelModule, TheStartUpScriptServesUntilTheIdleTimeEndsIt) {
  CDastrelModule module;
  ASSERT_FALSE(module.initFailed());
  EXPECT_EQ(com::hresultName(module.run()), "S_OK");
}

}  // namespace
}  // namespace ks
