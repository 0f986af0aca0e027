// The utility and name-query endpoints' part in the IP scan.
#include "rerevuver/scan/Nm_IPScanSession.h"
#include "rerevuver/service/RerEvuverEndpoints.h"
#include "rerevuver/service/RerEvuverSvc.h"

namespace ks {

RerEvuverNMUtil::RerEvuverNMUtil(RerEvuverSvc* service) : RerEvuverNMUtil_Base(service), svc_(service) {}

void RerEvuverNMUtil::OpenIPScanSession(std::unique_ptr<OpenIPScanSessionRec> rec) {
  openIPScanSession(*svc_, std::move(rec));
}

void RerEvuverDqCtrl::CxDnsQueryResult(std::unique_ptr<CxDnsQueryRec> rec) { routeIPScanAnswer(*svc_, std::move(rec)); }

void RerEvuverDqCtrl::onDisconnected() { warnIPScansOfLostServer(*svc_); }

}  // namespace ks
