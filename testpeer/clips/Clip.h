// Encoded clips: what the demo recorder streams in a loop. A channel's clip
// is encoded once at start-up; every stream of that channel plays the same
// bytes. Plain values, immutable once made; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks::peer {

// One encoded video picture or audio block.
struct ClipSample {
  std::string bytes;
  bool key = false;
  // Audio: sample frames the block plays for; video: unused.
  int duration = 0;
};

struct VideoClip {
  std::string codec;        // the codec name on the wire ("FF_H264", "MPEG4", "JPEG")
  std::string compression;  // four-character code of the format
  int width = 0;
  int height = 0;
  int fps = 0;
  // Codec configuration a decoder takes before the first picture; empty for
  // codecs without one.
  std::string header;
  std::vector<ClipSample> frames;
};

struct AudioClip {
  std::string format;  // the codec name on the wire, "CA:" + decoder name
  int channels = 1;
  int sampleRate = 0;
  int bitsPerSample = 0;
  int blockAlign = 0;
  int avgBytesPerSec = 0;
  std::vector<ClipSample> blocks;
};

// What one channel streams.
struct ChannelSpec {
  int number = 1;
  std::string video = "h264";  // h264, mpeg4, jpeg
  int width = 704;
  int height = 576;
  int fps = 25;
  std::string audio;  // g711u, g711a, g726, aac, mp2; empty: none
  int gopFrames = 0;  // 0: one key frame a second
  int bitrateKbps = 2000;
  double clipSeconds = 2;
};

struct ChannelClips {
  VideoClip video;
  std::optional<AudioClip> audio;
};

// The option names the factory knows, for help texts and checks.
const std::vector<std::string>& videoCodecNames();
const std::vector<std::string>& audioCodecNames();

// Encodes the clips of a channel; raises AssertionException with the
// encoder's reason when it cannot.
ChannelClips makeChannelClips(const ChannelSpec& spec);

}  // namespace ks::peer
