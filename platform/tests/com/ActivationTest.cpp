// Registration in the registry and in-process activation: a library
// registers itself, is found by ProgID and through an alias, is loaded by
// path, makes objects, and is let go once it says it can be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "platform/com/DispatchTable.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/InprocServer.h"
#include "platform/com/Registration.h"
#include "platform/com/activation/Activation.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "testsupport/TempDir.h"

namespace ks::com {
namespace {

// The CLSID under which the test library registers its class. The first test spells the same GUID
// out by hand in a registry path, so the two must change together.
constexpr CLSID kAdder = guid("8e2b7c41-0f6a-4d3e-b951-6a7d2c0e4f18");
// Nothing registers a server under this CLSID; it can be activated only once CoTreatAsClass has
// pointed it at kAdder.
constexpr CLSID kAlias = guid("8c05e7f1-3d92-4a6b-9e14-d2b7086f5a3c");

class Activation : public test::TempDirTest {
 protected:
  void SetUp() override { useRegistry(); }
  std::string library() const { return KS_COM_TEST_LIBRARY; }
};

TEST_F(Activation, ALibraryRegistersItselfAndIsFoundByProgIdAndByAlias) {
  // The flag gives the direction: false registers the library, and true, further down, takes the
  // registration away again.
  ASSERT_EQ(registerInprocLibrary(library(), false), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID("comtest.adder.1", &clsid), S_OK) << "names fold case";
  EXPECT_EQ(clsid, kAdder);
  std::string progId;
  EXPECT_EQ(ProgIDFromCLSID(kAdder, &progId), S_OK);
  EXPECT_EQ(progId, "ComTest.Adder.1");
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegOpenKeyEx(win::hkeyClassesRoot(), "clsid\\{8e2b7c41-0f6a-4d3e-b951-6a7d2c0e4f18}\\inprocserver32",
                              win::KEY_READ, &key),
            0);
  std::string path, model;
  EXPECT_EQ(win::RegQueryString(key, "", &path), 0);
  EXPECT_EQ(win::RegQueryString(key, "threadingmodel", &model), 0);
  // Closed before the next ASSERT, which would leave the test early on failure and skip the close.
  win::RegCloseKey(key);
  EXPECT_EQ(path, library());
  EXPECT_EQ(model, "Apartment");

