// The audio clips of the clip factory, encoded with libavcodec's encoders
// from a generated tone. One table entry per codec. Any thread.
#pragma once

#include <string>
#include <vector>

#include "testpeer/clips/Clip.h"

namespace ks::peer {

struct AudioCodecEntry {
  const char* option;    // the name on the command line
  const char* encoder;   // libavcodec's encoder
  const char* wireName;  // the format in the stream header
  int sampleRate;
  int bitsPerSample;     // as the stream header states it
  int bitRate;           // 0: the codec's own
  int blockSamples;      // samples per block for codecs without a frame size
};

const std::vector<AudioCodecEntry>& audioCodecTable();

// About `seconds` of audio; raises AssertionException when the encoder is
// missing or fails.
AudioClip encodeAudioClip(const AudioCodecEntry& codec, double seconds);

}  // namespace ks::peer
