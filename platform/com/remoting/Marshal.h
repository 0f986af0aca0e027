// Values and object references between one connection's side and its wire
// form: a VARIANT as a wire value, an object as a reference (one this side
// lends, counted in the connection's object table, or one the peer lent,
// named by its own id) and a reference back as an object (this side's own,
// or the proxy of the peer's). Objects are lent in answer to the peer's
// requests, but for as long as a `ForACall` lives, with this side's own
// call (ServerBounds.h says what each counts against). Owned by its
// connection; any thread, the calls and their answers on the connection's
// thread.
#pragma once

#include <utility>

#include "platform/com/remoting/ObjectTable.h"
#include "platform/com/remoting/Wire.h"

namespace ks::com::remoting {

class Connection;

class Marshal {
 public:
  Marshal(ObjectTable& objects, Connection& connection) : objects_(objects), connection_(connection) {}

  // What is lent while it lives goes with a call of this side's to the
  // peer.
  class ForACall {
   public:
    explicit ForACall(Marshal& m) : marshal_(m), before_(std::exchange(m.loan_, ObjectTable::Loan::Call)) {}
    ~ForACall() { marshal_.loan_ = before_; }
    ForACall(const ForACall&) = delete;
    ForACall& operator=(const ForACall&) = delete;

   private:
    Marshal& marshal_;
    const ObjectTable::Loan before_;
  };

  // Lends the object to the peer (one more reference counted for it); a
  // null reference, with `refused` set, past a bound of the table's.
  ObjRef lend(IUnknown* object, bool* refused = nullptr);
  // The reference to `object`: the peer's own when it is a proxy of this
  // connection, else lent.
  ObjRef refFor(IDispatch* object, bool* refused = nullptr);
  // The object a reference names: this side's own, or the proxy of the
  // peer's (one reference of the caller's either way); E_OUTOFMEMORY for a
  // new object of the peer's past the table's bound, whose reference goes
  // back to the peer.
  HRESULT objectFromRef(const ObjRef& r, IDispatch** out);
  // E_OUTOFMEMORY for an object the table's limit refuses.
  HRESULT toWire(const VARIANT& v, WireValue& w);
  HRESULT fromWire(const WireValue& w, VARIANT& v);
  // Gives back the references a message brought: a message that cannot be
  // served still balances the sender's counts.
  void dropRefs(const WireMessage& m);
  // Gives back the references counted for a message that will not be sent.
  void unlend(const WireMessage& m);

 private:
  ObjectTable& objects_;
  Connection& connection_;
  ObjectTable::Loan loan_ = ObjectTable::Loan::Answer;
};

// Whether a by-reference value comes back as it was sent: an object the
// caller lent comes back as the caller's own.
bool unchanged(const WireValue& sent, const WireValue& back);
WireExcepInfo excepToWire(const EXCEPINFO& e);
void excepFromWire(const WireExcepInfo& w, EXCEPINFO* e);

}  // namespace ks::com::remoting
