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
// stops in, and input that is not records says what it is not; either way
// the error names the byte at which reading stopped (also past the first
// piece read), and what came before is delivered.
TEST(MediaRecordStream, InputThatIsNotWholeRecordsSaysWhatAndWhereReadingStopped) {
  const std::string whole = "<MediaSegment Id='c' Codec='FF_H264'/>\n<MS Id='c' T='0' F='0'>~Bbody~X</MS>\n";
  std::string many;
  while (many.size() < 100000) many += whole;
  const auto at = [](std::size_t byte) { return "; reading stopped at byte " + std::to_string(byte); };
  struct Case {
    const char* name;
    std::string input;
    int samples;
    std::string error;  // empty: well formed
  };
  const Case cases[] = {
      {"whole", whole, 1, ""},
      {"no trailing newline", whole.substr(0, whole.size() - 1), 1, ""},
      {"header only", whole.substr(0, whole.find('\n') + 1), 0, ""},
      {"empty", "", 0, ""},
      {"in a start tag", whole + "<MS Id='c' T=", 1, "the stream ends inside a record" + at(whole.size() + 13)},
      {"after a start tag", whole + "<MS Id='c'>", 1, "the stream ends inside a record" + at(whole.size() + 11)},
      {"in a binary block", whole + "<MS Id='c'>~Bbo", 1, "the stream ends inside a record"},
      {"in an end tag", whole + "<MS Id='c'>~Bbody~X</M", 1, "the stream ends inside a record"},
      {"in a child", whole + "<MS Id='c'><WM Hash='x'/>", 1, "the stream ends inside a record"},
      {"a stray end tag", whole + "</MS>", 1, "not a stream of media records: mismatched tag" + at(whole.size() + 4)},
      {"text between records", whole + "  hello\n", 1,
       "not a stream of media records: text outside any record" + at(whole.size() + 2)},
      {"an escape that is none", whole + "<MS Id='c'>~Q</MS>", 1,
       "not a stream of media records: an undefined escape \"~Q\"" + at(whole.size() + 12)},
      {"a fault past the first piece", many + "~Q", static_cast<int>(many.size() / whole.size()),
       "an undefined escape \"~Q\"" + at(many.size() + 1)},
      {"an escape of a byte past ASCII", whole + "<MS Id='c'>~\xf2</MS>", 1,
       "not a stream of media records: an undefined escape \"~\\xf2\"" + at(whole.size() + 12)},
      // The first fault is named, at its byte, not a later one in the piece.
      {"text with an escape that is none", "abc ~/ def", 0,
       "not a stream of media records: text outside any record" + at(0)},
      {"a picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR~\xf2", 18), 0,
       "not a stream of media records: not well-formed (invalid token)" + at(0)},
      {"other records only", "<Property Name='x'/>\n<Variable Name='y'/>\n", 0,
       "not a stream of media records: no MediaSegment or MS in it, only other elements (the first <Property>)"},
      // A byte order mark and an XML declaration open the input, as they
      // open every script; anywhere else a declaration is the fault it is.
      {"a script with its declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Conversation>\n  <Property Name='x'/>\n</Conversation>\n", 0,
       "not a stream of media records: no MediaSegment or MS in it, only other elements (the first <Conversation>)"},
      {"records after a declaration", "<?xml version='1.0'?>\n" + whole, 1, ""},
      {"records after a byte order mark and a declaration", "\xEF\xBB\xBF<?xml version='1.0'?>" + whole, 1, ""},
      {"records after a byte order mark", "\xEF\xBB\xBF" + whole, 1, ""},
      {"text after a declaration", "<?xml version='1.0'?>\nhello", 0,
       "not a stream of media records: text outside any record" + at(22)},
      {"a declaration after a record", whole + "<?xml version='1.0'?>", 1,
       "not a stream of media records: XML or text declaration not at start of entity" + at(whole.size() + 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counter counter;
    std::string error;
    EXPECT_EQ(c.error.empty(), MediaRecordStream::parse(c.input, counter, &error));
    EXPECT_EQ(c.samples, counter.samples);
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
  }
}

}  // namespace
}  // namespace ks
