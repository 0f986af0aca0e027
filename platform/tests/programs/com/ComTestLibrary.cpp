// An in-process server library for the activation tests: one class whose
// object adds numbers, with the four standard exports. It links no platform
// code of its own; the program that loads it provides it.
#include "platform/com/ClassFactory.h"
#include "platform/com/DispatchTable.h"
#include "platform/com/InprocServer.h"
#include "platform/com/Registration.h"

using namespace ks::com;

namespace {

constexpr CLSID kClsid = guid("8e2b7c41-0f6a-4d3e-b951-6a7d2c0e4f18");

class IAdder : public IDispatch {
 public:
  static constexpr IID kIid = guid("c1d4e2f7-5a60-4b8e-9c2d-e0f1a3b5c7d9");
  using Parent = IDispatch;
  virtual HRESULT Add(LONG a, LONG b, VARIANT* out) = 0;
};

inline constexpr DispMethod kAdderMethods[] = {dispMethod<&IAdder::Add>(1, u"Add", Retval{})};
inline constexpr DispatchTable kAdderTable{kAdderMethods};

// Built on first use and shared by the factory that DllGetClassObject makes and every Adder, so
// DllCanUnloadNow has one count to read.
ModuleLock& module() {
  static ModuleLock m;
  return m;
}

class Adder final : public ComObject<DispatchImpl<IAdder, kAdderTable>> {
 public:
  HRESULT Add(LONG a, LONG b, VARIANT* out) override {
    out->vt = VT_I4;
    out->lVal = a + b;
    return S_OK;
  }

 private:
  // Lasts exactly as long as its Adder, which ties the object's lifetime to the lock that decides
  // whether the library may be unloaded.
  ModuleLock::Hold hold_{module()};
};

ClassRegistration registration() {
  ClassRegistration r;
  r.clsid = kClsid;
  r.description = "Adder Object";
  r.progId = "ComTest.Adder.1";
  r.kind = ServerKind::InprocServer32;
  // The address of a function inside this library makes the path that of the library, not of the
  // program that loaded it.
  r.server = modulePathOf(reinterpret_cast<const void*>(&registration));
  return r;
}

}  // namespace

// Clears *out before the class check, so an unknown class leaves null behind. The result for an
// unsupported interface is whatever the factory's QueryInterface returns.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return makeObject<IClassFactory, ClassFactoryOf<Adder>>(module())->QueryInterface(iid, out);
}

extern "C" HRESULT DllCanUnloadNow() { return module().count() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() { return registerServerClass(registration()); }

extern "C" HRESULT DllUnregisterServer() { return unregisterServerClass(registration()); }
