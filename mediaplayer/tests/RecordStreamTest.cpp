#include <gtest/gtest.h>

#include <string>

#include "mediaplayer/tests/DecoderTestSupport.h"

namespace ks {
namespace {

struct Counter : MediaRecordReceiver {
  int headers = 0;
  int samples = 0;
  void MediaSegment(std::unique_ptr<MediaSegmentRec>) override { ++headers; }
  void MediaSample(std::unique_ptr<MediaSampleRec>) override { ++samples; }
};

// Input that stops inside a record says so, whatever part of the record it
// stops in; what came before is delivered either way.
TEST(MediaRecordStream, InputThatStopsInsideARecordSaysSo) {
  const std::string whole = "<MediaSegment Id='c' Codec='FF_H264'/>\n<MS Id='c' T='0' F='0'>~Bbody~X</MS>\n";
  struct Case {
    const char* name;
    std::string input;
    int samples;
    const char* error;  // empty: well formed
  };
  const Case cases[] = {
      {"whole", whole, 1, ""},
      {"no trailing newline", whole.substr(0, whole.size() - 1), 1, ""},
      {"header only", whole.substr(0, whole.find('\n') + 1), 0, ""},
      {"empty", "", 0, ""},
      {"in a start tag", whole + "<MS Id='c' T=", 1, "the stream ends inside a record"},
      {"after a start tag", whole + "<MS Id='c'>", 1, "the stream ends inside a record"},
      {"in a binary block", whole + "<MS Id='c'>~Bbo", 1, "the stream ends inside a record"},
      {"in an end tag", whole + "<MS Id='c'>~Bbody~X</M", 1, "the stream ends inside a record"},
      {"in a child", whole + "<MS Id='c'><WM Hash='x'/>", 1, "the stream ends inside a record"},
      {"a stray end tag", whole + "</MS>", 1, "mismatched tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counter counter;
    std::string error;
    EXPECT_EQ(*c.error == '\0', MediaRecordStream::parse(c.input, counter, &error));
    EXPECT_EQ(c.samples, counter.samples);
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
  }
}

}  // namespace
}  // namespace ks
