// The configurations decoders and encoders are opened with, and the media
// player's state.
#include <gtest/gtest.h>

#include "mediaplayer/schema/DecodeStreamRecords.gen.h"
#include "testsupport/RoundTripSupport.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::expectRoundTrips;
using rtest::parseAs;
using Case = rtest::Sample;

TEST(DecodeStream, ReadAndWriteAsTheirSchemasSay) {
  // A third text is given where the output differs from the input. Attributes that hold their
  // default are left out, such as Interval='1000ms' or SlowFactor='1', and children come in schema
  // order, MediaSegment before SubRateReport. AutoStream='0' stays because its default is 1.
  const Case cases[] = {
      {&MX_DecodeStreamRec_Impl::getSchema,
       "<MX_DecodeStream Id='viewer1' BufferType='1' IsBkwd='Y' VideoCodingType='3'><MediaSegment Id='s' "
       "Codec='H264'></MediaSegment><SubRateReport Interval='2000ms' Stop='Y'/></MX_DecodeStream>"},
      {&MX_DecodeStreamRec_Impl::getSchema,
       "<MX_DecodeStream><SubRateReport Interval='1000ms'/><MediaSegment Codec='JPEG'/></MX_DecodeStream>",
       "<MX_DecodeStream><MediaSegment Codec='JPEG'></MediaSegment><SubRateReport/></MX_DecodeStream>"},
      {&MX_EncodeStreamRec_Impl::getSchema,
       "<MX_EncodeStream Codec='H264' Quality='2' Bitrate='512000' Quant='20' MaxBframes='1' Fps='25' "
       "MaxKeyInterval='50' Profile='66'><MediaSegment Codec='RawVideo'></MediaSegment></MX_EncodeStream>"},
      {&MP_StateRec_Impl::getSchema, "<MP_State SlowFactor='1' FastFactor='1' AutoStream='1'/>",
       "<MP_State></MP_State>"},
      {&MP_StateRec_Impl::getSchema,
       "<MP_State IsPaused='Y' IsLive='Y' IsStopped='Y' IsBkwd='Y' IsBuffered='Y' Time='1500ms' SlowFactor='2' "
       "FastFactor='4' Channel='c' StreamIndex='1' AutoStream='0' IFrameOnly='1' RndAudio='Y' Mic='Y' "
       "VideoDetection='3'><MediaSegment Id='m'></MediaSegment></MP_State>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);
}

TEST(DecodeStream, ConfigurationsMadeInCode) {
  std::unique_ptr<MX_DecodeStreamRec_Impl> dec = MX_DecodeStreamRec::create();
  // A new record holds only defaults, so no attribute is written.
  EXPECT_EQ(compose(*dec), "<MX_DecodeStream></MX_DecodeStream>");
  EXPECT_EQ(compose(*MX_EncodeStreamRec::create()), "<MX_EncodeStream></MX_EncodeStream>");

  // Without a unit the number counts steps of 100 ns: 20000000 / 10000 gives the 2000ms written
  // below.
  auto report = parseAs<MX_SubscribeRateReportRec>(&MX_SubscribeRateReportRec_Impl::getSchema,
                                                   "<MX_SubscribeRateReport Interval='20000000'/>");
  ASSERT_TRUE(report);
  // Attached before the segment, yet written after it: the order of assignment does not matter.
  dec->SubRateReport.reset(std::move(report));
  auto seg = newMediaSegmentRec();
  seg->Codec = "H264";
  dec->MediaSegment.reset(std::move(seg));
  const std::string written =
      "<MX_DecodeStream><MediaSegment Codec='H264'></MediaSegment><SubRateReport Interval='2000ms'/>"
      "</MX_DecodeStream>";
  EXPECT_EQ(compose(*dec), written);

  auto copy = dec->clone();
  // Changes the clone's child and then destroys the clone. A shared child would show as MPEG4 in
  // the source, or be gone.
  copy->MediaSegment->Codec = "MPEG4";
  copy.reset();
  EXPECT_EQ(compose(*dec), written) << "the clone shares no child with its source";
}

}  // namespace
}  // namespace ks
