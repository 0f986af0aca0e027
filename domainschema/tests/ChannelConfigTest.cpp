#include <gtest/gtest.h>

#include <string>

#include "domainschema/ChannelConfig.gen.h"
#include "domainschema/MediaTransfer.gen.h"
#include "testsupport/RoundTripSupport.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::expectRoundTrips;
using rtest::logForm;
using rtest::parseAll;
using rtest::parseAs;
using rtest::raised;
using rtest::Sample;

const char kDefaultConnection[] =
    "<ConnectionConfig RecvBufferSize='65536' SendBufferSize='65536' ShutdownWait='5000ms' "
    "CheckInterval='8000ms' DiscontCnt='3' KeepAliveInterval='20000ms'></ConnectionConfig>";

TEST(ChannelConfig, RoundTripExactly) {
  const std::string connections = std::string("<Connections MaxWait='300ms'><RecorderSource Address='10.0.0.2' "
                                              "Port='3557' Pin='CxClient' Name='r1' Close='Y' "
                                              "ChannelOverride='ch9'></RecorderSource>") +
                                  kDefaultConnection + "</Connections>";
  const std::string recording = "<RecordingStream Id='r' Interval='0ms' ListenOnly='Y'><CacheOutput Id='c'/>" +
                                connections + "<HttpRecording FileName='f' LoggerNameApp='l'/></RecordingStream>";
  const Sample samples[] = {
      {&RS_ChannelIndicationRec_Impl::getSchema,
       "<ChannelIndication Name='ch1' Recording='Y' SourceCount='2' AssociatedPacketTime='1'><RemoteHost "
       "Address='a' Port='1'/></ChannelIndication>"},
      {&RecordingStreamRec_Impl::getSchema, recording.c_str()},
      {&PtzConfigRec_Impl::getSchema,
       "<PtzConfig><PtzPreset Name='p1'><MotorPos Pan='1' Tilt='-2' Zoom='3'/></PtzPreset><PtzPatrol Name='t' "
       "PatrolOnStart='Y' PatrolSpeed='5'><PtzPreset Name='p1'><MotorPos/></PtzPreset><PtzPreset></PtzPreset>"
       "</PtzPatrol></PtzConfig>"},
      {&CameraConfigRec_Impl::getSchema,
       "<CameraConfig IPAddress='10.0.0.5' IPPort='0' Channel='1' Driver='onvif' UncondRec='Y' "
       "ManualRecInterval='12345' Disabled='Y' AudioInput='a'><DriverMap DriverT1='onvif'/><HttpAuthorization "
       "Type='' UserName='admin' Password='pw'/></CameraConfig>"},
      {&LiveStreamRec_Impl::getSchema,
       "<LiveStream Id='s' Interval='2000ms' Stop='Y'><HttpRecording FileName='f' LoggerNameApp='l' Pattern='' "
       "ImmFlush='N'/></LiveStream>"},
      {&PrealarmCacheRec_Impl::getSchema, "<PrealarmCache Interval='0ms' PostAlarm='1000ms'/>"},
      {&ChannelParamConfigRec_Impl::getSchema,
       "<ChannelParamConfig DefaultSet='s'><ParamSet Key='s'><Param Group='g' Name='n' Enabled='Y'></Param>"
       "<Param Value='v' Specified='Y'></Param></ParamSet></ChannelParamConfig>"},
      {&FunctionConfigRec_Impl::getSchema,
       "<FunctionConfig><FuncObjConfig Name='md' Class='Motion'><ActiveProfile Key='day'/><ActiveProfile/>"
       "<ParamSet></ParamSet></FuncObjConfig></FunctionConfig>"},
      {&RegionConfigRec_Impl::getSchema,
       "<RegionConfig ChgUuid='u'><Region Name='z' Lock='Y' ChgUuid='c'><Rectangle/></Region></RegionConfig>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);
}

// Every attribute the records require, checked right after the start tag
// with its text, in the order the record lists them.
TEST(ChannelConfig, RequiredAttributesFailWithTheirTexts) {
  const struct {
    XtagSchemaGetter schema;
    const char* text;
    const char* failure;
  } cases[] = {
      {&CameraConfigRec_Impl::getSchema, "<CameraConfig Channel='1' Driver='d'>",
       R"(IPAddress.size() > 0 && "Unspecified @IPAddress")"},
      {&CameraConfigRec_Impl::getSchema, "<CameraConfig IPAddress='a'>",
       R"(Channel.size() > 0 && "Unspecified @Channel")"},
      {&CameraConfigRec_Impl::getSchema, "<CameraConfig IPAddress='a' Channel='1'>",
       R"(Driver.size() > 0 && "Unspecified @Driver")"},
      {&LiveStreamRec_Impl::getSchema, "<LiveStream Interval='1'>", R"(Id.size() > 0 && "Unspecified @Id")"},
      {&HttpRecordingRec_Impl::getSchema, "<HttpRecording LoggerNameApp='l'/>",
       R"(FileName.size() > 0 && "Unspecified @FileName")"},
      {&HttpRecordingRec_Impl::getSchema, "<HttpRecording FileName='f'/>",
       R"(LoggerNameApp.size() > 0 && "Unspecified @LoggerNameApp")"},
      {&CacheOutputRec_Impl::getSchema, "<CacheOutput Id=''/>", R"(Id.size() > 0 && "Unspecified @Id")"},
      {&LiveStreamRec_Impl::getSchema, "<LiveStream Id='s'><HttpRecording FileName='f'/>",
       R"(LoggerNameApp.size() > 0 && "Unspecified @LoggerNameApp")"},
      {&MediaStreamResponseRec_Impl::getSchema, "<MediaStreamResponse>", R"(Id.size() > 0 && "Unspecified @Id")"},
  };
  for (const auto& c : cases) EXPECT_EQ(raised([&] { parseAll(c.schema, c.text); }), c.failure) << c.text;

  // The live stream part of a recording stream is not a LiveStream element.
  EXPECT_EQ(raised([] { parseAll(&RecordingStreamRec_Impl::getSchema, "<RecordingStream></RecordingStream>"); }),
            "(nothing raised)");
  // Writing checks nothing.
  EXPECT_EQ(compose(*newCacheOutputRec()), "<CacheOutput/>");
}

TEST(ChannelConfig, NonZeroDefaultsAreNeitherWrittenNorLost) {
  auto cam = newCameraConfigRec();
  cam->IPAddress = "a";
  cam->Channel = "1";
  cam->Driver = "d";
  EXPECT_EQ(compose(*cam), "<CameraConfig IPAddress='a' Channel='1' Driver='d'></CameraConfig>");
  cam->ManualRecInterval = 600000000;
  EXPECT_EQ(compose(*cam), "<CameraConfig IPAddress='a' Channel='1' Driver='d' ManualRecInterval='60000ms'>"
                           "</CameraConfig>");
  for (const char* form : {"60000ms", "600000000"}) {
    auto back = parseAs<CameraConfigRec>(&CameraConfigRec_Impl::getSchema,
                                         std::string("<CameraConfig IPAddress='a' Channel='1' Driver='d' "
                                                     "ManualRecInterval='") + form + "'/>");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ManualRecInterval, 600000000);
    EXPECT_EQ(back->IPPort, 80);
  }

  auto auth = parseAs<HttpAuthorizationRec>(&HttpAuthorizationRec_Impl::getSchema,
                                            "<HttpAuthorization UserName='u' Password='secret'/>");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->Type, "Basic");
  EXPECT_EQ(logForm(*auth).find("secret"), std::string::npos) << "the camera's password stays out of logs";

  auto rec = parseAs<HttpRecordingRec>(&HttpRecordingRec_Impl::getSchema,
                                       "<HttpRecording FileName='f' LoggerNameApp='l'/>");
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->ImmFlush);
  EXPECT_EQ(rec->Pattern, "%D{%m/%d %X} %t %-5p - %m [%.20l]%n");

  auto conns = parseAs<RS_ConnectionsRec>(&RS_ConnectionsRec_Impl::getSchema, "<Connections></Connections>");
  ASSERT_TRUE(conns);
  EXPECT_EQ(conns->MaxWait, 30000000);
  // No ConnectionConfig came, yet one with every default is there and written.
  EXPECT_EQ(compose(*conns), std::string("<Connections>") + kDefaultConnection + "</Connections>");
  conns->reset();
  EXPECT_TRUE(conns->ConnectionConfig) << "reset makes it again";
  EXPECT_EQ(compose(*newPrealarmCacheRec()), "<PrealarmCache/>");
  EXPECT_EQ(compose(*newSC_GetNextPointRec()), "<SC_GetNextPoint/>");
}

