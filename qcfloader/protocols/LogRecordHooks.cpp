// Hand-written behaviour of the logging records.
#include "qcfloader/protocols/LogRecords.gen.h"

namespace ks {

// The message text is the log-data part's body: it travels inside the LE
// element, so the part is written with it and must be fed from it.
void LogEntryRec_Impl::binaryData(ParseContext& ctx, const char* data, std::size_t length) {
  if (LogDataRec* part = LogDataPart.get()) part->binaryData(ctx, data, length);
}

}  // namespace ks
