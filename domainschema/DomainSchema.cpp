/*
 * Fills one registrar with the generated record groups, in an order that decides which class a
 * shared tag resolves to.
 */
#include "domainschema/DomainSchema.h"

#include "domainschema/ChannelConfig.gen.h"
#include "domainschema/DeviceRecords.gen.h"
#include "domainschema/EventRecords.gen.h"
#include "domainschema/GeometryRecords.gen.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaRecords.gen.h"
#include "domainschema/MediaTransfer.gen.h"
#include "domainschema/RegionRecords.gen.h"
#include "domainschema/VideoDriver.gen.h"

namespace ks {

// Where two groups name the same tag, the earlier call wins, so moving a line can change what a
// name resolves to without any error here.
void registerDomainSchema(XtagRegistrar& registrar) {
  registerMediaQuery(registrar);
  registerMediaTransfer(registrar);
  registerVideoDriver(registrar);
  registerMediaRecords(registrar);
  registerEventRecords(registrar);
  registerGeometryRecords(registrar);
  // Before the channel configuration, so a lone "Region" is the drawing's.
  registerRegionRecords(registrar);
  registerDeviceRecords(registrar);
  registerChannelConfig(registrar);
}

}  // namespace ks
