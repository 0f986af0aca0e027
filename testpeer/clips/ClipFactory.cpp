/*
 * Builds everything one channel streams from its specification. The codec names are looked up in
 * tables, the sizes and rates are checked, then numbered pictures are drawn and encoded one after
 * the other, and a tone of the same length is added if audio is asked for. An unknown name or a
 * bad value stops the work before the encoder concerned is created.
 */
#include <algorithm>

#include "kscore/base/AssertionException.h"
#include "testpeer/PeerLog.h"
#include "testpeer/clips/AudioEncoder.h"
#include "testpeer/clips/Clip.h"
#include "testpeer/clips/VideoEncoder.h"

namespace ks::peer {
namespace {

const std::vector<VideoCodecEntry>& videoCodecTable() {
  static const std::vector<VideoCodecEntry> table = {
      {"h264", "FF_H264", "H264", &newX264Encoder},
      {"mpeg4", "MPEG4", "XVID", &newXvidEncoder},
      {"jpeg", "JPEG", "MJPG", &newJpegEncoder},
  };
  return table;
}

// The result points into the table, so the table must outlive it; the static tables here do. Null
// means the name is unknown.
template <typename Entry>
const Entry* findEntry(const std::vector<Entry>& table, const std::string& option) {
  auto it = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return option == e.option; });
  return it == table.end() ? nullptr : &*it;
}

template <typename Entry>
std::vector<std::string> optionsOf(const std::vector<Entry>& table) {
  std::vector<std::string> names;
  for (const Entry& e : table) names.emplace_back(e.option);
  return names;
}

}  // namespace

const std::vector<std::string>& videoCodecNames() {
  static const std::vector<std::string> names = optionsOf(videoCodecTable());
  return names;
}

const std::vector<std::string>& audioCodecNames() {
  static const std::vector<std::string> names = optionsOf(audioCodecTable());
  return names;
}

ChannelClips makeChannelClips(const ChannelSpec& spec) {
  const VideoCodecEntry* codec = findEntry(videoCodecTable(), spec.video);
  KS_CHECK_LOG(codec, peerLogger(), "video codec", spec.video);
  // Chroma planes have half the width and height, so both must be even; the minimum leaves room
  // for the digits drawn into the picture.
  KS_CHECK_LOG(spec.width >= 64 && spec.height >= 48 && spec.width % 2 == 0 && spec.height % 2 == 0, peerLogger(),
               "picture size", spec.width << "x" << spec.height);
  KS_CHECK_LOG(spec.fps > 0 && spec.fps <= 120, peerLogger(), "frame rate", spec.fps);
  const int gop = spec.gopFrames > 0 ? spec.gopFrames : spec.fps;
  // Rounds to the nearest whole picture and keeps at least one: 2 s at 25 fps gives 50, and 0.01 s
  // gives 1 instead of 0.
  const int frames = std::max(1, static_cast<int>(spec.clipSeconds * spec.fps + 0.5));

  ChannelClips clips;
  VideoClip& video = clips.video;
  video.codec = codec->wireName;
  video.compression = codec->compression;
  video.width = spec.width;
  video.height = spec.height;
  video.fps = spec.fps;
  std::unique_ptr<VideoEncoder> encoder = codec->create(spec, gop);
  YuvPicture picture(spec.width, spec.height);
  video.frames.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    drawClipPicture(picture, spec.number, i);
    video.frames.push_back(encoder->encode(picture));
  }
  video.header = encoder->header();

  if (!spec.audio.empty()) {
    const AudioCodecEntry* audio = findEntry(audioCodecTable(), spec.audio);
    KS_CHECK_LOG(audio, peerLogger(), "audio codec", spec.audio);
    // The audio length follows the rounded picture count, not clipSeconds: 2.03 s at 25 fps
    // becomes 51 pictures, hence 2.04 s of tone.
    clips.audio = encodeAudioClip(*audio, static_cast<double>(frames) / spec.fps);
  }
  return clips;
}

}  // namespace ks::peer
