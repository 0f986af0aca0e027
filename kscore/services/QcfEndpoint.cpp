/*
 * Gives the defaults of an endpoint, where each single operation fails until a derived class
 * overrides it. Only the two-way connects do real work, by running the one-way step on both sides.
 */
#include "kscore/services/QcfEndpoint.h"

#include "kscore/base/AssertionException.h"

namespace ks {

QcfProtocolBase* QcfEndpoint::getProtocolHandler() { KS_FAIL("0 && \"getProtocolHandler() unsupported\""); }
void QcfEndpoint::internalDirectConnect(QcfEndpoint&) { KS_FAIL("0 && \"internalDirectConnect() unsupported\""); }
void QcfEndpoint::directConnect(QcfEndpoint& peer) {
  internalDirectConnect(peer);
  peer.internalDirectConnect(*this);
}
void QcfEndpoint::shellConnect(XmlShell&, const std::string&) { KS_FAIL("0 && \"shellConnect() unsupported\""); }
void QcfEndpoint::disconnect() { KS_FAIL("0 && \"disconnect() unsupported\""); }
QcfProtocolBase* QcfEndpoint::getSynchronizedQueue() { KS_FAIL("0 && \"getSynchronizedQueue() unsupported\""); }
void QcfEndpoint::internalApartmentConnect(QcfEndpoint&) {
  KS_FAIL("0 && \"internalApartmentConnect() unsupported\"");
}
// With QcfEndpointBaseT, both endpoints need checkApartmentFacility() beforehand, because each
// half asks the other side for its synchronized queue.
void QcfEndpoint::apartmentConnect(QcfEndpoint& peer) {
  internalApartmentConnect(peer);
  peer.internalApartmentConnect(*this);
}
void QcfEndpoint::checkApartmentFacility() { KS_FAIL("0 && \"checkApartmentFacility() unsupported\""); }

}  // namespace ks
