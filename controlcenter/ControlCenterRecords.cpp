#include "controlcenter/ControlCenterRecords.h"

#include "controlcenter/schema/DebugConsoleRecords.gen.h"
#include "controlcenter/schema/FolderRecords.gen.h"
#include "controlcenter/schema/ProductRecords.gen.h"
#include "controlcenter/schema/TreeRecords.gen.h"
#include "controlcenter/schema/UserRecords.gen.h"

namespace ks {

void registerControlCenterRecords(XtagRegistrar& registrar) {
  registerUserRecords(registrar);
  registerProductRecords(registrar);
  registerTreeRecords(registrar);
  registerFolderRecords(registrar);
  registerDebugConsoleRecords(registrar);
}

}  // namespace ks
