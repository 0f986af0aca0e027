// The codec host as processes load it: copies of libquillet.so in folders
// of the test's own, loaded with dlopen as COM would, record the codec
// libraries beside them (or the system's) with full paths, once per load;
// the run-time decoder loader then loads its libavcodec from there; the
// control's one method answers S_OK; its log is the user's alone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <string>

#include "hosts/quillet/CQuillet.h"
#include "mediafoundation/runtime/CodecLocation.h"
#include "mediafoundation/runtime/Mf_AuxFFmpegLoader.h"
#include "platform/com/InprocServer.h"
#include "platform/com/Registration.h"
#include "platform/registry/Registry.h"
#include "testsupport/ScopedUmask.h"
#include "testsupport/TempRegistry.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using namespace com;

const std::string kQuilletBuilt = KS_HOST_LIBRARY_DIR "/libquillet.so";

std::string recorded(const char* value) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyEx(win::hkeyCurrentUser(), kCodecLocationKey, win::KEY_READ, &key) != win::ERROR_SUCCESS)
    return "";
  std::string text;
  win::RegQueryString(key, value, &text);
  win::RegCloseKey(key);
  return text;
}

// Whether a library loaded from exactly `path` is in the process.
bool loadedFrom(const std::string& path) {
  struct Search {
    std::string path;
    bool found = false;
  } search{path};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && s->path == info->dlpi_name) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}

// The system's library of that soname, as the dynamic loader finds it.
std::string systemLibrary(const char* soname) {
  // Kept loaded: a codec library's start-up is not undone by unloading.
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) handle = ::dlopen(soname, RTLD_LAZY | RTLD_NODELETE);
  link_map* map = nullptr;
  std::string path;
  if (handle && ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) path = map->l_name;
  if (handle) ::dlclose(handle);
  return path;
}

