// An endpoint: the link in the chain (loader, service, endpoint) through
// which a protocol is reached, connected directly, through a shell or across
// apartments. Nothing here locks; an endpoint is called on its service's
// apartment thread, and crossing apartments goes through its
// getSynchronizedQueue object.
#pragma once

#include <memory>
#include <string>

#include "kscore/records/QcfProtocol.h"

namespace ks {

class XmlShell;

class QcfEndpoint {
 public:
  virtual ~QcfEndpoint() = default;
  // The protocol object into which peers deliver this endpoint's records.
  virtual QcfProtocolBase* getProtocolHandler();
  // One direction: this endpoint's outgoing records go to the peer's handler.
  virtual void internalDirectConnect(QcfEndpoint& peer);
  // Both directions; not meant to be overridden.
  virtual void directConnect(QcfEndpoint& peer);
  // Outgoing records are composed onto the shell's connection, and the
  // endpoint's protocol is registered with the shell.
  virtual void shellConnect(XmlShell& shell, const std::string& prefix);
  virtual void disconnect();
  // Carries calls into this endpoint's apartment; valid after checkApartmentFacility.
  virtual QcfProtocolBase* getSynchronizedQueue();
  virtual void internalApartmentConnect(QcfEndpoint& peer);
  virtual void apartmentConnect(QcfEndpoint& peer);
  virtual void checkApartmentFacility();
};

}  // namespace ks
