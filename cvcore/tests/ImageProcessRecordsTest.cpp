// The image-process records: every record comes back as written (whole, in
// pieces and through clones), defaults are left out, child names win over
// the child's own tag, times take both forms, and the three area lists of
// object detection each have their element name, "Roi" staying the
// foreign-object areas.
#include <gtest/gtest.h>

#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RoundTripSupport.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::expectRoundTrips;
using rtest::parseAs;

// The comparison is on text, so each sample is spelled the way the writer spells it: attributes
// and children in the writer's order, times with "ms", and open-and-close tags for records that
// can hold children. A sample in another spelling would fail here even if it parsed correctly.
TEST(ImageProcessRecords, RoundTripWholeInPiecesAndThroughClones) {
  const rtest::Sample samples[] = {
      {&ImageProcessRec_Impl::getSchema,
       "<ImageProcess Type='t' RegionName='door' NormalizeHist='1' ShiftHist='3' ChgUuid='u1'>"
       "<Rectangle Left='10' Top='20' Right='30' Bottom='40'/><Polygon><Point x='1' y='2'/></Polygon>"
       "<IP_ColorTwist Hue='0.25' Brightness='-1'/>"
       "<IP_SoftMotion Interval='500ms' BufferSize='19200' Threshold='20' Hysteresis='2000ms' Sabotage='low' "
       "Preview='Y' Options=':focus_asist:'><Roi><Rectangle Right='5'/></Roi><ObjSize x='10' y='10'/></IP_SoftMotion>"
       "<IP_MissingForeign Timespan='2000ms'><Roi><Rectangle Bottom='3'/></Roi></IP_MissingForeign>"
       "<CV_LocalConsoleConfig MotionIndication='roi'/></ImageProcess>"},
      {&IP_ObjDetectionRec_Impl::getSchema,
       "<IP_ObjDetection Interval='40ms' BufferSize='76800' Method='32' TrackSteps='8' TripwireAlarm='both' "
       "Preview='Y' HistogramUpdProb='16' AddWeightFctr='0.5' TimeMissing='3000ms' TimeForeign='4000ms' "
       "AutoReset='60000ms' Sensitivity='3' Predict='1' Filter='2'>"
       "<AnalysisRoi><Rectangle Right='50000' Bottom='100000'/></AnalysisRoi>"
       "<Tripwire IVID='gate' x1='1' y1='2' x2='3' y2='4' x3='5' y3='6' x4='7' y4='8' Count='9' InvCount='10'/>"
       "<Polygon><Point x='5' y='5'/></Polygon>"
       "<MissingRoi><Rectangle Left='1'/></MissingRoi>"
       // A Roi is a foreign-object area, written after the other lists.
       "<Roi><Polygon><Point x='1'/><Point x='2'/><Point y='3'/></Polygon></Roi>"
       "<ObjSize x='100' y='200'/><ObjSizeMax x='5000' y='6000'/>"
       "</IP_ObjDetection>"},
      {&IP_RoiRec_Impl::getSchema, "<Roi><Rectangle Left='1'/><Polygon><Point x='1'/></Polygon></Roi>"},
      {&DX_ConfigureCompVisionCoreRec_Impl::getSchema, "<DX_ConfigureCompVisionCore Overlay='Y' SmartSearch='Y'/>"},
      {&DX_SetImageProcessRec_Impl::getSchema,
       "<DX_SetImageProcess Priority='2'><ImageProcess RegionName='a'></ImageProcess>"
       "<ImageProcess RegionName='b'></ImageProcess></DX_SetImageProcess>"},
      {&IP_ColorTwistRec_Impl::getSchema, "<IP_ColorTwist Hue='0.25' Saturation='1.5' Brightness='-1'/>"},
  };
  for (const rtest::Sample& s : samples) expectRoundTrips(s);
}

