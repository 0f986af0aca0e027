// Two sending proxies of one protocol joined by an in-memory link: what one
// side's owner sends arrives at the other side's owner when the link is
// pumped. For tests of the generated senders.
#pragma once

#include <memory>

#include "testsupport/RoundTripSupport.h"

namespace ks::dtest {

template <typename Impl, typename Protocol>
class SenderLink {
 public:
  SenderLink(Protocol& ownerA, Protocol& ownerB)
      : toB(Impl::create(link.a.get(), &ownerA, "")), toA(Impl::create(link.b.get(), &ownerB, "")) {
    link.a->addProtocol(toB.get());
    link.b->addProtocol(toA.get());
  }
  ~SenderLink() {
    link.a->removeProtocol(toB.get());
    link.b->removeProtocol(toA.get());
  }
  void pump() { link.pump(); }

  rtest::ShellPair link;
  std::unique_ptr<Impl> toB;  // what side A sends
  std::unique_ptr<Impl> toA;  // what side B sends
};

}  // namespace ks::dtest
