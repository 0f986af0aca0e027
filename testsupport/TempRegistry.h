// A fresh registry for one test: ZUR_REGISTRY_DIR points into the test's
// temporary folder while it runs and is put back afterwards.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include "testsupport/TempDir.h"

namespace ks::test {

class TempRegistryTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (const char* old = ::getenv("ZUR_REGISTRY_DIR")) old_ = old;
    ::setenv("ZUR_REGISTRY_DIR", path("registry").c_str(), 1);
  }
  void TearDown() override {
    if (old_) ::setenv("ZUR_REGISTRY_DIR", old_->c_str(), 1);
    else ::unsetenv("ZUR_REGISTRY_DIR");
    TempDirTest::TearDown();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace ks::test
