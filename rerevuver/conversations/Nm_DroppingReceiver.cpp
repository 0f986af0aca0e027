/*
 * Writes the DEBUG line for each record tag that a dropping receiver discards.
 */
#include "rerevuver/conversations/Nm_DroppingReceiver.h"

#include "rerevuver/base/RerEvuverLog.h"

namespace ks {

void logDroppedRecord(const std::string& tag) {
  LOG4CPLUS_DEBUG(rerevuverLogger(), "dropping " << tag << " from the recorder: not handled here");
}

}  // namespace ks
