// The verbs of the remoting, one type each: what its request and reply
// carry on the wire (`kRequest`, `kReply`), how a caller's arguments become
// the request and the reply becomes its results (`ask`, `answer`, run by
// `Connection::call<V>`), and how the other side serves it on the object
// the request names (`serve`, found through the verb table). Adding a verb
// is one type here, its row in `VerbTable.cpp` and its value of `Verb`.
// `ask` and `answer` take the caller's arguments alike; `answer` gives the
// call's result. Run on the connection's thread.
#pragma once

#include <array>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/com/Ledger.h"
#include "platform/com/remoting/Marshal.h"
#include "platform/com/remoting/ObjectTable.h"
#include "platform/com/remoting/ServerBounds.h"
#include "platform/com/remoting/Wire.h"
#include "platform/msg/Msg.h"

namespace ks::com::remoting {

// One request being served: what it asks, the reply being made, the object
// it names (none for verbs of the class object), the server's locks its
// client holds and the limits of its connection, and what it brought, held
// until the reply has been sent (released earlier, a reference the reply
// hands back could be gone at the peer).
struct Served {
  Marshal& marshal;
  const WireMessage& request;
  WireMessage& reply;
  ObjectTable::Export target;
  IClassFactory* classObject;
  const CLSID& clsid;
  int& serverLocks;
  std::vector<Charge>& lockCharges;  // one a server lock, in the client's account
  const ConnectionLimits& limits;
  std::vector<Variant> values, targets;
  ComPtr<IDispatch> lent;
};

namespace verbs {

struct VerbBase {
  static constexpr std::array<Field, 0> kRequest{};
  static constexpr std::array<Field, 0> kReply{};
  // Served by the class object: the request names no object.
  static constexpr bool kClassObject = false;
};

struct CreateInstance : VerbBase {
  static constexpr Verb kVerb = Verb::CreateInstance;
  static constexpr const char* kName = "CreateInstance";
  static constexpr std::array kRequest{Field::Clsid, Field::Iid};
  static constexpr std::array kReply{Field::Object};
  static constexpr bool kClassObject = true;
  static HRESULT ask(Marshal&, WireMessage& req, const CLSID& clsid, REFIID iid, void** out);
  static HRESULT answer(Marshal& marshal, WireMessage& rep, const CLSID& clsid, REFIID iid, void** out);
  static HRESULT serve(Served& s);
};

struct LockServer : VerbBase {
  static constexpr Verb kVerb = Verb::LockServer;
  static constexpr const char* kName = "LockServer";
  static constexpr std::array kRequest{Field::Lock};
  static constexpr bool kClassObject = true;
  static HRESULT ask(Marshal&, WireMessage& req, bool lock);
  static HRESULT answer(Marshal&, WireMessage& rep, bool lock);
  static HRESULT serve(Served& s);
};

// A question about an interface of the object, answered by its HRESULT.
struct InterfaceQuestion : VerbBase {
  static constexpr std::array kRequest{Field::Iid};
  static HRESULT ask(Marshal&, WireMessage& req, REFIID iid);
  static HRESULT answer(Marshal&, WireMessage& rep, REFIID iid);
};

struct QueryInterface : InterfaceQuestion {
  static constexpr Verb kVerb = Verb::QueryInterface;
  static constexpr const char* kName = "QueryInterface";
  static HRESULT serve(Served& s);
};

struct GetIDsOfNames : VerbBase {
  static constexpr Verb kVerb = Verb::GetIDsOfNames;
  static constexpr const char* kName = "GetIDsOfNames";
  static constexpr std::array kRequest{Field::Names};
  static constexpr std::array kReply{Field::Ids};
  static HRESULT ask(Marshal&, WireMessage& req, LPOLESTR* names, UINT count, DISPID* ids);
  static HRESULT answer(Marshal&, WireMessage& rep, LPOLESTR* names, UINT count, DISPID* ids);
  static HRESULT serve(Served& s);
};

struct Invoke : VerbBase {
  static constexpr Verb kVerb = Verb::Invoke;
  static constexpr const char* kName = "Invoke";
  static constexpr std::array kRequest{Field::Call};
  static constexpr std::array kReply{Field::Outcome};
  static HRESULT ask(Marshal& marshal, WireMessage& req, DISPID dispid, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
  static HRESULT answer(Marshal& marshal, WireMessage& rep, DISPID dispid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
  static HRESULT serve(Served& s);
};

struct FindConnectionPoint : InterfaceQuestion {
  static constexpr Verb kVerb = Verb::FindConnectionPoint;
  static constexpr const char* kName = "FindConnectionPoint";
  static HRESULT serve(Served& s);
};

struct Advise : VerbBase {
  static constexpr Verb kVerb = Verb::Advise;
  static constexpr const char* kName = "Advise";
  static constexpr std::array kRequest{Field::Iid, Field::Object};
  static constexpr std::array kReply{Field::Cookie, Field::Error};
  static HRESULT ask(Marshal& marshal, WireMessage& req, REFIID iid, IUnknown* sink, DWORD* cookie);
  static HRESULT answer(Marshal&, WireMessage& rep, REFIID iid, IUnknown* sink, DWORD* cookie);
  static HRESULT serve(Served& s);
};

struct Unadvise : VerbBase {
  static constexpr Verb kVerb = Verb::Unadvise;
  static constexpr const char* kName = "Unadvise";
  static constexpr std::array kRequest{Field::Iid, Field::Cookie};
  static HRESULT ask(Marshal&, WireMessage& req, REFIID iid, DWORD cookie);
  static HRESULT answer(Marshal&, WireMessage& rep, REFIID iid, DWORD cookie);
  static HRESULT serve(Served& s);
};

struct SetClientSite : VerbBase {
  static constexpr Verb kVerb = Verb::SetClientSite;
  static constexpr const char* kName = "SetClientSite";
  static constexpr std::array kRequest{Field::Object};
  static HRESULT ask(Marshal& marshal, WireMessage& req, IDispatch* site);
  static HRESULT answer(Marshal&, WireMessage& rep, IDispatch* site);
  static HRESULT serve(Served& s);
};

struct GetClientSite : VerbBase {
  static constexpr Verb kVerb = Verb::GetClientSite;
  static constexpr const char* kName = "GetClientSite";
  static constexpr std::array kReply{Field::Object};
  static HRESULT ask(Marshal&, WireMessage& req, IDispatch** site);
  static HRESULT answer(Marshal& marshal, WireMessage& rep, IDispatch** site);
  static HRESULT serve(Served& s);
};

struct GetWindow : VerbBase {
  static constexpr Verb kVerb = Verb::GetWindow;
  static constexpr const char* kName = "GetWindow";
  static constexpr std::array kReply{Field::Window};
  static HRESULT ask(Marshal&, WireMessage& req, win::HWND* window);
  static HRESULT answer(Marshal&, WireMessage& rep, win::HWND* window);
  static HRESULT serve(Served& s);
};

}  // namespace verbs
}  // namespace ks::com::remoting
