#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domainschema/EventRecords.gen.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/tests/SenderLink.h"
#include "testsupport/RoundTripSupport.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::expectRoundTrips;
using rtest::parseAs;
using rtest::Sample;

TEST(MediaQuery, RecordsRoundTrip) {
  const Sample samples[] = {
      {&MQ_MediaQueryRec_Impl::getSchema,
       "<MediaQuery Id='q' Type='Event2' Time='10ms' IsBkwd='Y' Close='Y' Channel='c' StreamIndex='1' "
       "Cookie='k' EndTime='20ms' AuthKey='a' FastFactor='0' SlowFactor='2' Options=':o:'><FilterGroup T='and'>"
       "<Filter N='n' Op='=' V='v'/><FilterGroup T='or'><Filter/></FilterGroup></FilterGroup>"
       "<MobileOptions Options='m' FrameInterval='500ms'/></MediaQuery>"},
      {&MQ_QueryResultRec_Impl::getSchema,
       "<QueryResult Id='q' Type='Live' AutoFetch='Y' Valid='Y' StartTime='1ms' EndTime='2ms' Cookie='k' "
       "Options='o'><MobileOptions/><RecordCount><Count Name='a' Options='o' Count='1'/><Count Name='b'/>"
       "<Count Count='-3'/></RecordCount></QueryResult>"},
      {&MQ_FetchAckRec_Impl::getSchema,
       "<FetchAck Id='q' IsEOF='Y' NumSamples='3' NumBytes='9' Cookie='k'><Redirect Id='r' Type='Live'>"
       "<MobileOptions/></Redirect></FetchAck>"},
      {&MQ_ResetQueryRec_Impl::getSchema, "<ResetQuery Id='q' Verb='2'/>"},
      {&MQ_MediaMetadataRec_Impl::getSchema,
       "<MediaMetadata Id='QR' Cookie='k' IsEOF='Y' Count='4'><Event Id='e1' T='Motion' S='1ms' E='2ms' "
       "W='5' F1='a' F2='b' F3='c'><CxEventFieldsEX CField1='1' CField4='4'>~Bx~X</CxEventFieldsEX>~Bev~2~X"
       "</Event><Entry T='t' K='k'>~Bd~X</Entry><Event></Event><ClipIndex StartTime='1ms' EndTime='3' "
       "Type='t' L='9000000000' W='1'/><StgMap Id='s' S='1' E='2' U='3' Z='4' M='5' W='6' Bps='7'/><Entry/>"
       "</MediaMetadata>"},
      {&MQ_MediaMetadataRec_Impl::getSchema, "<MediaMetadata IsEOF='Y'></MediaMetadata>"},
      {&MQ_MediaFeedbackRec_Impl::getSchema,
       "<MediaFeedback Id='v' Cookie='k' Time='40ms' MdCnt='3'><Overlay><Rect/></Overlay><Sample F='50'>~Ba~X"
       "</Sample><WaveIn M='m'></WaveIn><CVResult IVID='i' Cnt='2'/><Action><CVResult IVID='a'/>"
       "<MRQInfo Id='v' Cookie='k' Name='alarm.trigger' Value='x' Verb='1'/><CVResult/></Action>"
       "</MediaFeedback>"},
      {&Com_EventDescriptionRec_Impl::getSchema,
       "<Com_EventDescription MessageRid='m'><Com_ReplaceStr Name='a' Value='1'/><Com_ReplaceStr Name='a' "
       "Value='2'/></Com_EventDescription>"},
      {&Com_EventDescriptionRec_Impl::getSchema, "<Com_EventDescription></Com_EventDescription>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);
}

TEST(MediaQuery, FactoryRecordsTakeTheirForms) {
  const struct {
    std::unique_ptr<XtagHandler> rec;
    const char* text;
  } cases[] = {
      {newMQ_FetchRec(), "<Fetch/>"},
      {newMQ_ResetQueryRec(), "<ResetQuery/>"},
      {newMQ_FilterRec(), "<Filter/>"},
      {newMQ_CountRec(), "<Count/>"},
      {newMQ_MobileOptionsRec(), "<MobileOptions/>"},
      {newMQ_MediaQueryRec(), "<MediaQuery></MediaQuery>"},
      {newMQ_QueryResultRec(), "<QueryResult></QueryResult>"},
      {newMQ_FetchAckRec(), "<FetchAck></FetchAck>"},
      {newMQ_FilterGroupRec(), "<FilterGroup></FilterGroup>"},
      {newMQ_RecordCountRec(), "<RecordCount></RecordCount>"},
      {newMQ_MediaMetadataRec(), "<MediaMetadata></MediaMetadata>"},
      {newMQ_EventRec(), "<Event></Event>"},
      {newMQ_EntryRec(), "<Entry/>"},
      {newCxEventFieldsEXRec(), "<CxEventFieldsEX/>"},
      {newMQ_MediaFeedbackRec(), "<MediaFeedback></MediaFeedback>"},
      {newMQ_FeedbackActionRec(), "<Action></Action>"},
      {newCom_EventDescriptionRec(), "<Com_EventDescription></Com_EventDescription>"},
      {newAddressRec(), "<Address/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose(*c.rec), c.text);
}

TEST(MediaQuery, ALiveQueryIsWrittenWithItsFourAttributesInOrder) {
  auto q = newMQ_MediaQueryRec();
  q->Cookie = "132";
  q->Channel = "ch1";
  q->Type = "Live";
  q->Id = "Stream1";
  EXPECT_EQ(compose(*q), "<MediaQuery Id='Stream1' Type='Live' Channel='ch1' Cookie='132'></MediaQuery>");
  // The log form keeps the query's token to itself.
  EXPECT_EQ(rtest::logForm(*q).find("132"), std::string::npos);
}

TEST(MediaQuery, ListsAreWrittenListByList) {
  auto g = parseAs<MQ_FilterGroupRec>(&MQ_FilterGroupRec_Impl::getSchema,
                                      "<FilterGroup><Filter N='1'/><FilterGroup T='g'></FilterGroup>"
                                      "<Filter N='2'/></FilterGroup>");
  ASSERT_TRUE(g);
  EXPECT_EQ(compose(*g),
            "<FilterGroup><Filter N='1'/><Filter N='2'/><FilterGroup T='g'></FilterGroup></FilterGroup>");
}

// Records each metadata item it is given.
struct ItemTrace : MediaMetadataProtocol {
  std::vector<std::string> items;
  void ClipIndex(std::unique_ptr<MQ_ClipIndexRec>) override { items.push_back("ClipIndex"); }
  void StgMap(std::unique_ptr<MQ_StgMapRec>) override { items.push_back("StgMap"); }
  void Event(std::unique_ptr<MQ_EventRec> rec) override {
    items.push_back("Event:" + rec->Id + ":" + std::string(rec->body));
  }
  void Entry(std::unique_ptr<MQ_EntryRec> rec) override { items.push_back("Entry:" + rec->K); }
};

TEST(MediaQuery, MetadataKeepsItsItemsInOrderAndACloneHasItsOwn) {
  auto md = parseAs<MQ_MediaMetadataRec>(
      &MQ_MediaMetadataRec_Impl::getSchema,
      "<MediaMetadata Id='QR'><Event Id='1'>~Bab~X~Bc~X</Event><Entry K='k'/><Event Id='2'></Event>"
      "</MediaMetadata>");
  ASSERT_TRUE(md);
  auto copy = md->clone();
  ItemTrace fromSource;
  md->Body->deliverAllTo(fromSource);
  EXPECT_EQ(fromSource.items, (std::vector<std::string>{"Event:1:abc", "Entry:k", "Event:2:"}));
  EXPECT_EQ(md->Body->storedCount(), 0u);
  ItemTrace fromCopy;
  copy->Body->deliverAllTo(fromCopy);
  EXPECT_EQ(fromCopy.items, fromSource.items);
}

TEST(MediaQuery, FeedbackNestsItsActionAndResetDropsItsChildren) {
  auto fb = newMQ_MediaFeedbackRec();
  fb->Time = 4000000;
  auto action = newMQ_FeedbackActionRec();
  auto info = newMQ_MRQInfoRec();
  info->Name = "cvfeed.alarm";
  info->Value = "x";
  action->Body->MRQInfo(std::move(info));
  fb->Action.reset(std::move(action));
  fb->Sample.reset(newMediaSampleRec());
  EXPECT_EQ(compose(*fb),
            "<MediaFeedback Time='400ms'><Sample></Sample><Action><MRQInfo Name='cvfeed.alarm' Value='x'/>"
            "</Action></MediaFeedback>");

  auto back = parseAs<MQ_MediaFeedbackRec>(&MQ_MediaFeedbackRec_Impl::getSchema, compose(*fb));
  ASSERT_TRUE(back && back->Sample && back->Action);
  EXPECT_EQ(back->Action->Body->storedCount(), 1u);

  fb->Overlay.reset(newMediaOverlayRec());
  fb->WaveIn.reset(newWaveFormRec());
  fb->CVResult.reset(newMQ_CVResultRec());
  fb->reset();
  EXPECT_FALSE(fb->Overlay || fb->Sample || fb->WaveIn || fb->CVResult || fb->Action);
  EXPECT_EQ(compose(*fb), "<MediaFeedback></MediaFeedback>");
}

// One end of a media conversation: keeps what reaches it.
struct QueryEnd : MediaQueryProtocol {
  std::vector<std::string> got;
  std::vector<std::int32_t> events;
  void MediaQuery(std::unique_ptr<MQ_MediaQueryRec> rec) override { got.push_back("MediaQuery:" + rec->Cookie); }
  void Fetch(std::unique_ptr<MQ_FetchRec> rec) override { got.push_back("Fetch:" + rec->Cookie); }
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { got.push_back("MediaSegment:" + rec->Codec); }
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override {
    got.push_back(rec->tag() + ":" + std::string(rec->body));
  }
  bool handleEvent(QcfShellEvent& event) override {
    events.push_back(event.type());
    return true;
  }
};

TEST(MediaQuery, TheSenderWritesEveryOperationUnderItsTagAndPassesWhatArrivesOn) {
  QueryEnd client, recorder;
  dtest::SenderLink<MediaQueryProtocolImpl, MediaQueryProtocol> link(client, recorder);
  MediaQueryProtocolImpl& toRecorder = *link.toB;
  MediaQueryProtocolImpl& toClient = *link.toA;

  auto q = newMQ_MediaQueryRec();
  q->Cookie = "c1";
  q->setTag("Query");  // the operation decides the tag on the wire
  toRecorder.MediaQuery(std::move(q));
  auto seg = newMediaSegmentRec();
  seg->Codec = "FF_H264";
  toClient.MediaSegment(std::move(seg));
  auto ms = newMediaSampleRec();
  ms->body.assign("~x~");
  toClient.MediaSample(std::move(ms));
  link.pump();

  EXPECT_EQ(link.link.toB->wire, "<MediaQuery Cookie='c1'></MediaQuery>");
  EXPECT_EQ(recorder.got, (std::vector<std::string>{"MediaQuery:c1"}));
  EXPECT_EQ(client.got, (std::vector<std::string>{"MediaSegment:FF_H264", "MS:~x~"}));

  // Shell events reach the receiver through the sender.
  auto event = newQcfShellEvent(kShellConnected);
  link.link.a->broadcastEvent(*event);
  EXPECT_EQ(client.events, (std::vector<std::int32_t>{kShellConnected}));
}

}  // namespace
}  // namespace ks
