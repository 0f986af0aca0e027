// The H.264 clips scripts/bench makes into $ZUR_BENCH_CLIPS (h264-WxH.zur,
// records as a recorder sends them) and a decoder site that only counts
// pictures: what the programs measuring decoding share. One thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mediaplayer/common/MediaRecordStream.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/create/DecoderCreation.h"

namespace ks::bench {

struct H264BenchClip : MediaRecordReceiver {
  std::unique_ptr<MediaSegmentRec> header;
  std::vector<std::unique_ptr<MediaSampleRec>> samples;
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { header = std::move(rec); }
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override { samples.push_back(std::move(rec)); }
};

// The clip of `size` ("704x576"), read once; null when there is none.
inline const H264BenchClip* h264BenchClip(const std::string& size) {
  static std::map<std::string, std::unique_ptr<H264BenchClip>> clips;
  auto& c = clips[size];
  if (!c) {
    const char* dir = std::getenv("ZUR_BENCH_CLIPS");
    c = std::make_unique<H264BenchClip>();
    std::string error;
    if (!dir || !MediaRecordStream::readFile(std::string(dir) + "/h264-" + size + ".zur", *c, &error)) return nullptr;
  }
  return c->header ? c.get() : nullptr;
}

struct CountingDecodeSink : MediaStreamConfig, MediaStreamDecoderSite {
  std::int64_t pictures = 0;
  void outputSegment(std::unique_ptr<MediaSegmentRec>) override {}
  void outputSample(std::unique_ptr<MediaSampleRec>) override { ++pictures; }
  void endOfRun() override {}
  void discardSample(std::unique_ptr<XtagHandler>) override {}
  void pictureDecoded(std::int32_t) override {}
};

}  // namespace ks::bench
