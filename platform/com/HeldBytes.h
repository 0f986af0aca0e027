// What an object costs the server while a client holds it, for an object
// that knows what it holds better than its kind does (what its maker and
// its pages put in it): a remoting connection asks when it lends the object
// and charges that, with the entry that lends it, to the account of the
// client it goes to (Ledger.h) until the client lets it go or goes.
#pragma once

#include <cstddef>

#include "platform/com/Com.h"

namespace ks::com {

class IHeldBytes : public IUnknown {
 public:
  static constexpr IID kIid = guid("6f1d2c84-93a5-4e0b-b7c6-2d85e14a9f30");
  // The bytes of memory it holds now. Called on the thread that lends it.
  virtual std::size_t heldBytes() const = 0;

 protected:
  ~IHeldBytes() = default;
};

}  // namespace ks::com