// This covers both directions. An element with nothing in it must parse to empty strings, zeros
// and null children, and a freshly made record must write nothing for the fields still at those
// values.
TEST(ImageProcessRecords, EmptyAndDefaultRecordsWriteNoAttributes) {
  auto region = parseAs<ImageProcessRec>(&ImageProcessRec_Impl::getSchema, "<ImageProcess/>");
  ASSERT_TRUE(region);
  EXPECT_EQ(region->Type, "");
  EXPECT_EQ(region->RegionName, "");
  EXPECT_EQ(region->ChgUuid, "");
  EXPECT_EQ(region->NormalizeHist, 0);
  EXPECT_EQ(region->ShiftHist, 0);
  // The children are optional pointers, so one condition covers them together: a single child
  // created by the parser without an element in the text fails it.
  EXPECT_FALSE(region->Rectangle || region->Polygon || region->IP_ObjDetection || region->IP_SoftMotion ||
               region->IP_ColorTwist || region->IP_MissingForeign || region->CV_LocalConsoleConfig);
  // Records that cannot hold children collapse to one self-closing tag when no attribute is
  // written.
  EXPECT_EQ(compose(*newIP_TripwireRec()), "<Tripwire/>");
  EXPECT_EQ(compose(*newIP_ColorTwistRec()), "<IP_ColorTwist/>");
  EXPECT_EQ(compose(*newDX_ConfigureCompVisionCoreRec()), "<DX_ConfigureCompVisionCore/>");
  // Records that can hold children keep both tags.
  EXPECT_EQ(compose(*newImageProcessRec()), "<ImageProcess></ImageProcess>");
  EXPECT_EQ(compose(*newIP_SoftMotionRec()), "<IP_SoftMotion></IP_SoftMotion>");
}

// ObjSize is held in a PointRec, whose tag inside a Polygon is Point. Here it must be written
// under the name the parent gives it, so the element name comes from the parent's field and not
// from the child's type.
TEST(ImageProcessRecords, ChildNamesTimesAndClones) {
  auto motion = newIP_SoftMotionRec();
  motion->ObjSize.reset(newPointRec());
  motion->ObjSize->x = 7;
  // One millisecond is 10,000 units of 100 ns, so 500 x 10,000 = 5,000,000. The writer turns it
  // back into the "ms" form.
  motion->Interval = 5000000;  // 500 ms in 100-ns units
  EXPECT_EQ(compose(*motion), "<IP_SoftMotion Interval='500ms'><ObjSize x='7'/></IP_SoftMotion>");

  // A bare number is taken as 100-ns units and a number with "ms" is converted, so both spellings
  // must end in the same stored value.
  for (const char* text : {"<IP_SoftMotion Interval='5000000'/>", "<IP_SoftMotion Interval='500ms'/>"}) {
    auto parsed = parseAs<IP_SoftMotionRec>(&IP_SoftMotionRec_Impl::getSchema, text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Interval, 5000000) << text;
  }

  // A clone owns its own children: changing the copy leaves the original.
  auto copy = motion->clone();
  // If the clone shared the child, this write would also turn the original's 7 into 9.
  copy->ObjSize->x = 9;
  EXPECT_EQ(motion->ObjSize->x, 7);
}

