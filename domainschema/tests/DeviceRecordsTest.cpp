#include <gtest/gtest.h>

#include <string>

#include "domainschema/DeviceRecords.gen.h"
#include "testsupport/RoundTripSupport.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::expectRoundTrips;
using rtest::parseAs;
using rtest::Sample;

TEST(DeviceRecords, RoundTripExactly) {
  const Sample samples[] = {
      {&DeviceControlRec_Impl::getSchema,
       "<DeviceControl Name='ch1'><PtzControl Command='PanLeft' Value='5' dx='-3' dy='2'/><ChannelControl "
       "Command='c' Value='v'/><DriverControl Command='d'/><SerialPtz Cmd='c' P1='1' P2='-2'/><WaveIn Id='w'>"
       "~Bpcm~X</WaveIn><BinaryInfo Command='c'>~B~2~X</BinaryInfo></DeviceControl>"},
      {&DeviceControlRec_Impl::getSchema, "<DeviceControl></DeviceControl>"},
      {&DeviceInfoRec_Impl::getSchema,
       "<DeviceInfo Name='ch1' Param='cind.rec' Value='1' Verb='1'><Attributes><Attr Name='a' Value='b' "
       "Options='o'/></Attributes><BinaryInfo/></DeviceInfo>"},
      {&DI_AttributesRec_Impl::getSchema,
       "<Attributes><Attr/><DriverMapList Rid='l' ForceText='Y'><Series Rid='s' Text='S' AltDriver='alt'>"
       "<Model Rid='m1'></Model><Model AltDriver='x'><Res Rid='m2' En='Two'/></Model></Series>"
       "<Res Rid='l' En='List'/></DriverMapList></Attributes>"},
      {&DriverMapRec_Impl::getSchema, "<DriverMap DriverT1='a' DriverT3='c'/>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);
}

// The request the live-view control builds for a PTZ command.
TEST(DeviceRecords, APtzRequestIsWrittenUnderItsPlaceAndReadBack) {
  auto request = newDeviceControlRec();
  request->Name = "ch1";
  auto ptz = newDC_PtzControlRec();
  ptz->Command = "x";
  ptz->dy = -3;
  request->PtzControl.reset(std::move(ptz));
  const std::string text = compose(*request);
  EXPECT_EQ(text, "<DeviceControl Name='ch1'><PtzControl Command='x' dy='-3'/></DeviceControl>");
  EXPECT_EQ(request->PtzControl->tag(), "PtzControl") << "the child keeps the name it was written under";
  auto back = parseAs<DeviceControlRec>(&DeviceControlRec_Impl::getSchema, text);
  ASSERT_TRUE(back && back->PtzControl);
  EXPECT_EQ(back->PtzControl->dy, -3);

  EXPECT_EQ(compose(*newDC_PtzControlRec()), "<DC_PtzControl/>");
  auto wave = newDeviceControlRec();
  wave->WaveIn.reset(newWaveFormRec());
  EXPECT_EQ(compose(*wave), "<DeviceControl><WaveIn></WaveIn></DeviceControl>");
  auto info = newDC_BinaryInfoRec();
  info->Command = "c";
  EXPECT_EQ(compose(*info), "<BinaryInfo Command='c'/>");
  info->body = "\x01";
  EXPECT_EQ(compose(*info), "<BinaryInfo Command='c'>~B\x01~X</BinaryInfo>");
}

TEST(DeviceRecords, DriverListsWriteTheirBaseTextsFirstAndItsResourceLast) {
  auto list = parseAs<DI_DriverMapListRec>(
      &DI_DriverMapListRec_Impl::getSchema,
      "<DriverMapList><Res Rid='r'/><Series AltDriver='a' Rid='s'><Model Rid='m1'/><Model Rid='m2'/></Series>"
      "</DriverMapList>");
  ASSERT_TRUE(list && list->Series.size() == 1);
  EXPECT_EQ(list->Series[0]->RefTextPart->Rid, "s");
  EXPECT_EQ(list->Series[0]->Model.size(), 2u);
  const std::string text =
      "<DriverMapList><Series Rid='s' AltDriver='a'><Model Rid='m1'></Model><Model Rid='m2'></Model></Series>"
      "<Res Rid='r'/></DriverMapList>";
  EXPECT_EQ(compose(*list), text);

  auto copy = list->clone();
  list->Series[0]->Model[0]->RefTextPart->Rid = "changed";
  list->RefTextPart->Res.reset();
  EXPECT_EQ(compose(*copy), text) << "a clone shares no series, model or text";
}

}  // namespace
}  // namespace ks
