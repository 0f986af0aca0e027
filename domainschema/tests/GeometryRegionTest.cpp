#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

#include "domainschema/RegionRecords.gen.h"
#include "testsupport/RoundTripSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::expectRoundTrips;
using rtest::parseAll;
using rtest::parseAs;
using rtest::raised;
using rtest::Sample;

TEST(GeometryRecords, RoundTripExactly) {
  const Sample samples[] = {
      {&DX_PanoViewRec_Impl::getSchema,
       "<DX_PanoView Id='cam1' PanoView='fisheye' InterpolationMode='0' ChgUuid='u1'><SubView Name='a' "
       "Algorithm='Linear' x='1' y='2' w='50000' h='100000' cx='0.5' cy='-0.25' rw='1.5e-07' rh='0.333333' "
       "Param7='123457'><CustomView View='v' Mask='3' Pan='12.5' Tilt='-90' Rotate='0.001' Zoom='2'/></SubView>"
       "<SubView Name='a'></SubView></DX_PanoView>"},
      {&DX_PanoViewRec_Impl::getSchema, "<DX_PanoView></DX_PanoView>"},
      {&PolygonRec_Impl::getSchema, "<Polygon><Point x='1' y='-2'/><Point/></Polygon>"},
      {&PolygonRec_Impl::getSchema, "<Polygon></Polygon>"},
      {&CV_LocalConsoleConfigRec_Impl::getSchema, "<CV_LocalConsoleConfig MotionIndication='Y'/>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);
}

TEST(GeometryRecords, DefaultsAreNeitherWrittenNorLostAndResetRestoresThem) {
  auto view = parseAs<DX_PanoViewRec>(&DX_PanoViewRec_Impl::getSchema,
                                      "<DX_PanoView><SubView><CustomView Pan='3'/></SubView></DX_PanoView>");
  ASSERT_TRUE(view && view->SubView.size() == 1 && view->SubView[0]->CustomView);
  EXPECT_EQ(view->InterpolationMode, 1);
  DX_CustomViewRec& cv = *view->SubView[0]->CustomView;
  EXPECT_EQ(cv.Zoom, 1.0);
  EXPECT_EQ(cv.Tilt, 0.0);
  cv.Zoom = 4;
  cv.reset();
  EXPECT_EQ(cv.Zoom, 1.0) << "reset gives doubles their defaults too";
  EXPECT_EQ(cv.Pan, 0.0);
  EXPECT_EQ(compose(cv), "<DX_CustomView/>");

  // A custom view made in code takes its place's name, and keeps it.
  auto sub = newPano_SubViewRec();
  sub->CustomView.reset(newDX_CustomViewRec());
  EXPECT_EQ(compose(*sub), "<Pano_SubView><CustomView/></Pano_SubView>");
  EXPECT_EQ(compose(*newPointRec()), "<Point/>");
}

// A numeric punctuation that writes "1,5" must not reach the records' text.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(GeometryRecords, DoublesIgnoreTheLocale) {
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  const std::string savedC = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* name : {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) break;
  const std::string text = "<DX_CustomView Pan='12.5' Tilt='-0.000123' Rotate='1.5e+10' Zoom='0.333333'/>";
  auto cv = parseAs<DX_CustomViewRec>(&DX_CustomViewRec_Impl::getSchema, text);
  std::setlocale(LC_NUMERIC, savedC.c_str());
  std::locale::global(saved);
  ASSERT_TRUE(cv);
  EXPECT_EQ(cv->Pan, 12.5);
  EXPECT_EQ(cv->Rotate, 1.5e10);
  EXPECT_EQ(compose(*cv), text);
}

TEST(RegionRecords, AFullRegionRoundTripsAndChildrenTakeTheirPlaces) {
  const Sample samples[] = {
      {&WD_EditingRegionRec_Impl::getSchema,
       "<Region Name='door' Hide='Y' ZIndex='3' Type='2' StereoType='s'><RefEntry Key='k' Size='9000000000' "
       "FileTime='5000ms'/><Hyperlink Type='t'/><Rectangle Right='3'/><Ellipse width='10' height='20'><Point/>"
       "</Ellipse><Line><Point x='1'/></Line><Polygon></Polygon><Connector><Endpoint Id='1'><Point/></Endpoint>"
       "<Endpoint Id='2'></Endpoint><Endpoint Id='3'></Endpoint><Point x='9'/></Connector><Cam ChName='c'>"
       "<Center/><Heading/><Tag x='3'/></Cam><Link StereoType='door'><Heading y='1'/></Link><Bitmap Left='10' "
       "Bottom='40' Resource='r' Preview='Y'><Transparent R='1' Hex='#010000'/><Rotation Degree='90'/></Bitmap>"
       "<WT_DataObject Description='d'><Entry ClipboardFormat='CF_TEXT' TextData='t'><Entry Name='a'/>~Bx~2~X"
       "</Entry></WT_DataObject></Region>"},
      {&WD_EditingRegionRec_Impl::getSchema, "<Region></Region>"},
      {&CFSignatureRec_Impl::getSchema, "<CFSignature Size='1' FileTime='1234567' Checksum='c'/>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);

  auto region = parseAs<WD_EditingRegionRec>(
      &WD_EditingRegionRec_Impl::getSchema,
      "<Region><Bitmap Resource='r' Top='2'/><Cam/><Rectangle Left='1'/></Region>");
  ASSERT_TRUE(region);
  EXPECT_EQ(compose(*region),
            "<Region><Rectangle Left='1'/><Cam></Cam><Bitmap Top='2' Resource='r'></Bitmap></Region>");
  ASSERT_TRUE(region->Bitmap && region->Bitmap->RectanglePart);
  EXPECT_EQ(region->Bitmap->RectanglePart->Top, 2);

  // A link made in code is a "Cam" until it is a region's Link.
  auto link = newER_LinkRec();
  EXPECT_EQ(compose(*link), "<Cam></Cam>");
  region->Link.reset(std::move(link));
  EXPECT_NE(compose(*region).find("<Link></Link>"), std::string::npos);
  EXPECT_EQ(compose(*region->Link), "<Link></Link>");
}

TEST(RegionRecords, AttributeNamesAreExact) {
  test::LogCapture log;
  auto e = parseAs<ER_EllipseRec>(&ER_EllipseRec_Impl::getSchema, "<Ellipse Width='5' width='6'/>");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->width, 6);
  EXPECT_TRUE(log.contains(log4cplus::WARN_LOG_LEVEL, "Undefined attribute: Width"));
}

TEST(RegionRecords, DataObjectEntriesAreToldApartByTheirParentAndRequireTheirNames) {
  auto obj = parseAs<WT_DataObjectRec>(&WT_DataObjectRec_Impl::getSchema,
                                       "<WT_DataObject><Entry ClipboardFormat='f'>~Bab~X<Entry Name='n'/>~Bc~X"
                                       "</Entry></WT_DataObject>");
  ASSERT_TRUE(obj && obj->Entry.size() == 1);
  WT_DataObjectEntryRec& entry = *obj->Entry[0];
  EXPECT_EQ(entry.body, "abc");
  ASSERT_EQ(entry.Entry.size(), 1u);
  EXPECT_EQ(entry.Entry[0]->Name, "n");
  EXPECT_EQ(compose(entry), "<Entry ClipboardFormat='f'><Entry Name='n'/>~Babc~X</Entry>");

  EXPECT_EQ(raised([] { parseAll(&WT_DataObjectRec_Impl::getSchema, "<WT_DataObject><Entry/></WT_DataObject>"); }),
            R"(ClipboardFormat.size() > 0 && "Unspecified @ClipboardFormat")");
  EXPECT_EQ(raised([] {
              parseAll(&WT_DataObjectRec_Impl::getSchema,
                       "<WT_DataObject><Entry ClipboardFormat='f'><Entry/></Entry></WT_DataObject>");
            }),
            R"(Name.size() > 0 && "Unspecified @Name")");
  // Writing checks nothing.
  auto bare = newWT_DataObjectEntryRec();
  bare->Entry.append(newDO_EntryRec());
  EXPECT_EQ(compose(*bare), "<Entry><Entry/></Entry>");
}

}  // namespace
}  // namespace ks