// The member names and element names cross over: the member Roi belongs to <AnalysisRoi>, while
// <Roi> fills ForeignRoi. The input places a <Roi> both before and after the other lists, so
// sorting must go by element name and not by position.
TEST(ImageProcessRecords, EachAreaListOfObjectDetectionReadsAndWritesItsOwnElement) {
  auto detection = parseAs<IP_ObjDetectionRec>(
      &IP_ObjDetectionRec_Impl::getSchema,
      "<IP_ObjDetection><Roi><Rectangle Left='3'/></Roi><MissingRoi><Rectangle Left='2'/></MissingRoi>"
      "<AnalysisRoi><Rectangle Left='1'/></AnalysisRoi><Roi><Rectangle Left='4'/></Roi></IP_ObjDetection>");
  ASSERT_TRUE(detection);
  ASSERT_EQ(detection->Roi.size(), 1u);
  EXPECT_EQ(detection->Roi[0]->Rectangle->Left, 1);
  ASSERT_EQ(detection->MissingRoi.size(), 1u);
  EXPECT_EQ(detection->MissingRoi[0]->Rectangle->Left, 2);
  ASSERT_EQ(detection->ForeignRoi.size(), 2u);
  // The second <Roi> of the text is at index 1, so areas that do not stand next to each other
  // still join one list in document order.
  EXPECT_EQ(detection->ForeignRoi[1]->Rectangle->Left, 4);

  // Filled by copying, each list writes its own element, in list order.
  auto made = newIP_ObjDetectionRec();
  for (auto* list : {&made->Roi, &made->MissingRoi, &made->ForeignRoi}) {
    auto roi = newIP_RoiRec();
    roi->Rectangle.reset(newRectangleRec());
    // Each list gets its own Left value (1, 2 or 3), so the composed text shows which member every
    // element came from.
    roi->Rectangle->Left = static_cast<std::int32_t>(list == &made->Roi ? 1 : list == &made->MissingRoi ? 2 : 3);
    list->append(std::move(roi));
  }
  EXPECT_EQ(compose(*made),
            "<IP_ObjDetection><AnalysisRoi><Rectangle Left='1'/></AnalysisRoi><MissingRoi><Rectangle Left='2'/></MissingRoi>"
            "<Roi><Rectangle Left='3'/></Roi></IP_ObjDetection>");
  // The clone must carry all three lists. Comparing the composed texts also catches areas that
  // were copied into the wrong list.
  auto copy = made->clone();
  EXPECT_EQ(copy->MissingRoi.size(), 1u);
  EXPECT_EQ(compose(*copy), compose(*made));
}

TEST(ImageProcessRecords, WhatAConfigurationMisspellsAndTimesWithAnotherUnitAreSaidOnceWithTheirLine) {
  test::LogCapture log;
  auto set = parseAs<DX_SetImageProcessRec>(
      &DX_SetImageProcessRec_Impl::getSchema,
      "<DX_SetImageProcess Priorty='2'>\n"
      "<ImageProcess RegionName='hall'>\n"
      "<IP_ObjDetection Method='1' TimeForeign='3s' TimeMissing='3000ms' AutoReset='600000000' Interval='2 sec'>\n"
      "<AnalysisRegion><Rectangle Right='50000'/></AnalysisRegion>\n"
      "<Roi><Rectangle Right='50000'/><Rectange/></Roi>\n"
      "</IP_ObjDetection></ImageProcess></DX_SetImageProcess>");
  ASSERT_TRUE(set);
  // What the records know is read as always.
  const IP_ObjDetectionRec& detection = *set->ImageProcess[0]->IP_ObjDetection;
  // The unit "s" is not known, so only the leading number counts: '3s' becomes 3 units of 100 ns,
  // not three seconds. The warning exists to tell the user so.
  EXPECT_EQ(detection.TimeForeign, 3);
  // 3000 ms x 10,000 units = 30,000,000.
  EXPECT_EQ(detection.TimeMissing, 30000000);
  // The misspelled <Rectange> costs only itself; the <Roi> around it is still kept as one area.
  EXPECT_EQ(detection.ForeignRoi.size(), 1u);
  // The rectangle inside the unknown <AnalysisRegion> is dropped with its parent and does not end
  // up in the analysis list.
  EXPECT_EQ(detection.Roi.size(), 0u);
  for (const char* said : {"unknown attribute Priorty of <DX_SetImageProcess> (line 1) is ignored",
                           "TimeForeign='3s' of <IP_ObjDetection> (line 3) reads as 3 units of 100 ns",
                           "Interval='2 sec' of <IP_ObjDetection> (line 3) reads as 2 units of 100 ns",
                           "unknown element <AnalysisRegion> (line 4) in <IP_ObjDetection> is ignored",
                           "unknown element <Rectange> (line 5) in <Roi> is ignored"})
    EXPECT_EQ(log.count(test::kWarn, said), 1) << said;
  // Nothing else: not the children of an unknown element, not the times in
  // "ms" or 100-ns units, and not the parser's own line for the attribute.
  EXPECT_EQ(log.count(test::kWarn, "vision configuration: "), 5);
  EXPECT_EQ(log.count(test::kWarn, "Undefined attribute"), 0);
}

}  // namespace
}  // namespace ks
