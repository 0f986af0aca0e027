/*
 * Tests the Media Foundation transform decoders in two ways. The first part feeds them fixtures
 * and compares pictures, announcements and return values with the built-in FFmpeg decoder, then
 * takes away a class or the whole platform to see how opening and selection fail. The second part
 * registers a scripted transform under the H.264 class id to offer output layouts and byte counts
 * that the fixtures do not. Class registration and the platform switch are shared by the whole
 * process, so what one test changes lasts until another call sets it again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "mediafoundation/selection/Mf_DecoderSelection.h"
#include "mediafoundation/standins/Mf_DecoderTransforms.h"
#include "mediafoundation/transform/Mf_TransformDecoders.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"
#include "mediafoundation/plugins/Mf_StreamDecoder.h"
#include "mediafoundation/runtime/AuxFFmpegDecoders.h"
#include "mediafoundation/tests/OrderedCollector.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

// The raised text is the source text of the failed check, which is why its quotes are escaped and
// doubled.
constexpr const char* kComFailed = "0 && \"Calls to \"\"COM/OLE\"\" failed.\"";

using test::OrderedCollector;

using test::decodeAll;

class TransformDecoders : public ::testing::Test {
 protected:
  // Runs before every test of this fixture, so a class revoked by one of them is registered again
  // for the next.
  void SetUp() override { registerMfDecoderTransforms(); }
};

// The three transform decoders against the built-in FFmpeg frame decoder
// over the same fixtures, in both output layouts.
TEST_F(TransformDecoders, DecodeTheFixturesToTheBuiltInDecodersPictures) {
  struct Row {
    const char* fixture;
    // A factory rather than an object, since each combination of fixture and flags needs a decoder
    // that has not been opened yet.
    std::function<std::unique_ptr<MatrixDecoder>()> make;
  };
  const Row rows[] = {
      {"h264.zur", [] { return std::make_unique<Mf_H264MatrixDecoder>(); }},
      {"mpeg4.zur", [] { return std::make_unique<Mf_MPEG4MatrixDecoder>(); }},
      {"mjpeg.zur", [] { return std::make_unique<Mf_JpegMatrixDecoder>(); }},
  };
  for (const Row& r : rows) {
    for (std::int32_t flags : {0, kOutputRgb}) {
      SCOPED_TRACE(std::string(r.fixture) + " flags " + std::to_string(flags));
      test::Fixture f(r.fixture);
      OrderedCollector builtIn, plugged;
      // Set before decodeAll, because the decoders take the site's flags into account when they
      // open.
      builtIn.flags = plugged.flags = flags;
      Mx3_FFmpegMatrixDecoder reference;
      decodeAll(reference, builtIn, f);
      std::unique_ptr<MatrixDecoder> d = r.make();
      decodeAll(*d, plugged, f);
      // Guards the comparison below, which two empty lists would pass.
      ASSERT_FALSE(builtIn.pictures.empty());
      EXPECT_EQ(builtIn.pictures.size(), plugged.pictures.size());
      // Compares the picture bytes in full; the sizes are compared separately above so that a
      // wrong count is reported as such.
      EXPECT_TRUE(builtIn.pictures == plugged.pictures);
      ASSERT_FALSE(plugged.segments.empty());
      EXPECT_EQ(flags ? "RGB/C3" : "YUY2/C2", plugged.segments.back()->RawVideo->Format);
      EXPECT_EQ("segment", plugged.events.front()) << "the first picture follows its announcement";
    }
  }
}

TEST_F(TransformDecoders, ASizeChangeIsAnnouncedBeforeThePicturesOfTheNewSize) {
  test::Fixture f("sizechange.zur");
  OrderedCollector site;
  Mf_H264MatrixDecoder d;
  // Zero is not a failure here: this decoder's decodeSample does not count its pictures, whereas
  // the MPEG-4 and JPEG ones return 1 for each. The site's list is what tells.
  EXPECT_EQ(0, decodeAll(d, site, f)) << "the H.264 decoder reports its pictures to the site only";
  ASSERT_EQ(2u, site.segments.size());
  EXPECT_LT(site.segments[0]->RawVideo->Width, site.segments[1]->RawVideo->Width);
  EXPECT_EQ(f.samples.size(), site.pictures.size());
  EXPECT_EQ("segment", site.events.front());
}

TEST_F(TransformDecoders, Mpeg4WaitsForAKeyFrameWithItsSizeAndRebuildsOnlyOnANewSize) {
  test::Fixture f("mpeg4.zur");
  OrderedCollector site;
  Mf_MPEG4MatrixDecoder d;
  site.decoder = &d;
  d.open(test::config(f.header.get()), &site);
  // Dependent pictures, and a key frame without its size, come before any transform.
  std::unique_ptr<MediaSampleRec> dependent = f.sample(1);
  // Makes sure that the fixture's second sample really is a dependent picture, or the next check
  // would prove nothing.
  ASSERT_NE(0, dependent->F);
  EXPECT_EQ(0, d.decodeSample(*dependent, 0));
  // Marked as a key frame by its F of 0, but a hundred zero bytes contain no layer header to take
  // a size from.
  std::unique_ptr<MediaSampleRec> bare = test::sample(0, 0, std::string(100, '\0'));
  EXPECT_EQ(0, d.decodeSample(*bare, 0));
  EXPECT_TRUE(site.events.empty());

  // Capturing starts here, so the single "Input type OK." counted below belongs to the run of real
  // samples.
  test::LogCapture log;
  int pictures = 0;
  // Begins again at sample 0, whose header provides the size that the refused samples lacked.
  for (std::size_t i = 0; i < f.samples.size(); ++i) pictures += d.decodeSample(*f.sample(i), 0);
  EXPECT_EQ(static_cast<int>(f.samples.size()), pictures);
  EXPECT_EQ(1u, site.segments.size()) << "key frames of the same size keep the transform";
  EXPECT_EQ(1, log.count(log4cplus::INFO_LOG_LEVEL, "Input type OK."));
}

TEST_F(TransformDecoders, AJpegHeaderThatCannotBeReadKeepsTheTransformAndItsSize) {
  test::Fixture f("mjpeg.zur");
  OrderedCollector site;
  Mf_JpegMatrixDecoder d;
  site.decoder = &d;
  d.open(test::config(f.header.get()), &site);
  EXPECT_EQ(1, d.decodeSample(*f.sample(0), 0));
  std::unique_ptr<MediaSampleRec> broken = f.sample(1);
  // The explicit length is 2 + 7 = 9 bytes. The second escape ends at the g, which is not a hex
  // digit, so the body starts with the JPEG start marker followed by text.
  broken->body.assign(std::string("\xff\xd8garbage", 9));
  // The return value is left unchecked; the two pictures counted at the end show that this sample
  // added none.
  d.decodeSample(*broken, 0);  // the transform finds no picture in it
  EXPECT_EQ(1, d.decodeSample(*f.sample(2), 0));
  // One announcement for all three samples: the unreadable header neither changed the size nor led
  // to a new transform.
  EXPECT_EQ(1u, site.segments.size());
  EXPECT_EQ(2u, site.pictures.size());
}

TEST_F(TransformDecoders, ACodecOfAnotherDecoderIsRefusedAtOpen) {
  OrderedCollector site;
  // A codec that none of the three accepts. Each open raises the text of its own condition, so the
  // strings follow the source expressions exactly.
  auto h = test::header("FF_H263");
  Mf_H264MatrixDecoder h264;
  EXPECT_EQ("seg->Codec == \"FF_H264\"", test::raisedText([&] { h264.open(test::config(h.get()), &site); }));
  Mf_MPEG4MatrixDecoder mpeg4;
  EXPECT_EQ("seg->Codec == \"MPEG4\" || seg->Codec == \"FF_MPEG4\"",
            test::raisedText([&] { mpeg4.open(test::config(h.get()), &site); }));
  Mf_JpegMatrixDecoder jpeg;
  EXPECT_EQ("seg->Codec == \"JPEG\"", test::raisedText([&] { jpeg.open(test::config(h.get()), &site); }));
}

TEST_F(TransformDecoders, AMissingTransformFailsWithItsCallText) {
  // Only the H.264 class goes, while the platform stays, so the decoder can be constructed and the
  // failure comes from open.
  com::revokeClass(CLSID_CMSH264DecoderMFT);
  test::LogCapture log;
  auto h = test::header("FF_H264");
  OrderedCollector site;
  Mf_H264MatrixDecoder d;
  EXPECT_EQ(kComFailed, test::raisedText([&] { d.open(test::config(h.get()), &site); }));
  // The log has the source text of the failing call and its result; 80040154 is COM's "class not
  // registered".
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL,
                           "CoCreateInstance(__uuidof(CMSH264DecoderMFT), 0, CLSCTX_INPROC_SERVER, "
                           "__uuidof(IMFTransform), (LPVOID*)&decoder) failed, hRes: 80040154"));

  // A wrapping stream raises it from its own open.
  test::StreamCollector out;
  Mf_StreamDecoder<Mf_H264MatrixDecoder> s;
  EXPECT_EQ(kComFailed, test::raisedText([&] { s.open(test::config(h.get()), &out, &out); }));
}

TEST_F(TransformDecoders, WithoutTheMediaPlatformNoDecoderIsMadeAndTheSelectionMovesOn) {
  mf::setMfplatInstalled(false);
  // Without the platform the constructor itself raises, before any open.
  EXPECT_EQ("hMfplat", test::raisedText([] { Mf_H264MatrixDecoder d; }));

  // Fixes just the set and the flag. installed() is left to the base class, so its real check for
  // Media Foundation is what gets tested.
  struct MfSet : Mf_Selector {
    std::string decoderSet() override { return "DSET_MF"; }
    bool auxAsDefault() override { return true; }
  } s;
  test::LogCapture log;
  {
    auto stream = s.createStreamDecoder("FF_H264");
    ASSERT_TRUE(stream);
    // typeid looks through the reference to the object's dynamic type, so this demands exactly
    // this class.
    const auto& streamObject = *stream;
    EXPECT_TRUE(typeid(streamObject) == typeid(ffaux::Mf_FFmpegDecodingStream));
  }
  // DSET_MF lists no second choice for MPEG-4, so nothing is left once Media Foundation is passed
  // over.
  EXPECT_FALSE(s.createFrameDecoder("MPEG4")) << "the built-in decoder answers";
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "[mf]FF_H264: Media Foundation not installed"));

  // Once the platform is there the next decoder loads it.
  mf::setMfplatInstalled(true);
  // The same selector now succeeds, so the earlier refusal was not remembered.
  auto mf = s.createFrameDecoder("MPEG4");
  ASSERT_TRUE(mf);
  const auto& mfObject = *mf;
  EXPECT_TRUE(typeid(mfObject) == typeid(Mf_MPEG4MatrixDecoder));
  // The platform is present but the class is not, the other way in which a choice can drop out.
  com::revokeClass(CLSID_CMpeg4sDecMFT);
  EXPECT_FALSE(s.createFrameDecoder("MPEG4")) << "a transform that is not installed falls through";
}

// The stream wrapper carries the transform decoders' pictures as samples.
TEST_F(TransformDecoders, AsStreamsTheyDeliverOnePictureSamplePerCodedPicture) {
  test::Fixture f("h264.zur");
  test::StreamCollector out;
  Mf_StreamDecoder<Mf_H264MatrixDecoder> s;
  s.open(test::config(f.header.get()), &out, &out);
  for (std::size_t i = 0; i < f.samples.size(); ++i) s.inputSample(f.sample(i));
  ASSERT_EQ(1u, out.segments.size());
  EXPECT_EQ("YUY2/C2", out.segments[0]->RawVideo->Format);
  const auto pictures = out.pictures();
  ASSERT_EQ(f.samples.size(), pictures.size());
  // YUY2 takes 2 bytes a pixel, without padding between rows.
  const std::size_t bytes = 2u * out.segments[0]->RawVideo->Width * out.segments[0]->RawVideo->Height;
  for (const MediaSampleRec* p : pictures) EXPECT_EQ(bytes, p->body.size());
}

}  // namespace
}  // namespace ks

namespace ks {
namespace {

using namespace mf;

// A transform under the H.264 class id that reports one stream change and
// then hands out one picture per input, offering only the output types
// and writing only the bytes the test gives it.
struct ScriptedTransform final : com::ComObject<IMFTransform> {
  // Static because the decoder creates the transform through its class id and the test never holds
  // the object. Both values stay until overwritten, so each row sets both before it opens a
  // decoder.
  static inline std::vector<GUID> outputs;
  static inline DWORD written = 0;  // bytes of each picture
  // Kept per object, so each new decoder goes through the stream change again.
  bool changed = false, pending = false;

  HRESULT GetInputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
    if (index > 0) return MF_E_NO_MORE_TYPES;
    return MFCreateMediaType(type);
  }
  HRESULT SetInputType(DWORD, IMFMediaType*, DWORD) override { return win::S_OK; }
  HRESULT GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
    // No layouts are offered until the stream change has been reported, so the decoder has to ask
    // again after it.
    if (!changed) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // Ends the enumeration; a decoder that has found nothing usable by then has no layout to copy
    // from.
    if (index >= outputs.size()) return MF_E_NO_MORE_TYPES;
    MFCreateMediaType(type);
    (*type)->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    (*type)->SetGUID(MF_MT_SUBTYPE, outputs[index]);
    (*type)->SetUINT64(MF_MT_FRAME_SIZE, packSize(4, 2));
    return win::S_OK;
  }
  HRESULT SetOutputType(DWORD, IMFMediaType*, DWORD) override { return win::S_OK; }
  HRESULT GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
    // Room for the largest picture of the rows, 16 bytes, with some to spare.
    info->cbSize = 64;
    return win::S_OK;
  }
  HRESULT ProcessMessage(MFT_MESSAGE_TYPE, std::uintptr_t) override { return win::S_OK; }
  HRESULT ProcessInput(DWORD, IMFSample*, DWORD) override {
    pending = true;
    return win::S_OK;
  }
  HRESULT ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER* out, DWORD*) override {
    if (!pending) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (!changed) {
      // pending stays set, so the input is not lost: the first sample gives the stream change,
      // then its picture on the next call, then the request for more input.
      changed = true;
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    pending = false;
    ComPtr<IMFMediaBuffer> b;
    out->pSample->ConvertToContiguousBuffer(b.put());
    BYTE* p = nullptr;
    DWORD max = 0;
    b->Lock(&p, &max, nullptr);
    // Never writes past the buffer received, whatever size the test asks for.
    const DWORD n = std::min(written, max);
    if (n) std::memset(p, 0x80, n);
    // The length set here is how a short picture becomes visible to the decoder, since the buffer
    // itself stays larger.
    b->SetCurrentLength(n);
    b->Unlock();
    return win::S_OK;
  }
};

TEST(TransformOutput, PicturesWithoutAUsableLayoutOrWithTooFewBytesAreNotCopied) {
  // Takes the place of the H.264 class. This is a plain TEST, so the fixture's SetUp does not run
  // and put the usual transform back first.
  com::registerClass(CLSID_CMSH264DecoderMFT, [](com::REFIID iid, void** out) {
    return com::makeObject<IMFTransform, ScriptedTransform>()->QueryInterface(iid, out);
  });
  struct Row {
    std::vector<GUID> outputs;
    DWORD written;
    std::size_t reported;  // pictures the site is told of
  };
  // At 4 by 2 pixels, YUY2 needs 16 bytes and the 4:2:0 layouts need 12. NV12 is passed over in
  // favour of YUY2 where both are offered; alone it leaves the pictures reported but not copied.
  // One byte too few, 15 or 11, and they are not reported at all.
  const Row rows[] = {
      {{MFVideoFormat_NV12}, 12, 2},                      // reported, nothing copied
      {{MFVideoFormat_NV12, MFVideoFormat_YUY2}, 16, 2},  // a whole YUY2 picture
      {{MFVideoFormat_YUY2}, 15, 0},                      // one byte short
      {{MFVideoFormat_YV12}, 11, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.written);
    ScriptedTransform::outputs = r.outputs;
    ScriptedTransform::written = r.written;
    test::OrderedCollector site;
    Mf_H264MatrixDecoder d;
    site.decoder = &d;
    auto h = test::header("FF_H264");
    d.open(test::config(h.get()), &site);
    // Two inputs, hence 2 wherever pictures are reported: the first one also brings the stream
    // change and still yields its picture.
    d.decodeSample(*test::sample(0, 0, "x"), 0);
    d.decodeSample(*test::sample(1, 0, "y"), 0);
    EXPECT_EQ(r.reported, site.pictures.size());
    // Only the row with 16 bytes is copied. There each picture must be all 0x80, as the transform
    // wrote it, and in the NV12 row it must not be.
    const bool copied = r.written == 16;
    for (const auto& p : site.pictures) EXPECT_EQ(copied, p == test::Bytes(16, 0x80));
  }
}

}  // namespace
}  // namespace ks
