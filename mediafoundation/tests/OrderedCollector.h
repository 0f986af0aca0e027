// A frame decoder's owner that also records the order of announcements
// ("segment") and pictures ("picture").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mediaplayer/tests/DecoderTestSupport.h"

namespace ks::test {

struct OrderedCollector : FrameCollector {
  std::vector<std::string> events;
  void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> seg) override {
    events.push_back("segment");
    FrameCollector::decodedMediaSegment(std::move(seg));
  }
  void decodedMediaSample() override {
    events.push_back("picture");
    FrameCollector::decodedMediaSample();
  }
};

}  // namespace ks::test
