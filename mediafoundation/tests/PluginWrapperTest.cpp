/*
 * Wraps a scripted frame decoder in the stream wrapper and checks what leaves for the sink: order
 * of events, picture bytes, times, and recovery after a failed decode. The wrapper builds its
 * decoder itself, so tests steer and observe it through the global gScript. Constructing Wrapped
 * resets that script and opens the stream, so a test changes the script after this and before the
 * first sample. The last two tests leave the wrapper out and check the plug-in base's
 * announcements and the per-thread COM initialisation.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kscore/base/ProcessContext.h"
#include "mediafoundation/plugins/Mf_MatrixDecoderBare.h"
#include "mediafoundation/plugins/Mf_PerThread.h"
#include "mediafoundation/plugins/Mf_StreamDecoder.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "platform/com/Com.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

// What the scripted frame decoder saw and does, shared by every instance
// the wrapper makes.
struct Script {
  std::vector<std::string> seen;  // the bodies handed to decodeSample
  std::string format;             // announced on the first sample ("" = by the flags)
  int width = 4, height = 2;
  int made = 0;
  int flushed = 0;
  // Starts at -1 so that flags of 0 prove init() ran.
  std::int32_t flags = -1;
  bool pictureWithoutInput = false;
};
// Static because a reopen replaces the decoder instance; the counts and settings here outlive it.
Script gScript;

class ScriptedDecoder : public Mf_MatrixDecoderBare {
 public:
  ScriptedDecoder() { ++gScript.made; }
  void init() override { gScript.flags = formatFlags_; }
  const char* decoderName() const override { return "scripted"; }
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t) override {
    gScript.seen.emplace_back(sample.body.view());
    // outSegment_ belongs to the instance, so a decoder made by a reopen announces again on its
    // own first sample.
    if (!outSegment_) {
      width_ = gScript.width;
      height_ = gScript.height;
      announceOutputSegment();
      if (!gScript.format.empty()) {
        // A scripted format is a second announcement on top of the base's own, so the sink sees
        // two segments before the first picture.
        auto seg = outSegment_->clone();
        seg->RawVideo->Format = gScript.format;
        announceOutput(std::move(seg));
      }
    }
    // Tested after recording and announcing, so a skipped sample still shows up in seen but yields
    // no picture.
    if (sample.body.view() == "skip") return 0;
    // The fill value is the body length, which ties a picture to its sample: "abc" fills 4x2 YUY2,
    // 8 bytes a row by 2 rows, with sixteen 0x03.
    if (outBuffer_) std::fill(outBuffer_, outBuffer_ + outStride_ * height_, static_cast<std::uint8_t>(sample.body.size()));
    pictureWritten();
    return 1;
  }
  void flush() override {
    ++gScript.flushed;
    if (gScript.pictureWithoutInput) pictureWritten();
  }
};

// The collector is declared before the decoder that points at it, so it is destroyed after it.
struct Wrapped {
  test::StreamCollector out;
  Mf_StreamDecoder<ScriptedDecoder> d;
  explicit Wrapped(std::unique_ptr<MX_DecodeStreamRec> c) {
    // Must precede open, which makes the decoder; resetting later would wipe the made count and
    // the flags from init().
    gScript = Script{};
    d.open(std::move(c), &out, &out);
  }
};

TEST(FrameDecodersAsStreams, PicturesLeaveInOrderWithControlAndAudioSamples) {
  auto h = test::header("FF_H264", "camA");
  Wrapped w(test::config(h.get()));
  EXPECT_EQ(1, gScript.made);
  EXPECT_TRUE(w.out.events.empty()) << "nothing is announced before the frame decoder does";
  auto first = test::sample(0, 500, "abc");
  first->Segment = "9";
  first->Id = "other";
  w.d.inputSample(std::move(first));
  w.d.inputSample(test::controlSample(1));
  w.d.inputSample(test::sample(50, 0, "audio"));
  w.d.inputSample(test::sample(1, 600, "skip"));
  w.d.inputSample(test::sample(1, 700, "defg"));
  EXPECT_EQ((std::vector<std::string>{"abc", "skip", "defg"}), gScript.seen) << "control and audio never reach it";
  // The skipped sample leaves no event, so samples holds abc, control, audio and defg, and index 3
  // below is the second picture.
  EXPECT_EQ((std::vector<std::string>{"segment", "picture1", "sample", "sample", "sample", "picture1", "sample"}), w.out.events);
  EXPECT_EQ("YUY2/C2", w.out.segments[0]->RawVideo->Format);
  const MediaSampleRec& pic = *w.out.samples[0];
  EXPECT_EQ(std::string(16, '\x03'), std::string(pic.body.view()));
  EXPECT_EQ(500, pic.T);
  EXPECT_EQ("9", pic.Segment);
  EXPECT_EQ("camA", pic.Id) << "the header's Id, not the sample's";
  EXPECT_EQ(0, pic.F);
  EXPECT_EQ(700, w.out.samples[3]->T);
  EXPECT_EQ(std::string(16, '\x04'), std::string(w.out.samples[3]->body.view()));
}

TEST(FrameDecodersAsStreams, APanoramaAsksForRgbWhichLeavesAsRgb888) {
  auto h = test::header("FF_H264");
  h->SegMeta.reset(newSegMetaRec());
  h->SegMeta->PanoModel = "x";
  Wrapped w(test::config(h.get()));
  EXPECT_EQ(kOutputRgb, gScript.flags);
  w.d.inputSample(test::sample(0, 0, "ab"));
  ASSERT_EQ(1u, w.out.segments.size());
  EXPECT_EQ("RGB888/C3", w.out.segments[0]->RawVideo->Format);
  ASSERT_TRUE(w.out.segments[0]->SegMeta);
  // 4 by 2 pixels at 3 bytes each, 24 in all.
  EXPECT_EQ(4u * 2 * 3, w.out.samples.at(0)->body.size());

  auto plain = test::header("FF_H264");
  // Opening a second wrapper resets the script, so the flags read next come from the plain header
  // alone.
  Wrapped p(test::config(plain.get()));
  EXPECT_EQ(0, gScript.flags);
}

TEST(FrameDecodersAsStreams, ALayoutItCannotCarryFailsTheNextDecodeWhichReopens) {
  test::LogCapture log;
  auto h = test::header("FF_H264");
  Wrapped w(test::config(h.get()));
  gScript.format = "YV12/P3";
  w.d.inputSample(test::sample(0, 0, "ab"));
  // The picture decoded along with the unusable layout still leaves; the failure only surfaces on
  // the next sample, where it is logged and not thrown to the caller.
  EXPECT_EQ((std::vector<std::string>{"segment", "segment", "picture1", "sample"}), w.out.events);
  w.d.inputSample(test::sample(0, 0, "cd"));
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "Xvid decode failed: "));
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "0 && \"Unsupported format\""));
  EXPECT_EQ(2, gScript.made) << "reopened";
}

TEST(FrameDecodersAsStreams, PicturesDrainedAtTheEndOfABackwardRunCarryNoTime) {
  auto h = test::header("FF_H264");
  Wrapped w(test::config(h.get(), 1, true));
  gScript.pictureWithoutInput = true;
  // Played backward, the dependent picture arrives before its key frame. It is held until the key
  // arrives, and then both are decoded in coding order.
  w.d.inputSample(test::sample(1, 20, "p"));
  w.d.inputSample(test::sample(0, 10, "key"));
  EXPECT_EQ((std::vector<std::string>{"key", "p"}), gScript.seen);
  EXPECT_EQ(1, gScript.flushed);
  ASSERT_EQ(3u, w.out.samples.size());
  EXPECT_EQ(10, w.out.samples[0]->T);
  EXPECT_EQ(20, w.out.samples[1]->T);
  // The flush has no input sample to take a time from, so its picture carries 0 rather than
  // repeating 20.
  EXPECT_EQ(0, w.out.samples[2]->T) << "drained by the flush";
  EXPECT_EQ("end", w.out.events.back());
}

// The plug-in base's announcement, by the site's flags and the header.
struct Announcer : Mf_MatrixDecoderBare {
  void init() override {}
  const char* decoderName() const override { return "announcer"; }
  std::int32_t decodeSample(MediaSampleRec&, std::int32_t) override { return 0; }
  void announce(int w, int h) {
    width_ = w;
    height_ = h;
    announceOutputSegment();
  }
  const MediaSegmentRec* own() const { return outSegment_.get(); }
};

TEST(PlugInBase, AnnouncementsFollowTheRgbFlagAndCopyTheHeader) {
  // Bit value 2 alone decides: 2 and 6 contain it and give RGB, 0 and 4 do not and give YUY2.
  for (const auto& [flags, format] : {std::pair{2, "RGB/C3"}, {0, "YUY2/C2"}, {6, "RGB/C3"}, {4, "YUY2/C2"}}) {
    test::FrameCollector site;
    site.flags = flags;
    Announcer a;
    auto h = test::header("FF_H264", "cam7");
    a.open(test::config(h.get()), &site);
    a.announce(8, 6);
    a.announce(16, 12);
    ASSERT_EQ(2u, site.segments.size());
    EXPECT_EQ(format, site.segments[0]->RawVideo->Format) << flags;
    EXPECT_EQ("RawVideo", site.segments[0]->Codec);
    EXPECT_EQ("cam7", site.segments[0]->Id);
    EXPECT_EQ("1", site.segments[0]->Segment);
    EXPECT_FALSE(site.segments[0]->SegMeta);
    EXPECT_EQ(8, site.segments[0]->RawVideo->Width);
    EXPECT_EQ(12, a.own()->RawVideo->Height) << "the decoder keeps only the latest";
    // The site owns a copy, so the second announcement leaves the first segment at width 8.
    EXPECT_NE(site.segments[1].get(), a.own());
  }
}

TEST(PlugInBase, TheObjectModelIsInitialisedOncePerThreadAndReleasedWithItsContext) {
  int during = -1, after = -1;
  bool same = false;
  // A fresh thread keeps the counts free of other tests' use of COM. The results are checked after
  // join, so the captured locals are no longer being written.
  std::thread t([&] {
    Mf_ThreadSpecific& a = Mf_ThreadSpecific::instance();
    same = &a == &Mf_ThreadSpecific::instance();
    during = com::coInitializeCount();
    dropCurrentThreadContext();
    after = com::coInitializeCount();
  });
  t.join();
  EXPECT_TRUE(same);
  EXPECT_EQ(1, during);
  EXPECT_EQ(0, after);
}

}  // namespace
}  // namespace ks
