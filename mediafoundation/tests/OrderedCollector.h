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

// Every sample of a fixture through a frame decoder opened on its header;
// the results of decodeSample summed.
inline int decodeAll(MatrixDecoder& d, OrderedCollector& site, const Fixture& f) {
  site.decoder = &d;
  d.open(config(f.header.get()), &site);
  int n = 0;
  for (std::size_t i = 0; i < f.samples.size(); ++i) n += d.decodeSample(*f.sample(i), 0);
  return n;
}

}  // namespace ks::test
