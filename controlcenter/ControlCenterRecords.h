// Every record class and protocol of the recorder control protocol, for
// tools that resolve elements by name. The control protocol's own tags come
// first, so a top-level element is always read as a control message.
#pragma once

#include "kscore/records/XtagRegistrar.h"

namespace ks {

void registerControlCenterRecords(XtagRegistrar& registrar);

}  // namespace ks
