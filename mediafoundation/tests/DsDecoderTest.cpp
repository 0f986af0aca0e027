/*
 * Runs the matrix decoders that drive a filter graph against the H.264 filter registered in the
 * class table, and compares their pictures with those of the built-in libavcodec decoder. The
 * fixture registers the filters and opens a decoder on a collector, which gathers pictures,
 * segments and events in order of arrival. Log lines and graphState show when a graph is built,
 * rebuilt or given up. The last test leaves the decoders out and connects two bare filters through
 * Mf_FilterGraph, with a site that records its callbacks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <typeinfo>

#include "mediafoundation/ds/Mf_Ds2MatrixDecoder.h"
#include "mediafoundation/selection/Mf_DecoderSelection.h"
#include "mediafoundation/standins/Mf_DsH264Filter.h"
#include "mediafoundation/tests/OrderedCollector.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"
#include "mediafoundation/plugins/Mf_StreamDecoder.h"
#include "mediafoundation/runtime/AuxFFmpegDecoders.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "mediaplayer/tests/H264Clip.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::OrderedCollector;

class DsDecoders : public ::testing::Test {
 protected:
  // Registering before each test matters because one test revokes a class id in the table that all
  // of them share.
  void SetUp() override { registerDsDecoderFilters(); }

  // The collector has to know its decoder before open is called. Assigning a fresh collector to
  // site replaces that pointer, so a reset belongs before this call.
  void open(MatrixDecoder& d, const MediaSegmentRec* header) {
    site.decoder = &d;
    d.open(test::config(header), &site);
  }

  OrderedCollector site;
  test::Fixture fixture{"h264.zur"};
};

TEST_F(DsDecoders, EveryVariantDecodesTheFixtureToTheBuiltInDecodersPictures) {
  const std::function<std::unique_ptr<Mf_Ds2MatrixDecoder>()> variants[] = {
      [] { return std::make_unique<Mf_Ds2MatrixDecoderMC>(); },
      [] { return std::make_unique<Mf_Ds2MatrixDecoder>(); },
      [] { return std::make_unique<Mf_Ds2MatrixDecoderDivX>(); },
      [] { return std::make_unique<Mf_Ds2MatrixDecoderElecard>(); },
      [] { return std::make_unique<Mf_Ds2MatrixDecoderLavFilter>(); },
  };
  // With flags 0 all five variants run against the same reference pictures; with kOutputRgb the
  // loop stops after the first variant.
  for (std::int32_t flags : {0, kOutputRgb}) {
    OrderedCollector builtIn;
    builtIn.flags = flags;
    Mx3_FFmpegMatrixDecoder reference;
    test::decodeAll(reference, builtIn, fixture);
    ASSERT_FALSE(builtIn.pictures.empty());
    for (const auto& make : variants) {
      std::unique_ptr<Mf_Ds2MatrixDecoder> d = make();
      const auto& made = *d;
      SCOPED_TRACE(typeid(made).name() + std::string(" flags ") + std::to_string(flags));
      site = OrderedCollector{};
      site.flags = flags;
      open(*d, fixture.header.get());
      // The expected result is 0 even for samples that yield pictures, so what was decoded shows
      // in the collector and not in this value.
      for (std::size_t i = 0; i < fixture.samples.size(); ++i) EXPECT_EQ(0, d->decodeSample(*fixture.sample(i), 0));
      EXPECT_EQ(Mf_Ds2MatrixDecoder::kRunning, d->graphState());
      EXPECT_TRUE(builtIn.pictures == site.pictures) << builtIn.pictures.size() << " " << site.pictures.size();
      ASSERT_EQ(1u, site.segments.size());
      EXPECT_EQ(flags ? "RGB/C3" : "YUY2/C2", site.segments[0]->RawVideo->Format);
      EXPECT_EQ("segment", site.events.front());
      if (flags) break;  // one variant is enough for the other layout
    }
  }
}

TEST_F(DsDecoders, TheGraphIsBuiltAtTheFirstKeyFrameAndRebuiltOnlyForANewSize) {
  test::LogCapture log;
  Mf_Ds2MatrixDecoder d;
  open(d, fixture.header.get());
  // Neither of the first two samples may start a graph: one has a nonzero F, and the other is
  // marked as a key sample but holds only an IDR slice (0x65 & 0x1f = 5) with no sequence
  // parameter set. The explicit length 6 keeps the leading zero bytes in the string.
  std::unique_ptr<MediaSampleRec> dependent = fixture.sample(1);
  ASSERT_NE(0, dependent->F);
  d.decodeSample(*dependent, 0);
  std::unique_ptr<MediaSampleRec> noSps = test::sample(0, 0, std::string("\0\0\0\1\x65\x88", 6));
  d.decodeSample(*noSps, 0);
  EXPECT_EQ(Mf_Ds2MatrixDecoder::kNotBuilt, d.graphState());
  // The second round brings the key frame again at the same size, and the single OK line shows
  // that the running graph was kept.
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < fixture.samples.size(); ++i) d.decodeSample(*fixture.sample(i), 0);
  EXPECT_EQ(1, log.count(log4cplus::INFO_LOG_LEVEL, "Mf_DsMatrixDecoder.OK"));

  test::Fixture change("sizechange.zur");
  site = OrderedCollector{};
  Mf_Ds2MatrixDecoder d2;
  open(d2, change.header.get());
  for (std::size_t i = 0; i < change.samples.size(); ++i) d2.decodeSample(*change.sample(i), 0);
  // The capture still holds the line from the first decoder, so 3 is 1 + 2: this stream builds one
  // graph for each of its two sizes.
  EXPECT_EQ(3, log.count(log4cplus::INFO_LOG_LEVEL, "Mf_DsMatrixDecoder.OK"));
  ASSERT_EQ(2u, site.segments.size());
  EXPECT_LT(site.segments[0]->RawVideo->Width, site.segments[1]->RawVideo->Width);
  EXPECT_EQ(change.samples.size(), site.pictures.size());
}

TEST_F(DsDecoders, PicturesAndPayloadsOfTheWrongSizeAreDroppedAndTheStreamGoesOn) {
  Mf_Ds2MatrixDecoder d;
  open(d, fixture.header.get());
  d.decodeSample(*fixture.sample(0), 0);
  ASSERT_EQ(1u, site.pictures.size());
  const auto& rv = *site.segments.back()->RawVideo;
  test::LogCapture log;
  // One byte more than a YV12 picture needs, as 115201 would be for 320x240, is enough for the
  // picture to be refused.
  d.receiveSample(0, ds::newMediaSample(rv.Width * rv.Height * 3 / 2 + 1).get());
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "cam1 YV12 Size incorrect, sz: " + std::to_string(rv.Width * rv.Height * 3 / 2 + 1)));
  d.decodeSample(*test::sample(1, 0, std::string(200001, '\0')), 0);
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "error!"));
  EXPECT_EQ(1u, site.pictures.size());
  // The next ordinary sample still decodes, so neither refusal cost the graph or the codec's
  // reference pictures.
  d.decodeSample(*fixture.sample(1), 0);
  EXPECT_EQ(2u, site.pictures.size());
  EXPECT_EQ(Mf_Ds2MatrixDecoder::kRunning, d.graphState());
}

TEST_F(DsDecoders, AFilterThatIsNotInstalledFailsTheBuildAndTheSelectionMovesOn) {
  // The class stays revoked through the first half of the selection checks below, and is
  // registered again only for the last one. 80040154 in the expected log line is the COM code for
  // a class that is not registered.
  com::revokeClass(CLSID_CCoreAVCVD);
  test::LogCapture log;
  Mf_Ds2MatrixDecoder d;
  open(d, fixture.header.get());
  for (std::size_t i = 0; i < fixture.samples.size(); ++i) d.decodeSample(*fixture.sample(i), 0);
  EXPECT_EQ(Mf_Ds2MatrixDecoder::kFailed, d.graphState());
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL,
                           "CoCreateInstance(__uuidof(CCoreAVCVD), 0, CLSCTX_INPROC_SERVER, __uuidof(IBaseFilter), "
                           "(LPVOID*)&decoder) failed, hRes: 80040154"));
  EXPECT_TRUE(site.events.empty()) << "no picture and no error segment";

  // Pins the selector to one decoder set; aux switches between the two ways of falling back when
  // that set cannot serve.
  struct Ds2 : Mf_Selector {
    bool aux = true;
    std::string decoderSet() override { return "DSET_DS2"; }
    bool auxAsDefault() override { return aux; }
  } s;
  auto chosen = s.createStreamDecoder("FF_H264");
  ASSERT_TRUE(chosen);
  const auto& chosenObject = *chosen;
  EXPECT_TRUE(typeid(chosenObject) == typeid(ffaux::Mf_FFmpegDecodingStream));
  s.aux = false;
  EXPECT_FALSE(s.createFrameDecoder("FF_H264")) << "the built-in decoder answers";
  // With the class back, the same selector picks the filter decoder although aux is still false.
  registerDsDecoderFilters();
  auto ds = s.createStreamDecoder("FF_H264");
  ASSERT_TRUE(ds);
  const auto& dsObject = *ds;
  EXPECT_TRUE(typeid(dsObject) == typeid(Mf_StreamDecoder<Mf_Ds2MatrixDecoder>));
}

// The sequence parameter set gives whole macroblocks (232 rows as 240);
// the filter's pictures keep that size, so the graph is built once.
TEST_F(DsDecoders, PicturesCroppedInsideTheirLastMacroblockKeepTheGraph) {
  // A height that is not a whole number of macroblocks.
  const std::vector<test::CodedPicture> coded = test::encodeH264Clip(320, 232, 20);
  if (coded.empty()) GTEST_SKIP() << "no H.264 encoder";
  test::LogCapture log;
  Mf_Ds2MatrixDecoder d;
  auto h = test::header("FF_H264");
  open(d, h.get());
  // Every tenth picture, from index 0, goes in as a key sample, so later key samples also meet a
  // running graph and must not rebuild it.
  for (std::size_t i = 0; i < coded.size(); ++i) d.decodeSample(*test::sample(i % 10 ? 1 : 0, 0, coded[i].bytes), 0);
  EXPECT_EQ(1, log.count(log4cplus::INFO_LOG_LEVEL, "Mf_DsMatrixDecoder.OK"));
  ASSERT_EQ(1u, site.segments.size());
  // The decoded pictures have 232 rows, and the filter repeats the last one until there are 240.
  EXPECT_EQ(240, site.segments[0]->RawVideo->Height);
  EXPECT_EQ(coded.size(), site.pictures.size());
}

// The graph's pins on their own, with a site that records what it is told.
struct RecordingSite : Mf_FilterGraph::FilterSite {
  std::vector<std::string> calls;
  void receiveSample(std::int32_t, ds::IMediaSample*) override { calls.push_back("receive"); }
  // This site accepts whatever type it is asked about, so the refusals seen in the test come from
  // the graph and its pins.
  bool checkExportType(std::int32_t, const ds::MediaType&) override { return true; }
  void onRun() override { calls.push_back("run"); }
  bool checkImportType(std::int32_t, const ds::MediaType&) override { return true; }
  win::HRESULT getImportType(int position, ds::MediaType* type) override {
    if (position != 0) return com::E_UNEXPECTED;
    *type = ds::MediaType::video(ds::MEDIASUBTYPE_YV12, 16, 16);
    return win::S_OK;
  }
  void setExportType(const ds::MediaType&, bool reconnecting) override {
    calls.push_back(reconnecting ? "reconnect" : "type");
  }
};

TEST(FilterGraph, PinsConnectRefuseReconnectionAndReportMissingPins) {
  ds::registerFilterGraph();
  RecordingSite site;
  com::ComPtr<Mf_FilterGraph::Filter> source(new Mf_FilterGraph::Filter()), sink(new Mf_FilterGraph::Filter());
  source->setSite(&site);
  sink->setSite(&site);
  source->addImportPin();
  sink->addExportPin();
  EXPECT_EQ(nullptr, source->GetPin(source->GetPinCount()));

  test::LogCapture log;
  {
    // The graph lives in an inner scope so that its destructor runs before the checks after it,
    // while source and sink are still held.
    Mf_FilterGraph graph;
    ASSERT_EQ(win::S_OK, graph.InitFilterGraph());
    EXPECT_EQ(win::E_FAIL, graph.InitFilterGraph());
    graph.AddFilter(source.get(), L"SourceInput");
    graph.AddFilter(sink.get(), L"Export");
    // The sink has only pin 0, so pin 1 is not found and the connection fails with 0x80004003,
    // E_POINTER.
    EXPECT_TRUE(win::FAILED(graph.Connect(source.get(), 0, sink.get(), 1)));
    EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "Cannot find input pin-1 of filter"));
    EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "Error ConnectDirect hr=0x80004003"));
    ASSERT_EQ(win::S_OK, graph.Connect(source.get(), 0, sink.get(), 0));
    // Exactly one entry also proves that the failed attempt above never reached the site.
    EXPECT_EQ(std::vector<std::string>{"type"}, site.calls);

    ds::MediaType other = ds::MediaType::video(ds::MEDIASUBTYPE_YUY2, 32, 32);
    // The pin refuses the new type but still tells the site about it, which is how a size change
    // can become known while the old connection stands.
    EXPECT_EQ(ds::VFW_E_ALREADY_CONNECTED, sink->GetPin(0)->ReceiveConnection(source->GetPin(0), other));
    EXPECT_EQ("reconnect", site.calls.back());
    EXPECT_EQ(win::S_OK, graph.Run());
    EXPECT_EQ("run", site.calls.back());
  }
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "~Mf_FilterGraph"));
  com::ComPtr<ds::IPin> peer;
  EXPECT_EQ(ds::VFW_E_NOT_CONNECTED, source->GetPin(0)->ConnectedTo(peer.put())) << "the teardown disconnects";
}

}  // namespace
}  // namespace ks
