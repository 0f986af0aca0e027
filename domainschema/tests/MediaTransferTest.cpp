/*
 * Checks the records that control a media stream and the storage that keeps protocol calls for
 * later delivery. A call made on a storage is stored as an entry, and delivering replays the
 * entries, in order, on another implementation of the same protocol. Delivery either hands over
 * copies and leaves the storage as it was, or moves the records out and empties it. Trace is the
 * receiver that makes the order visible.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "domainschema/MediaTransfer.gen.h"
#include "testsupport/RoundTripSupport.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::expectRoundTrips;
using rtest::parseAll;
using rtest::parseAs;
using rtest::raised;
using rtest::Sample;

// The stored calls carry the operation's name, not the wire tag.
static_assert(std::is_class_v<MediaTransferProtocolStgImpl_Impl::VTag_MediaSample_MediaSampleRec>);
static_assert(std::is_class_v<MediaStreamProtocolStgImpl_Impl::VTag_SetCursor_MS_SetCursorRec>);

TEST(MediaTransfer, StreamControlRecordsRoundTrip) {
  const Sample samples[] = {
      {&MediaStreamResponseRec_Impl::getSchema,
       "<MediaStreamResponse Id='r1'><ChannelStatus Code='c' Message='m'/><SetCursor Live='Y' Paused='Y' "
       "IsBkwd='Y' Time='10ms' SlowFactor='0' FastFactor='4' DropNum='2' DropPer='3' NumFetch='0' IsEOF='Y' "
       "ReqNvState='Y'/><SetCursor/></MediaStreamResponse>"},
      {&MediaStreamResponseRec_Impl::getSchema, "<MediaStreamResponse Id='r'></MediaStreamResponse>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);

  auto resp = newMediaStreamResponseRec();
  resp->Id = "r1";
  // The record's own tag is MS_SetCursor, as the check on a lone record below shows; storing it
  // through the body's operation makes it come out as SetCursor.
  resp->Body->SetCursor(newMS_SetCursorRec());
  EXPECT_EQ(compose(*resp), "<MediaStreamResponse Id='r1'><SetCursor/></MediaStreamResponse>");
  EXPECT_EQ(compose(*newMS_SetCursorRec()), "<MS_SetCursor/>");
  EXPECT_EQ(compose(*newMS_ChannelStatusRec()), "<MS_ChannelStatus/>");
}

// The second text never closes its element and is still refused, so the check for an Id does not
// wait for the end tag.
TEST(MediaTransfer, AResponseWithoutIdIsRefused) {
  EXPECT_EQ(raised([] { parseAll(&MediaStreamResponseRec_Impl::getSchema, "<MediaStreamResponse Id=''/>"); }),
            R"(Id.size() > 0 && "Unspecified @Id")");
  EXPECT_EQ(raised([] { parseAll(&MediaStreamResponseRec_Impl::getSchema, "<MediaStreamResponse>"); }),
            R"(Id.size() > 0 && "Unspecified @Id")");
}

// Collects what a storage delivers, in order.
struct Trace : MediaTransferProtocol {
  std::vector<std::string> calls;
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { calls.push_back("Segment:" + rec->Id); }
  // Logs the tag as well as the Id, which lets a test see that the tag set by the caller was
  // replaced: the entry reads "MS:1", not "Sample:1".
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override { calls.push_back(rec->tag() + ":" + rec->Id); }
};

// Makes four entries from three records: the segment, sample 1, an empty entry and sample 2. The
// empty one sits in the middle so that a delivery that stopped at it would lose sample 2.
std::unique_ptr<MediaTransferProtocolStgImpl> storageOfThree() {
  auto stg = newMediaTransferProtocolStgImpl();
  auto seg = newMediaSegmentRec();
  seg->Id = "s";
  stg->MediaSegment(std::move(seg));
  for (const char* id : {"1", "2"}) {
    auto ms = newMediaSampleRec();
    ms->Id = id;
    ms->setTag("Sample");  // storing gives it the operation's wire tag
    stg->MediaSample(std::move(ms));
    if (*id == '1') stg->pushEmpty();
  }
  return stg;
}

TEST(MediaTransfer, StoragesDeliverInOrderSkippingEmptyEntriesAndCloneWhole) {
  auto stg = storageOfThree();
  EXPECT_EQ(stg->storedCount(), 4u);

  auto copy = stg->clone();
  EXPECT_EQ(copy->storedCount(), 4u) << "a clone keeps the empty entry";

  Trace byCopy;
  // Must run before deliverAllTo, which takes the records out and leaves the storage with a count
  // of zero.
  stg->deliverCopiesTo(byCopy);
  EXPECT_EQ(stg->storedCount(), 4u);

  Trace byMove;
  stg->deliverAllTo(byMove);
  EXPECT_EQ(stg->storedCount(), 0u);
  const std::vector<std::string> order = {"Segment:s", "MS:1", "MS:2"};
  EXPECT_EQ(byCopy.calls, order);
  EXPECT_EQ(byMove.calls, order);

  // The clone was independent of the storage it came from.
  Trace fromClone;
  // Delivered after the original was emptied, so records shared between the two would show up here
  // as missing.
  copy->deliverAllTo(fromClone);
  EXPECT_EQ(fromClone.calls, order);
}

// The protocol base can be created by itself, but an operation that nobody overrides raises an
// assertion instead of silently dropping the record.
TEST(MediaTransfer, AnOperationWithoutAnImplementationHasNoDelegate) {
  MediaTransferProtocol bare;
  EXPECT_EQ(raised([&] { bare.MediaSample(newMediaSampleRec()); }), R"(0 && "No delegate")");
}

}  // namespace
}  // namespace ks
