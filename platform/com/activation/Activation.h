// Activation: class objects that a server publishes for its clients
// (CoRegisterClassObject; with CLSCTX_LOCAL_SERVER they are served over the
// class's socket on the calling thread's message loop), and finding a class
// object: published in this process, in the in-process table, or through
// the registry (TreatAs, then an InprocServer32 library loaded by path, or
// a LocalServer32 program reached over its socket and started with
// "-Embedding" when none listens). Any thread; a local server's class
// object belongs to the thread that asked for it.
#pragma once

#include "platform/com/ClassFactory.h"

namespace ks::com {

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Publishes `classObject` (an IClassFactory). With CLSCTX_LOCAL_SERVER the
// calling thread listens on the class's socket and serves every call of its
// clients from its message loop; CO_E_OBJISREG when another server already
// listens there, E_ACCESSDENIED when the socket folder is not the user's.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie);
// Stops publishing, on the thread that published; clients already connected
// keep being served.
HRESULT CoRevokeClassObject(DWORD cookie);

// REGDB_E_CLASSNOTREG when no way to the class is known. A local server
// that does not publish its class object in time gives
// CO_E_SERVER_EXEC_FAILURE, with the reason as the thread's error
// information.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** out);

}  // namespace ks::com