TEST(ChannelConfig, ListsAndBasePartsKeepTheirWritingOrder) {
  auto ptz = parseAs<PtzConfigRec>(&PtzConfigRec_Impl::getSchema,
                                   "<PtzConfig><PtzPatrol Name='a'/><PtzPreset Name='p'/><PtzPatrol Name='b'/>"
                                   "</PtzConfig>");
  ASSERT_TRUE(ptz);
  EXPECT_EQ(compose(*ptz), "<PtzConfig><PtzPreset Name='p'></PtzPreset><PtzPatrol Name='a'></PtzPatrol>"
                           "<PtzPatrol Name='b'></PtzPatrol></PtzConfig>");

  auto fn = parseAs<FuncObjConfigRec>(&FuncObjConfigRec_Impl::getSchema,
                                      "<FuncObjConfig><ParamSet/><ActiveProfile Key='1'/><ActiveProfile Key='2'/>"
                                      "</FuncObjConfig>");
  ASSERT_TRUE(fn);
  EXPECT_EQ(compose(*fn), "<FuncObjConfig><ActiveProfile Key='1'/><ActiveProfile Key='2'/><ParamSet></ParamSet>"
                          "</FuncObjConfig>");

  auto param = parseAs<CP_ParamRec>(&CP_ParamRec_Impl::getSchema, "<Param Enabled='yes' Name='n' Group='g'/>");
  ASSERT_TRUE(param);
  EXPECT_EQ(param->CP_ParamMetaPart->Group, "g");
  EXPECT_EQ(compose(*param), "<Param Group='g' Name='n' Enabled='Y'></Param>");

  auto stream = parseAs<RecordingStreamRec>(&RecordingStreamRec_Impl::getSchema,
                                            "<RecordingStream ListenOnly='Y' Id='r'><HttpRecording FileName='f' "
                                            "LoggerNameApp='l'/></RecordingStream>");
  ASSERT_TRUE(stream && stream->LiveStreamPart);
  EXPECT_EQ(stream->LiveStreamPart->Id, "r");
  EXPECT_TRUE(stream->LiveStreamPart->HttpRecording);

  auto source = newRecorderSourceRec();
  EXPECT_EQ(compose(*source), "<RecorderSource Name='' Close='N'></RecorderSource>");

  // A parameter set copied and changed leaves its source alone.
  auto set = parseAs<CP_ParamSetRec>(&CP_ParamSetRec_Impl::getSchema,
                                     "<ParamSet><Param Value='1'/><Param Value='2'/><Param Value='3'/></ParamSet>");
  ASSERT_TRUE(set);
  auto copy = set->clone();
  copy->Param[1]->Value = "changed";
  EXPECT_EQ(set->Param[1]->Value, "2");
}

}  // namespace
}  // namespace ks
