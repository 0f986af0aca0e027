/*
 * Gathers the generated record registrations of the control center schemas, and one from the media
 * player, behind a single call that fills a registrar supplied by the caller.
 */
#include "controlcenter/ControlCenterRecords.h"

#include "controlcenter/schema/BriefcaseRecords.gen.h"
#include "controlcenter/schema/ChannelConfigRecords.gen.h"
#include "controlcenter/schema/ConfigRecords.gen.h"
#include "controlcenter/schema/ControlCenterProtocol.gen.h"
#include "controlcenter/schema/CxRecords.gen.h"
#include "controlcenter/schema/DataEntryRecords.gen.h"
#include "controlcenter/schema/DebugConsoleRecords.gen.h"
#include "mediaplayer/schema/DecodeStreamRecords.gen.h"
#include "controlcenter/schema/FolderRecords.gen.h"
#include "controlcenter/schema/LoginRecords.gen.h"
#include "controlcenter/schema/MapRecords.gen.h"
#include "controlcenter/schema/NotifyRecords.gen.h"
#include "controlcenter/schema/ObjectTreeRecords.gen.h"
#include "controlcenter/schema/PlayerStateRecords.gen.h"
#include "controlcenter/schema/ProductRecords.gen.h"
#include "controlcenter/schema/PushRecords.gen.h"
#include "controlcenter/schema/ScheduleRecords.gen.h"
#include "controlcenter/schema/TemplateRecords.gen.h"
#include "controlcenter/schema/TreeRecords.gen.h"
#include "controlcenter/schema/UserRecords.gen.h"
#include "controlcenter/schema/UserlogRecords.gen.h"

namespace ks {

// Each schema header included above has exactly one call here. A new schema needs both, since the
// include alone registers nothing. No state is kept between calls; everything goes into the given
// registrar.
void registerControlCenterRecords(XtagRegistrar& registrar) {
  // Has to stay the first call: tags registered here take precedence for top-level elements, and
  // moving it down could let a record class claim a control message's name.
  registerControlCenterProtocol(registrar);
  registerNotifyRecords(registrar);
  registerLoginRecords(registrar);
  registerBriefcaseRecords(registrar);
  registerDataEntryRecords(registrar);
  registerChannelConfigRecords(registrar);
  registerObjectTreeRecords(registrar);
  registerConfigRecords(registrar);
  registerTemplateRecords(registrar);
  registerScheduleRecords(registrar);
  registerCxRecords(registrar);
  registerDebugConsoleRecords(registrar);
  registerMapRecords(registrar);
  registerPlayerStateRecords(registrar);
  registerPushRecords(registrar);
  registerUserlogRecords(registrar);
  registerUserRecords(registrar);
  registerTreeRecords(registrar);
  registerProductRecords(registrar);
  registerFolderRecords(registrar);
  registerDecodeStreamRecords(registrar);
}

}  // namespace ks
