/*
 * Checks how media records are written and read back, and how the payload buffer behind a sample's
 * body behaves. Text goes in through parseAs or parseAll with a record's schema getter and comes
 * out as records; compose turns those, or records made by the factories, back into text for an
 * exact comparison. In that text a body stands between ~B and ~X, and ~2 inside it stands for one
 * tilde. The payload tests rest on one rule: kPadding zero bytes follow the end of a body and may
 * be read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "domainschema/MediaRecords.gen.h"
#include "domainschema/MediaSampleKind.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RoundTripSupport.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::expectRoundTrips;
using rtest::parseAll;
using rtest::parseAs;
using rtest::Sample;

TEST(MediaRecords, RoundTripExactly) {
  // The texts are already in the form the composer writes: children in the record's own order,
  // defaults absent and each body in one block. Input that the composer would reorder or merge
  // belongs in a test of its own, as with the overlay and the split body below.
  const Sample samples[] = {
      {&MediaSegmentRec_Impl::getSchema,
       "<MediaSegment Id='cam1' Time='5000ms' CompressedCodec='cc' Codec='FF_H264' IsBkwd='Y' Segment='s' "
       "Slot='sl' Volume='v' VcType='2' AudioCodec='ac' Uuid='u' Options=':x:' Interlaced='1' Sind='3'>"
       "<VideoInfo BitRate='1' BitErrorRate='2' AvgTimePerFrame='400000' Width='704' Height='480' Planes='1' "
       "BitCount='12' Compression='H264' SizeImage='9'><SourceRect Right='704' Bottom='480'/>"
       "<TargetRect Left='1' Top='2' Right='3' Bottom='4'/></VideoInfo>"
       "<RawVideo Format='YV12/P3' Width='704' Height='480' SizeImage='506880'><ROI Right='8'/></RawVideo>"
       "<WaveFormatEx Format='CA:G711' NumChannel='1' SamplesPerSec='8000' BitsPerSample='16' BlockAlign='2' "
       "AvgBytesPerSec='16000'/><SegMeta PanoModel='p'/><VideoHeader Tag='t'>~B\x01~2\x02~X</VideoHeader>"
       "</MediaSegment>"},
      {&MediaSegmentRec_Impl::getSchema, "<MediaSegment></MediaSegment>"},
      {&MediaSampleRec_Impl::getSchema,
       "<MS Id='cam1' T='123' F='200' Chunk='c' Segment='s' Sind='1'>"
       "<DE MdCnt='7'><LogData U='u' L='1'>~Blog~X</LogData><EncInfo Seq='9000000000' Sz='5' Pt='I'/>"
       "<Overlay><Rect T='1' x1='2' y1='3' x2='4' y2='5' L='6' Th='7'/><OverlayText Text='a' Tag='b'>~Bq~X"
       "</OverlayText></Overlay></DE>"
       "<Marker Tag='3' Code='VErr:VideoLoss'/><TmpOv><Rect/><OverlayText/></TmpOv>"
       "<WM Id='w' Version='1' Hash='00ff' Result='OK'/><H264X><SEI Type='5'>~B~2~2~X</SEI><SEI/></H264X>"
       "<XI Truncated='Y'/>~B\x01<&>'~2~2\xff~X</MS>"},
      {&MediaSampleRec_Impl::getSchema, "<MS></MS>"},
      {&WaveFormRec_Impl::getSchema,
       "<WAV Id='a' M='m' T='20ms'><WaveFormatEx SamplesPerSec='8000'/>~Bpcm~X</WAV>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);
}

// What a record made by its factory is written as, and what its tag is.
TEST(MediaRecords, FactoryRecordsTakeTheirFormsAndTags) {
  // Records that can hold child records are written as an open and close pair even when empty,
  // while the others close themselves. The encoder record's own tag is DE, the same as the data
  // entry's, so a DE tag alone does not tell the two apart.
  const struct {
    std::unique_ptr<XtagHandler> rec;
    const char* text;
  } cases[] = {
      {newMediaSegmentRec(), "<MediaSegment></MediaSegment>"},
      {newMediaSampleRec(), "<MS></MS>"},
      {newVideoInfoRec(), "<VideoInfo></VideoInfo>"},
      {newRawVideoRec(), "<RawVideo></RawVideo>"},
      {newMR_DataEntryRec(), "<DE></DE>"},
      {newMR_EncoderInfoRec(), "<DE/>"},
      {newMediaOverlayRec(), "<Overlay></Overlay>"},
      {newMR_H264ExtRec(), "<H264X></H264X>"},
      {newWaveFormRec(), "<WAV></WAV>"},
      {newVideoHeaderRec(), "<VideoHeader/>"},
      {newMR_SEIRec(), "<SEI/>"},
      {newOverlayTextRec(), "<OverlayText/>"},
      {newWaveFormatExRec(), "<WaveFormatEx/>"},
      {newSegMetaRec(), "<SegMeta/>"},
      {newMR_RectRec(), "<Rect/>"},
      {newMR_MarkerRec(), "<Marker/>"},
      {newMR_WatermarkRec(), "<WM/>"},
      {newMR_ExInfoRec(), "<XI/>"},
  };
  // Taken by reference because each case owns its record through a unique_ptr, which cannot be
  // copied.
  for (const auto& c : cases) EXPECT_EQ(compose(*c.rec), c.text);

  // A body of one byte turns a body-only record into a pair.
  auto header = newVideoHeaderRec();
  header->body = "x";
  EXPECT_EQ(compose(*header), "<VideoHeader>~Bx~X</VideoHeader>");
}

// A child is written under the name of the field that holds it, not under the tag its factory gave
// it, and a field left at its default is not written.
TEST(MediaRecords, DefaultsAreLeftOutAndChildrenTakeTheNamesOfTheirPlace) {
  auto ms = newMediaSampleRec();
  ms->F = kAudioSample;
  EXPECT_EQ(compose(*ms), "<MS F='50'></MS>");

  // One overlay record is "TmpOv" under a sample and "Overlay" under its
  // data entry; an encoder record made as "DE" is "EncInfo" there.
  auto overlay = newMediaOverlayRec();
  overlay->Rect.append(newMR_RectRec());
  // The clone has to be taken here, since the overlay itself is given away to the data entry
  // below.
  ms->TmpOv.reset(overlay->clone());
  auto de = newMR_DataEntryRec();
  de->EncInfo.reset(newMR_EncoderInfoRec());
  de->EncInfo->Sz = 4;
  de->Overlay.reset(std::move(overlay));
  ms->DE.reset(std::move(de));
  const std::string text = compose(*ms);
  // DE comes before TmpOv although TmpOv was set first: the record's layout fixes the order, not
  // the order of assignment.
  EXPECT_EQ(text, "<MS F='50'><DE><EncInfo Sz='4'/><Overlay><Rect/></Overlay></DE><TmpOv><Rect/></TmpOv></MS>");

  // Reading the text back shows that the place names also lead to the right fields, so EncInfo
  // ends up in de->EncInfo and not in a second data entry.
  auto back = parseAs<MediaSampleRec>(&MediaSampleRec_Impl::getSchema, text);
  ASSERT_TRUE(back && back->DE && back->DE->EncInfo);
  EXPECT_EQ(back->DE->EncInfo->Sz, 4);
  EXPECT_TRUE(back->TmpOv);
}

// Rectangles and texts are kept as separate lists, so how they were interleaved is lost. Input of
// rectangle 1, text, rectangle 2 is written as 1, 2, text; the order within the rectangles stays.
TEST(MediaRecords, AnOverlayWritesItsRectanglesBeforeItsTexts) {
  auto ov = parseAs<MediaOverlayRec>(&MediaOverlayRec_Impl::getSchema,
                                     "<Overlay><Rect T='1'/><OverlayText Text='t'/><Rect T='2'/></Overlay>");
  ASSERT_TRUE(ov);
  EXPECT_EQ(compose(*ov), "<Overlay><Rect T='1'/><Rect T='2'/><OverlayText Text='t'/></Overlay>");
}

TEST(MediaRecords, ASampleBodyJoinsItsBlocksAndKeepsZeroPaddingPastItsEnd) {
  // Split at every byte, so each block arrives in pieces too.
  auto recs = parseAll(&MediaSampleRec_Impl::getSchema, "<MS><XI/>~Babc~X~B~2de~2f~X</MS>", 1);
  ASSERT_EQ(recs.size(), 1u);
  // parseAll hands back base handlers, so the cast also proves that the schema made a sample
  // record.
  auto* ms = dynamic_cast<MediaSampleRec*>(recs[0].get());
  ASSERT_TRUE(ms);
  // The first block gives "abc" and the second, ~2de~2f, gives "~de~f"; they are joined with
  // nothing between them. The composer then writes a single block, so the split between blocks
  // does not survive.
  EXPECT_EQ(ms->body, "abc~de~f");
  EXPECT_EQ(compose(*ms), "<MS><XI/>~Babc~2de~2f~X</MS>");

  // A clone that shared the source's buffer would not outlive it.
  auto copy = ms->clone();
  // Destroys the source record, so ms dangles from here on and only the clone may be used.
  recs.clear();
  const char zeros[MediaPayload::kPadding] = {};
  EXPECT_EQ(copy->body, "abc~de~f");
  // Reads past size() on purpose. That is within bounds only because the payload keeps kPadding
  // bytes after its end, and the clone must have zeroed its own.
  EXPECT_EQ(std::memcmp(copy->body.data() + copy->body.size(), zeros, sizeof zeros), 0);
}

// Runs one payload through growth, shrinking, self-assignment, overwriting, clearing and moving,
// and looks at the padding after most steps. The steps build on each other: the sizes go 5000, 10,
// 20, 15, 9000, 3, 0.
TEST(MediaRecords, PayloadPaddingSurvivesEveryChange) {
  const char zeros[MediaPayload::kPadding] = {};
  auto padded = [&](const MediaPayload& p) {
    return std::memcmp(p.data() + p.size(), zeros, sizeof zeros) == 0;
  };
  MediaPayload p;
  EXPECT_TRUE(padded(p));
  std::string big(5000, 'x');
  p.append(big);
  // The bytes just past the new end were 'x' a moment ago, so a resize that merely lowered the
  // size would leave them in the padding.
  p.resize(10);
  EXPECT_TRUE(padded(p)) << "shrinking re-zeroes the bytes after the new end";
  p.resize(20);
  // Growing with resize fills with zeros, so the old 'x' bytes from before the shrink must not
  // come back.
  EXPECT_EQ(p.view(), std::string(10, 'x') + std::string(10, '\0'));
  // The source is a view into the payload's own buffer, so assign must cope with overlap. Dropping
  // 5 of 20 bytes leaves 15: five 'x' and ten zeros.
  p.assign(p.view().substr(5));
  EXPECT_EQ(p.size(), 15u);
  EXPECT_TRUE(padded(p));
  p.resizeForOverwrite(9000);  // grows: the bytes held survive, the new ones are the caller's
  EXPECT_EQ(p.view().substr(0, 5), std::string(5, 'x'));
  EXPECT_TRUE(padded(p));
  p.resizeForOverwrite(3);
  EXPECT_TRUE(padded(p));
  p.clear();
  EXPECT_TRUE(padded(p));
  MediaPayload moved(std::move(p));
  // A moved-from payload stays usable: it is empty, and data() still points at readable zero
  // padding.
  EXPECT_TRUE(padded(p) && p.empty());
}

// A picture's body takes over the buffer the previous picture of its size
// let go of, on whichever thread, with its padding zeroed again; a body of
// another size never gets it.
TEST(MediaRecords, LargePayloadBuffersAreTakenAgainBySameSizedBodies) {
  const char zeros[MediaPayload::kPadding] = {};
  // This comes to 608256 bytes, one and a half bytes per pixel.
  constexpr std::size_t kPicture = 704 * 576 * 3 / 2;
  auto picture = std::make_unique<MediaPayload>();
  picture->resizeForOverwrite(kPicture);
  std::memset(picture->mutableData(), 0x5A, kPicture + MediaPayload::kPadding);  // padding dirtied too
  // Kept only to compare addresses. The buffer is let go on the next line, so nothing may be read
  // through this pointer afterwards.
  const char* const first = picture->data();
  // The join makes sure the release on the other thread is finished before this thread asks for a
  // buffer.
  std::thread([&] { picture.reset(); }).join();

  MediaPayload other;
  // Asked for while the released buffer is still free, so a different address shows that the size
  // was compared. Had the same-sized body come first, the buffer would be gone and this check
  // would prove nothing.
  other.resizeForOverwrite(kPicture + 2);
  EXPECT_NE(other.data(), first);
  MediaPayload next;
  next.resizeForOverwrite(kPicture);
  EXPECT_EQ(next.data(), first);
  EXPECT_EQ(std::memcmp(next.data() + next.size(), zeros, sizeof zeros), 0);
  // A copy needs a buffer of its own, because next still holds the recycled one.
  MediaPayload copy(next);
  EXPECT_NE(copy.data(), next.data());
  EXPECT_EQ(copy, next);
}

// A connection that ends inside a sample's payload: what came before is
// kept, the cut sample is never handed on, and nothing leaks.
TEST(MediaRecords, AStreamCutInsideASampleKeepsWhatCameBefore) {
  // The second sample has neither the ~X that ends its body nor its closing tag, so it never
  // becomes complete.
  const std::string stream = "<MS Id='1'>~Bwhole~X</MS><MS Id='2'><XI/>~Bonly a pa";
  for (std::size_t chunk : {std::size_t(0), std::size_t(1)}) {
    auto recs = parseAll(&MediaSampleRec_Impl::getSchema, stream, chunk);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(compose(*recs[0]), "<MS Id='1'>~Bwhole~X</MS>");
  }
}

// Text index 0 reaches Id through the base class, so code holding a plain XtagHandler can set or
// read it. These two records have no text at index 1, and a marker has none even at 0; both answer
// with a null pointer.
TEST(MediaRecords, IdIsTextZeroOfSegmentsAndSamples) {
  auto ms = newMediaSampleRec();
  auto seg = newMediaSegmentRec();
  for (XtagHandler* h : {static_cast<XtagHandler*>(ms.get()), static_cast<XtagHandler*>(seg.get())}) {
    h->setTextByIndex(0, "v1");
    ASSERT_TRUE(h->textByIndex(0));
    EXPECT_EQ(*h->textByIndex(0), "v1");
    EXPECT_EQ(h->textByIndex(1), nullptr);
  }
  EXPECT_EQ(ms->Id, "v1");
  EXPECT_EQ(newMR_MarkerRec()->textByIndex(0), nullptr);
}

// A child field that holds one record keeps the last one read: Tag 1 is dropped and only Tag 2 is
// written back.
TEST(MediaRecords, ARepeatedSingleChildReplacesTheEarlierOne) {
  auto ms = parseAs<MediaSampleRec>(&MediaSampleRec_Impl::getSchema,
                                    "<MS><Marker Tag='1'/><Marker Tag='2'/></MS>");
  ASSERT_TRUE(ms && ms->Marker);
  EXPECT_EQ(ms->Marker->Tag, 2);
  EXPECT_EQ(compose(*ms), "<MS><Marker Tag='2'/></MS>");
}

TEST(MediaRecords, AnUndefinedAttributeIsReportedAndTheOthersAreKept) {
  // Set up before the parse so that the warning raised during it is caught.
  test::LogCapture log;
  auto ms = parseAs<MediaSampleRec>(&MediaSampleRec_Impl::getSchema, "<MS Id='a' Bogus='1' F='50'></MS>");
  ASSERT_TRUE(ms);
  EXPECT_EQ(ms->Id, "a");
  EXPECT_EQ(ms->F, 50);
  EXPECT_TRUE(log.contains(log4cplus::WARN_LOG_LEVEL, "Undefined attribute: Bogus"));
}

}  // namespace
}  // namespace ks
