/*
 * Writes one INFO line per dropped sample; the caller's prefix must bring its own separator.
 */
#include "rerevuver/streams/Nm_SampleLog.h"

#include "domainschema/MediaRecords.gen.h"
#include "rerevuver/base/RerEvuverLog.h"

namespace ks {

void logDroppedSample(const char* prefix, const MediaSampleRec& sample) {
  LOG4CPLUS_INFO(rerevuverLogger(), prefix << sample.T << ", sz: " << sample.body.size());
}

}  // namespace ks
