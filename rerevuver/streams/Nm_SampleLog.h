// The one INFO line of a sample that a stream or viewer has nowhere to put
// ("dropping sample: " or "dropping audio sample: ", its time and payload
// size). Any thread.
#pragma once

namespace ks {

class MediaSampleRec;

void logDroppedSample(const char* prefix, const MediaSampleRec& sample);

}  // namespace ks
