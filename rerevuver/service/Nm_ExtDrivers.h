// What the service's endpoints do with the external-driver messages: the
// control endpoint registers drivers and passes stream updates and settings
// to the driver that serves a stream; the driver endpoint hands a driver's
// output to the stream's subscribers. On the service's thread.
#pragma once

#include <memory>

#include "rerevuver/schema/LiveView.gen.h"

namespace ks {

class RerEvuverSvc;

// Registers the driver under its Driver name, replacing an earlier
// registration; "ep && \"Endpoint not found!\"" when its Endpoint names no
// driver endpoint (an earlier registration then stays).
void addNetVideoExternalDriver(RerEvuverSvc& svc, std::unique_ptr<AddNetVideoExternalDriverRec> rec);
// Names the stream's driver and passes the record to it. An update without
// a driver, a driver not registered and a stream no update has named fail
// with the record's tag, the stream's name and what is missing; a driver
// endpoint not connected with "outbound".
void updateNetVideoStream(RerEvuverSvc& svc, std::unique_ptr<UpdateNetVideoStreamRec> rec);
void changeNetVideoSettings(RerEvuverSvc& svc, std::unique_ptr<NVChangeSettingsRec> rec);
// To the subscribers of the stream the record names.
void deliverDriverOutput(RerEvuverSvc& svc, std::unique_ptr<NVDriverOutputRec> rec);

}  // namespace ks
