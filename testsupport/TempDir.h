// Temporary folders for tests: a fresh folder removed with its contents at
// the end, a scope in which the registry layer keeps its hives in a folder of
// the test's own, and the fixture that combines them. Used on the test's
// thread; the registry folder is process-wide while the scope lasts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace ks::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "ks-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << tmpl;
      return;
    }
    dir_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string get(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_;
};

// While it lives, ZUR_REGISTRY_DIR names `dir` (created by the first write
// to a hive); the earlier value comes back at its end.
class ScopedRegistryDir {
 public:
  explicit ScopedRegistryDir(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("ZUR_REGISTRY_DIR")) old_ = old;
    ::setenv("ZUR_REGISTRY_DIR", dir.c_str(), 1);
  }
  ~ScopedRegistryDir() {
    if (old_)
      ::setenv("ZUR_REGISTRY_DIR", old_->c_str(), 1);
    else
      ::unsetenv("ZUR_REGISTRY_DIR");
  }
  ScopedRegistryDir(const ScopedRegistryDir&) = delete;
  ScopedRegistryDir& operator=(const ScopedRegistryDir&) = delete;

 private:
  std::optional<std::string> old_;
};

// A fresh folder for each test (`dir_`); a test that touches the registry
// calls useRegistry() first and gets its hives' folder inside it.
class TempDirTest : public ::testing::Test {
 protected:
  TempDirTest() : temp_("ks-test"), dir_(temp_.dir()) {}

  std::string path(const std::string& name) const { return temp_.path(name); }
  void put(const std::string& name, const std::string& content) const { temp_.put(name, content); }
  std::string get(const std::string& name) const { return temp_.get(name); }
  std::filesystem::path useRegistry() {
    const std::filesystem::path hives = dir_ / "registry";
    registry_.emplace(hives);
    return hives;
  }

  TempDir temp_;
  std::filesystem::path dir_;

 private:
  std::optional<ScopedRegistryDir> registry_;
};

}  // namespace ks::test
