// The send side of a socket as connections see it: a queue of packets (one
// per flushed record), the composer that records are written through, and
// the peer's name. Implemented by the socket layer's internal socket; a
// QcfConnection that writes onto a socket hands it out as its transport().
// Belongs to the thread that created the socket; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "kscore/base/OwnerContainer.h"
#include "kscore/base/SharedObj.h"

namespace ks {

class QcfComposer;

// The bytes of one flush, and an optional marker whose reference the packet
// holds until it is sent or discarded (so a sender can tell when its data has
// left the queue).
class OutboundPacket {
 public:
  OutboundPacket(std::string data, SharedRef<sharedobj> marker)
      : data_(std::move(data)), marker_(std::move(marker)) {}
  const std::string& data() const { return data_; }
  sharedobj* marker() const { return marker_.get(); }

 private:
  std::string data_;
  SharedRef<sharedobj> marker_;
};

using OutboundPacketQueue = OwnerContainerT<OutboundPacket, std::deque<OutboundPacket*>>;

class QcfTransport {
 public:
  virtual ~QcfTransport() = default;
  // Bytes queued and not yet sent.
  virtual std::size_t pendingBytes() const = 0;
  virtual OutboundPacketQueue& sendQueue() = 0;
  // Attaches the marker to the next packet; a marker still pending is
  // released. Null clears it. Takes a reference of its own.
  virtual void setMarker(sharedobj* marker) = 0;
  // Drops every packet at the front that the sent offset covers completely.
  virtual void dropSent() = 0;
  virtual std::uint32_t sentOffset() const = 0;
  virtual void enqueue(std::unique_ptr<OutboundPacket> packet) = 0;
  virtual void sendNow() = 0;
  virtual QcfComposer& composer() = 0;
  // "(uncon)" until the peer is known, then "a.b.c.d:port".
  virtual const std::string& peerName() const = 0;
};

// The socket layer's own name for it.
using ActiveConnectivity = QcfTransport;

}  // namespace ks
