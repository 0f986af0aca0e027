// One video encoder of the clip factory: pictures in, encoded pictures out,
// in order and without delay (no reordered frames, so every picture can be
// sent as soon as it is due). Each codec is one small file that fills an
// entry of the factory's table. Owned by the factory while it encodes a clip;
// one thread.
#pragma once

#include <memory>
#include <string>

#include "testpeer/clips/Clip.h"
#include "testpeer/clips/ClipPicture.h"

namespace ks::peer {

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // The codec configuration a decoder needs before the first picture.
  virtual std::string header() = 0;
  virtual ClipSample encode(const YuvPicture& picture) = 0;
};

struct VideoCodecEntry {
  const char* option;       // the name on the command line
  const char* wireName;     // the codec name in the stream header
  const char* compression;  // four-character code
  std::unique_ptr<VideoEncoder> (*create)(const ChannelSpec& spec, int gopFrames);
};

std::unique_ptr<VideoEncoder> newX264Encoder(const ChannelSpec& spec, int gopFrames);
std::unique_ptr<VideoEncoder> newXvidEncoder(const ChannelSpec& spec, int gopFrames);
std::unique_ptr<VideoEncoder> newJpegEncoder(const ChannelSpec& spec, int gopFrames);

}  // namespace ks::peer