  ASSERT_EQ(CoTreatAsClass(kAlias, kAdder), S_OK);
  for (const CLSID& c : {kAdder, kAlias}) {
    // Declared inside the loop, so each object is released at the end of its pass, before the
    // library is unregistered below.
    ComPtr<IDispatch> adder;
    ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid, adder.putVoid()), S_OK);
    // 2 + 40 gives the 42 expected below. A sum is the same either way round, so this does not
    // check the order in which the arguments arrive.
    Variant args[] = {Variant(LONG{2}), Variant(LONG{40})};
    std::vector<VARIANT> raw(std::begin(args), std::end(args));
    Variant sum;
    ASSERT_EQ(dispatchCallByName(adder.get(), u"ADD", raw, &sum), S_OK);
    EXPECT_EQ(sum.lVal, 42);
  }

  // Nothing here has asked for the library to be unloaded, so the failures that follow must come
  // from the registration being gone.
  ASSERT_EQ(registerInprocLibrary(library(), true), S_OK);
  EXPECT_EQ(CLSIDFromProgID("ComTest.Adder.1", &clsid), REGDB_E_CLASSNOTREG);
  ComPtr<IDispatch> none;
  EXPECT_EQ(CoCreateInstance(kAdder, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid, none.putVoid()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, ALibraryStaysLoadedWhileItsObjectsLive) {
  ASSERT_EQ(registerInprocLibrary(library(), false), S_OK);
  // Sweeps out what earlier tests in the process left loaded. Were the library still in from one
  // of them, creating the object would not raise the count by one.
  CoFreeUnusedLibraries();
  const std::size_t before = loadedInprocLibraryCount();
  ComPtr<IDispatch> adder;
  ASSERT_EQ(CoCreateInstance(kAdder, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid, adder.putVoid()), S_OK);
  EXPECT_EQ(loadedInprocLibraryCount(), before + 1);
  CoFreeUnusedLibraries();
  EXPECT_EQ(loadedInprocLibraryCount(), before + 1) << "an object of it is alive";
  adder.reset();
  // Releasing the object only makes the library free to go; this second sweep is what the test
  // relies on to bring the count back.
  CoFreeUnusedLibraries();
  EXPECT_EQ(loadedInprocLibraryCount(), before);
}

TEST_F(Activation, AMissingLibrarySaysWhy) {
  ClassRegistration r;
  r.clsid = kAdder;
  r.kind = ServerKind::InprocServer32;
  // The class is registered but its file is never created, so the lookup succeeds and the load
  // fails: the error is CO_E_DLLNOTFOUND, not REGDB_E_CLASSNOTREG.
  r.server = path("missing.so");
  ASSERT_EQ(registerServerClass(r), S_OK);
  ComPtr<IDispatch> none;
  EXPECT_EQ(CoCreateInstance(kAdder, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid, none.putVoid()),
            CO_E_DLLNOTFOUND);
  ErrorInfo info;
  ASSERT_EQ(GetErrorInfo(&info), S_OK);
  EXPECT_NE(info.description.find(u"missing.so"), std::u16string::npos);
}

TEST_F(Activation, ALocalServerThatDoesNotPublishGivesAClearError) {
  const std::string run = path("run");
  ::mkdir(run.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "500", 1);
  struct Case {
    const char* server;
    const char16_t* says;
  };
  // A server that runs on without publishing, one that exits at once and one that cannot be
  // started. All three give the same HRESULT, so only the description tells them apart; the 500 ms
  // in the first text is the timeout set above.
  const Case cases[] = {
      {"/bin/sh -c \"sleep 3\"", u"did not publish its class object within 500 ms"},
      {"/bin/false", u"ended"},
      {"/no/such/server", u"cannot start /no/such/server: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    ClassRegistration r;
    r.clsid = kAdder;
    r.kind = ServerKind::LocalServer32;
    r.server = c.server;
    // Each pass registers the same CLSID again, and its server has to replace the one from the
    // pass before.
    ASSERT_EQ(registerServerClass(r), S_OK);
    ComPtr<IDispatch> none;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hresultName(CoCreateInstance(kAdder, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::kIid, none.putVoid())),
              "CO_E_SERVER_EXEC_FAILURE");
    // Two seconds leaves slack over the 500 ms limit yet is shorter than the first server's 3 s
    // sleep, so waiting for that server to exit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ErrorInfo info;
    ASSERT_EQ(GetErrorInfo(&info), S_OK);
    EXPECT_NE(info.description.find(c.says), std::u16string::npos) << win::utf16ToUtf8(info.description);
  }
  ::unsetenv("ZUR_COM_ACTIVATION_TIMEOUT_MS");
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(Activation, TheAppIdKeysComeAndGoButTheAppIdKeyStays) {
  const AppIdRegistration r{guid("2F8E0B64-C3A9-41D7-86E5-0B4D7A1C93E2"), "Tavrel", "Tavrel.exe"};
  ASSERT_EQ(registerAppId(r), S_OK);
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegOpenKeyEx(win::hkeyClassesRoot(), "AppID\\Tavrel.exe", win::KEY_READ, &key), 0);
  std::string id;
  EXPECT_EQ(win::RegQueryString(key, "AppID", &id), 0);
  win::RegCloseKey(key);
  // An exact comparison: the stored text has braces and capital hex digits.
  EXPECT_EQ(id, "{2F8E0B64-C3A9-41D7-86E5-0B4D7A1C93E2}");
  ASSERT_EQ(unregisterAppId(r), S_OK);
  EXPECT_NE(win::RegOpenKeyEx(win::hkeyClassesRoot(), "AppID\\Tavrel.exe", win::KEY_READ, &key), 0);
  // Unregistering must remove only the application's own subkey, since the AppID key is the common
  // parent of every application's entry.
  EXPECT_EQ(win::RegOpenKeyEx(win::hkeyClassesRoot(), "AppID", win::KEY_READ, &key), 0);
  win::RegCloseKey(key);
}

}  // namespace
}  // namespace ks::com