class CodecHost : public test::TempRegistryTest {
 protected:
  void SetUp() override {
    TempRegistryTest::SetUp();
    // A data folder that does not exist yet: the libraries make their own.
    ::setenv("APPDATA", path("data").c_str(), 1);
  }
  // A folder holding a copy of the codec host and, with `withCodecs`,
  // copies of the two codec libraries.
  std::string installIn(const std::string& name, bool withCodecs) {
    const std::string folder = path(name) + "/";
    fs::create_directories(folder);
    fs::copy_file(kQuilletBuilt, folder + "libquillet.so");
    if (withCodecs) {
      for (const char* soname : {"libavcodec.so.59", "libavutil.so.57"})
        fs::copy_file(fs::canonical(systemLibrary(soname)), folder + soname);
    }
    return folder;
  }
  void* load(const std::string& folder) {
    void* handle = ::dlopen((folder + "libquillet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_TRUE(handle) << ::dlerror();
    return handle;
  }
};

TEST_F(CodecHost, LoadingRecordsTheCodecLibrariesBesideItElseTheSystems) {
  const std::string beside = installIn("beside", true);
  void* first = load(beside);
  EXPECT_EQ(recorded(kCodecLocationCodecValue), beside + "libavcodec.so.59");
  EXPECT_EQ(recorded(kCodecLocationUtilityValue), beside + "libavutil.so.57");
  const std::string log = fs::exists(path("data/Vantorel/Quillet.log")) ? get("data/Vantorel/Quillet.log") : "";
  EXPECT_NE(log.find("Logger configured"), std::string::npos) << log;
  EXPECT_NE(log.find("Registered."), std::string::npos) << log;

  const std::string alone = installIn("alone", false);
  void* second = load(alone);
  for (const char* value : {kCodecLocationCodecValue, kCodecLocationUtilityValue}) {
    const std::string path = recorded(value);
    EXPECT_EQ(path.front(), '/') << path;
    EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(path.rfind(alone, 0), std::string::npos) << "nothing is beside it: " << path;
  }
  EXPECT_EQ(recorded(kCodecLocationCodecValue), systemLibrary("libavcodec.so.59"));
  ::dlclose(second);
  ::dlclose(first);
}

// The log holds what the user's pages did: it and the folders made for it
// are the user's alone.
TEST_F(CodecHost, TheLogAndTheFoldersMadeForItAreTheUsersAlone) {
  const test::ScopedUmask umask;
  void* handle = load(installIn("codecs", false));
  for (const auto& [name, mode] : {std::pair{"data", fs::perms::owner_all}, {"data/Vantorel", fs::perms::owner_all},
                                   {"data/Vantorel/Quillet.log", fs::perms::owner_read | fs::perms::owner_write}})
    EXPECT_EQ(fs::symlink_status(path(name)).permissions(), mode) << name;
  ::dlclose(handle);
}

TEST_F(CodecHost, ALoadByARelativePathRecordsFullPaths) {
  const std::string folder = installIn("relative", true);
  const fs::path before = fs::current_path();
  fs::current_path(path("relative"));
  void* handle = ::dlopen("./libquillet.so", RTLD_NOW | RTLD_LOCAL);
  fs::current_path(before);
  ASSERT_TRUE(handle) << ::dlerror();
  EXPECT_EQ(recorded(kCodecLocationCodecValue), folder + "libavcodec.so.59");
  EXPECT_EQ(recorded(kCodecLocationUtilityValue), folder + "libavutil.so.57");
  ::dlclose(handle);
}

TEST_F(CodecHost, ASecondLoadWhileLoadedWritesNothingAndALoadAfterUnloadingWritesAgain) {
  const std::string folder = installIn("codecs", true);
  void* first = load(folder);
  ASSERT_EQ(recorded(kCodecLocationCodecValue), folder + "libavcodec.so.59");
  win::RegDeleteTree(win::hkeyCurrentUser(), "Software\\Vantorel\\Codec");
  void* second = load(folder);
  EXPECT_EQ(recorded(kCodecLocationCodecValue), "") << "a load while loaded runs no hook";
  ::dlclose(second);
  ::dlclose(first);
  ASSERT_FALSE(loadedFrom(folder + "libquillet.so")) << "still loaded; the reload below proves nothing";
  void* again = load(folder);
  EXPECT_EQ(recorded(kCodecLocationCodecValue), folder + "libavcodec.so.59");
  ::dlclose(again);
}

TEST_F(CodecHost, ARegistryThatCannotBeWrittenLeavesTheLoadSilent) {
  const std::string folder = installIn("codecs", false);
  put("not-a-folder", "");
  ::setenv("ZUR_REGISTRY_DIR", path("not-a-folder").c_str(), 1);
  void* handle = load(folder);
  ASSERT_TRUE(handle);
  const std::string log = get("data/Vantorel/Quillet.log");
  EXPECT_NE(log.find("Logger configured"), std::string::npos) << log;
  EXPECT_EQ(log.find("Registered."), std::string::npos) << log;
  ::dlclose(handle);
}

TEST_F(CodecHost, TheRuntimeDecoderLoaderLoadsTheRecordedLibraries) {
  const std::string folder = installIn("codecs", true);
  void* handle = load(folder);
  {
    Mf_AuxFFmpegLoader loader;
    EXPECT_FALSE(loader.failed());
    EXPECT_TRUE(loadedFrom(folder + "libavcodec.so.59"));
    EXPECT_TRUE(loadedFrom(folder + "libavutil.so.57"));
  }
  ::dlclose(handle);
}

TEST_F(CodecHost, TheControlsOneMethodDoesNothingButAnswerSOk) {
  const std::string folder = installIn("codecs", false);
  ASSERT_EQ(registerInprocLibrary(folder + "libquillet.so", false), S_OK);
  ComPtr<IQuillet> control;
  ASSERT_EQ(CoCreateInstance(kQuilletClsid, nullptr, CLSCTX_INPROC_SERVER, IQuillet::kIid, control.putVoid()), S_OK);
  EXPECT_EQ(control->DoCommand(Bstr::fromUtf8("anything").get()), S_OK);
  EXPECT_EQ(control->DoCommand(nullptr), S_OK);
  Variant arg = Variant::fromUtf8("En");
  EXPECT_EQ(dispatchCallByName(control.get(), u"docommand", std::span<VARIANT>(static_cast<VARIANT*>(&arg), 1), nullptr), S_OK);
}

}  // namespace
}  // namespace ks
