/*
 * Tests Mf_MfxMatrixDecoder against a double of the SDK that decodes with libavcodec, so its
 * pictures can be compared with the built-in decoder's. The fixture installs the double for each
 * test and removes it afterwards; tests steer it through scripted statuses and read its call
 * counters. Within the double, DecodeHeader stores the bytes that DecodeInit feeds to the codec,
 * and DecodeFrameAsync then fills the caller's surface. The surface pool is checked directly, and
 * the last test runs without the double.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <typeinfo>

#include "mediafoundation/mfx/Mf_MfxApi.h"
#include "mediafoundation/mfx/Mf_MfxMatrixDecoder.h"
#include "mediafoundation/selection/Mf_DecoderSelection.h"
#include "mediaplayer/ffmpeg/FFVideoCore.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"
#include "mediafoundation/probes/PictureSizeProbes.h"
#include "mediafoundation/tests/OrderedCollector.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

// An SDK that decodes with libavcodec into the surfaces it is given, and
// answers scripted statuses first when a test asks for them.
struct FakeSdk final : Mf_MfxApi {
  mfxStatus initStatus = MFX_ERR_NONE;
  std::deque<mfxStatus> frameStatuses;  // answered before decoding
  bool repeatLast = false;              // the last scripted status forever
  int headers = 0, inits = 0, closes = 0, frames = 0, sessionsClosed = 0;
  FFVideoCore core;
  std::vector<std::uint8_t> header;
  // Only its address is used, as a session handle that is not null.
  int session = 0;

  mfxStatus Init(mfxIMPL, mfxVersion*, mfxSession* s) override {
    *s = reinterpret_cast<mfxSession>(&session);
    return initStatus;
  }
  mfxStatus Close(mfxSession) override {
    ++sessionsClosed;
    return MFX_ERR_NONE;
  }
  mfxStatus DecodeHeader(mfxSession, mfxBitstream* bs, mfxVideoParam* p) override {
    ++headers;
    header.assign(bs->Data, bs->Data + bs->DataLength);
    std::int32_t w = 0, h = 0;
    // Without a readable sequence parameter set there is no size, and the caller is asked for more
    // data.
    if (!probeH264SpsSize(bs->Data, bs->DataLength, &w, &h)) return MFX_ERR_MORE_DATA;
    p->mfx.FrameInfo.Width = static_cast<mfxU16>(w);
    p->mfx.FrameInfo.Height = static_cast<mfxU16>(h);
    p->mfx.FrameInfo.FourCC = MFX_FOURCC_NV12;
    p->mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    return MFX_ERR_NONE;
  }
  mfxStatus DecodeInit(mfxSession, mfxVideoParam*) override {
    ++inits;
    // Like the SDK, the decoder knows the parameter sets from its initialisation.
    core.open(AV_CODEC_ID_H264);
    core.send(header.data(), header.size());
    return MFX_ERR_NONE;
  }
  mfxStatus DecodeFrameAsync(mfxSession, mfxBitstream* bs, mfxFrameSurface1* work, mfxFrameSurface1** out,
                             mfxSyncPoint* sync) override {
    ++frames;
    if (!frameStatuses.empty()) {
      const mfxStatus st = frameStatuses.front();
      // With repeatLast the final entry stays in the queue: for statuses A, B the calls answer A,
      // B, B and so on. A scripted answer returns before the bitstream is read, so the codec never
      // sees that input.
      if (!repeatLast || frameStatuses.size() > 1) frameStatuses.pop_front();
      return st;
    }
    core.send(bs->Data + bs->DataOffset, bs->DataLength);
    FFPicture p;
    if (!core.receive(p)) return MFX_ERR_MORE_DATA;
    for (int r = 0; r < p.height; ++r) {
      std::memcpy(work->Data.Y + r * work->Data.Pitch, p.planes[0] + r * p.strides[0], p.width);
      // Chroma has half the rows, so it is written on even rows only: luma row 6 fills chroma row
      // 3. NV12 interleaves the samples, so x = 5 puts Cb in byte 10 and Cr in byte 11 of that
      // row.
      if (r % 2) continue;
      std::uint8_t* uv = work->Data.UV + (r / 2) * work->Data.Pitch;
      for (int x = 0; x < p.width / 2; ++x) {
        uv[2 * x] = p.planes[1][(r / 2) * p.strides[1] + x];
        uv[2 * x + 1] = p.planes[2][(r / 2) * p.strides[2] + x];
      }
    }
    *out = work;
    *sync = reinterpret_cast<mfxSyncPoint>(work);
    return MFX_ERR_NONE;
  }
  mfxStatus DecodeClose(mfxSession) override {
    ++closes;
    return MFX_ERR_NONE;
  }
  // The surface is already filled when DecodeFrameAsync returns, so there is nothing to wait for.
  mfxStatus SyncOperation(mfxSession, mfxSyncPoint, mfxU32) override { return MFX_ERR_NONE; }
};

using Site = test::OrderedCollector;

class MfxDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<FakeSdk>();
    // The pointer is only borrowed: ownership moves to replaceMfxApi, and sdk must not be used
    // after TearDown.
    sdk = fake.get();
    replaceMfxApi(std::move(fake));
  }
  void TearDown() override { replaceMfxApi(nullptr); }

  void open(Mf_MfxMatrixDecoder& d, const MediaSegmentRec* header) {
    site.decoder = &d;
    d.open(test::config(header), &site);
  }

  FakeSdk* sdk = nullptr;
  Site site;
  test::Fixture fixture{"h264.zur"};
};

TEST_F(MfxDecoder, DecodesTheFixtureToTheBuiltInDecodersPictures) {
  for (std::int32_t flags : {0, kOutputRgb}) {
    SCOPED_TRACE(flags);
    Site builtIn;
    builtIn.flags = flags;
    Mx3_FFmpegMatrixDecoder reference;
    test::decodeAll(reference, builtIn, fixture);

    site = Site{};
    site.flags = flags;
    // Both passes of the loop share one double, so initialisations are counted as a difference.
    const int initsBefore = sdk->inits;
    Mf_MfxMatrixDecoder d;
    open(d, fixture.header.get());
    int delivered = 0;
    // Here decodeSample returns the number of pictures delivered, and the sum has to match the
    // reference.
    for (std::size_t i = 0; i < fixture.samples.size(); ++i) delivered += d.decodeSample(*fixture.sample(i), 0);
    EXPECT_EQ(static_cast<int>(builtIn.pictures.size()), delivered);
    EXPECT_TRUE(builtIn.pictures == site.pictures);
    ASSERT_FALSE(site.events.empty());
    EXPECT_EQ("segment", site.events.front()) << "the key sample's own picture follows the announcement";
    EXPECT_EQ(1u, site.segments.size());
    EXPECT_EQ(1, sdk->inits - initsBefore) << "repeated identical parameter sets change nothing";
  }
}

TEST_F(MfxDecoder, SamplesThatCarryNothingToDecodeDeliverNothing) {
  Mf_MfxMatrixDecoder d;
  open(d, fixture.header.get());
  std::unique_ptr<MediaSampleRec> key = fixture.sample(0);
  key->F = 2;
  EXPECT_EQ(0, d.decodeSample(*key, 0));
  EXPECT_EQ(0, sdk->headers) << "no parameter sets are taken from F 2";
  // The bytes begin like a sequence parameter set (0x67 & 0x1f = 7), but with no start code before
  // them they are not taken as one.
  std::unique_ptr<MediaSampleRec> noStartCode = test::sample(0, 0, std::string("\x67\x42\x00\x1e\x95\xa8", 6));
  EXPECT_EQ(0, d.decodeSample(*noStartCode, 0));
  EXPECT_EQ(0, sdk->headers);

  // The decoder initialises and feeds the key sample once, and gets no picture. The empty sample
  // after it must not cause a second frame call, so frames stays at 1.
  sdk->frameStatuses = {MFX_ERR_MORE_DATA};
  EXPECT_EQ(0, d.decodeSample(*fixture.sample(0), 0));
  EXPECT_EQ(1, sdk->inits);
  EXPECT_TRUE(site.pictures.empty());
  EXPECT_EQ(0, d.decodeSample(*test::sample(1, 0, std::string()), 0)) << "the emptied bitstream is not fed again";
  EXPECT_EQ(1, sdk->frames);
}

TEST_F(MfxDecoder, ASdkThatNeverFinishesAFrameIsGivenUpOn) {
  Mf_MfxMatrixDecoder d;
  open(d, fixture.header.get());
  // A single decodeSample call would otherwise loop on this status forever; the retry limit ends
  // it and drops the frame.
  sdk->frameStatuses = {MFX_ERR_MORE_SURFACE};
  sdk->repeatLast = true;
  test::LogCapture log;
  EXPECT_EQ(0, d.decodeSample(*fixture.sample(0), 0));
  EXPECT_EQ(Mf_MfxMatrixDecoder::kMaxRetries, sdk->frames);
  EXPECT_TRUE(log.contains(log4cplus::WARN_LOG_LEVEL, "frame dropped"));
  // An empty script lets the double decode again, whatever repeatLast says.
  sdk->frameStatuses.clear();
  EXPECT_EQ(1, d.decodeSample(*fixture.sample(0), 0)) << "the next key frame decodes";
}

TEST_F(MfxDecoder, TheSurfacePoolReusesMatchingSurfacesAndDropsIdleOnesOfAnotherSize) {
  Mf_MfxGlobal& pool = Mf_MfxGlobal::instance();
  // The pool is one shared instance, so it is emptied first to make the absolute counts below
  // hold.
  pool.releaseFreeSurfaces();
  mfxFrameInfo small{}, large{};
  small.FourCC = large.FourCC = MFX_FOURCC_NV12;
  small.Width = 16, small.Height = 16, large.Width = 32, large.Height = 32;
  MfxFrameSurface* a = pool.acquireSurface(small);
  MfxFrameSurface* held = pool.acquireSurface(small);
  EXPECT_NE(a, held);
  // A surface is free only when both inUse and Locked are clear. This one is no longer in use but
  // still locked, so the next small request must return a instead.
  held->surface.Data.Locked = 1;  // the SDK keeps it as a reference
  held->inUse = false;
  pool.setInUse(&a->surface, false);
  EXPECT_EQ(a, pool.acquireSurface(small));
  pool.setInUse(&a->surface, false);
  // Asking for the large size removes a, which leaves held and b; a must not be touched from here
  // on.
  MfxFrameSurface* b = pool.acquireSurface(large);
  EXPECT_EQ(2u, pool.surfaceCount()) << "the idle small surface went, the locked one stayed";
  EXPECT_EQ(32, b->surface.Data.Pitch);
  mfxFrameInfo yuy2 = large;
  yuy2.FourCC = MFX_FOURCC_YUY2;
  EXPECT_EQ("0 && \"Unsupported codec format!\"", test::raisedText([&] { pool.acquireSurface(yuy2); }));
  // Unlocking the last surface lets the release empty the pool, so nothing is left in it for later
  // tests.
  held->surface.Data.Locked = 0;
  pool.setInUse(&b->surface, false);
  pool.releaseFreeSurfaces();
  EXPECT_EQ(0u, pool.surfaceCount());
}

// On this machine the real SDK has no implementation to open.
TEST(MfxRealSdk, ItsInitialisationFailureIsLoggedAndTheBuiltInDecoderServes) {
  test::LogCapture log;
  Site site;
  Mf_MfxMatrixDecoder d;
  auto h = test::header("FF_H264");
  // This test does not use the fixture, so open reaches the real SDK and raises the failed check's
  // text.
  EXPECT_EQ("ret == MFX_ERR_NONE", test::raisedText([&] { d.open(test::config(h.get()), &site); }));
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "ret == MFX_ERR_NONE: session->Init() failed: "));

  struct Ds5 : Mf_Selector {
    std::string decoderSet() override { return "DSET_DS5"; }
    bool auxAsDefault() override { return false; }
  } s;
  // An empty result means that the selector leaves the stream to the built-in decoder.
  EXPECT_FALSE(s.createFrameDecoder("FF_H264"));
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "[mf]FF_H264: Media SDK not installed"));
}

}  // namespace
}  // namespace ks
