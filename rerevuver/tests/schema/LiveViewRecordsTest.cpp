// The live-view records and protocols: every record comes back as written,
// the rules of their forms hold, and calls travel through storages and
// forwarders in order under their protocol's tags.
#include <gtest/gtest.h>

#include <vector>

#include "kscore/base/KsMutex.h"
#include "testsupport/RoundTripSupport.h"
#include "rerevuver/schema/LiveView.gen.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::expectRoundTrips;
using rtest::logForm;
using rtest::parseAs;

// Each sample is written exactly as the composer is expected to write it: single-quoted
// attributes, and both tags for a record that can hold children, as in the inner Stream of the
// conversation sample. HWnd='4294967295' is 2^32 - 1, the largest unsigned 32-bit value, so a
// field read as signed 32-bit would not bring it back.
TEST(LiveViewRecords, RoundTripWholeInPiecesAndThroughClones) {
  const rtest::Sample samples[] = {
      {&InitRerEvuverRec_Impl::getSchema, "<InitRerEvuver/>"},
      {&NMConversationRec_Impl::getSchema,
       "<NMConversation Name='R1' Cookie='c' Type='Open' Class='Recorder'>"
       "<Recorder Address='127.0.0.1' Port='3557' UserName='admin' Password='8590'/>"
       "<Stream Recorder='R1' Channel='2'></Stream><Window Width='320' Height='240'/>"
       "<ReceiveStream Stream='S'/><DriverStream Channel='d' StreamIndex='1'/>"
       "<SetImageProcess Priority='2'><ImageProcess RegionName='r'><Rectangle Left='1' Right='9'/>"
       "<IP_SoftMotion Interval='500ms' Threshold='20'><Roi><Polygon><Point x='1' y='2'/></Polygon></Roi>"
       "<ObjSize x='10' y='10'/></IP_SoftMotion></ImageProcess></SetImageProcess>"
       "<SetPanoView Id='p' InterpolationMode='2'><SubView Algorithm='a' x='1'></SubView></SetPanoView>"
       "<NMMessage Id='v' Code='SetOptions' Value=':x:'/></NMConversation>"},
      {&NMStreamRec_Impl::getSchema,
       "<Stream Recorder='R' Channel='1' ChannelDescription='Door' StreamIndex='1' Options=':no_dec:'>"
       "<MobileOptions Options='m' FrameInterval='1000ms'/></Stream>"},
      {&NMWindowRec_Impl::getSchema,
       "<Window Parent='hwnd:12' Left='1' Top='2' Width='3' Height='4' Options=':stretch:' Apartment='Ap1' "
       "SubclassWnd='7'/>"},
      {&NMInitThreadViewerRec_Impl::getSchema, "<NMInitThreadViewer Name='v' HWnd='4294967295'/>"},
      {&NMSetImageProcessRec_Impl::getSchema,
       "<NMSetImageProcess Priority='1' Id='v'><ImageProcess ChgUuid='u'><IP_ObjDetection Method='2' "
       "AddWeightFctr='0.5'><Tripwire IVID='t' x1='1' Count='3'/><ObjSizeMax x='5' y='6'/></IP_ObjDetection>"
       "<CV_LocalConsoleConfig MotionIndication='roi'/></ImageProcess></NMSetImageProcess>"},
      {&NMSetPanoViewRec_Impl::getSchema,
       "<NMSetPanoView PanoView='q' Id='v'><SubView w='4'><CustomView Pan='1.5'/></SubView></NMSetPanoView>"},
      {&OpenIPScanSessionRec_Impl::getSchema,
       "<OpenIPScanSession Name='s' TimeoutMs='100' OutputFileName='o.xml'>"
       "<NMIPScanRange Prefix='10.0.0.' Start='1' End='3'/></OpenIPScanSession>"},
      {&NMIPResultRec_Impl::getSchema, "<entry ip='10.0.0.1' mac='00:11'/>"},
      {&InitDnsQueryRec_Impl::getSchema, "<InitDnsQuery MaxApartment='2'/>"},
      {&CxDnsQueryRec_Impl::getSchema, "<CxDnsQuery Id='s' Host='h' IP='1.2.3.4' MAC='m' Time='5000ms' Options=':arp:'/>"},
      {&CxDnsWaitTerminateRec_Impl::getSchema, "<CxDnsWaitTerminate Options='o'/>"},
  };
  for (const rtest::Sample& s : samples) expectRoundTrips(s);
}

TEST(LiveViewRecords, FormsAndDefaults) {
  // Records that can hold children keep both tags even when empty.
  EXPECT_EQ(compose(*newNMConversationRec()), "<NMConversation></NMConversation>");
  EXPECT_EQ(compose(*newNMStreamRec()), "<Stream></Stream>");
  EXPECT_EQ(compose(*newOpenIPScanSessionRec()), "<OpenIPScanSession></OpenIPScanSession>");
  EXPECT_EQ(compose(*newNMSetImageProcessRec()), "<NMSetImageProcess></NMSetImageProcess>");
  // Calls is there even on a record that nothing was added to, so it can be read without a null
  // check; its count is then 0.
  auto empty = newNMConversationRec();
  // The clone of an empty conversation must also keep both tags, so the form does not depend on
  // how the record came about.
  EXPECT_EQ(compose(*empty->clone()), "<NMConversation></NMConversation>");
  EXPECT_EQ(empty->Calls->storedCount(), 0u);
  // Defaults are left out: Port 0, an empty mac.
  EXPECT_EQ(compose(*parseAs<NMRecorderRec>(&NMRecorderRec_Impl::getSchema, "<Recorder Address='a' Port='0'/>")),
            "<Recorder Address='a'/>");
  EXPECT_EQ(compose(*parseAs<NMIPResultRec>(&NMIPResultRec_Impl::getSchema, "<entry ip='1.2.3.4' mac=''/>")),
            "<entry ip='1.2.3.4'/>");
  // A later MobileOptions replaces the earlier one.
  auto stream = parseAs<NMStreamRec>(&NMStreamRec_Impl::getSchema,
                                     "<Stream><MobileOptions Options='a'/><MobileOptions Options='b'/></Stream>");
  // Both pointers are checked first because the next line goes through them; a failed parse then
  // ends the test instead of crashing it.
  ASSERT_TRUE(stream && stream->MobileOptions);
  EXPECT_EQ(stream->MobileOptions->Options, "b");
}

TEST(LiveViewRecords, LogFormMasksTheLoginSecrets) {
  auto rec = parseAs<NMRecorderRec>(&NMRecorderRec_Impl::getSchema,
                                    "<Recorder UserName='admin' Password='8590' SsoKey='sso' AuthKey='key'/>");
  ASSERT_TRUE(rec);
  const std::string log = logForm(*rec);
  // The search is case-sensitive, so the values can be told from the attribute names: "sso" does
  // not match SsoKey, and "key" matches neither SsoKey nor AuthKey. A new secret added here must
  // likewise not occur in any name or unmasked value of the log form.
  for (const char* secret : {"8590", "sso", "key"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
  // The user name has to stay readable. This also keeps the loop above from passing on an empty
  // log text.
  EXPECT_NE(log.find("admin"), std::string::npos);
  // The wire form is unchanged.
  EXPECT_NE(compose(*rec).find("Password='8590'"), std::string::npos);
}

TEST(LiveViewRecords, PanoViewIdsAreReadOwnFirstAndWrittenOnce) {
  auto rec = parseAs<NMSetPanoViewRec>(&NMSetPanoViewRec_Impl::getSchema,
                                       "<NMSetPanoView Id='viewer' PanoView='p'><SubView x='1'/></NMSetPanoView>");
  ASSERT_TRUE(rec);
  // PanoView is an inline record: its attributes stand on the same element as the outer record's
  // own. The single Id='viewer' therefore has two possible takers; the outer record gets it and
  // the inner Id stays empty.
  EXPECT_EQ(rec->Id, "viewer");
  EXPECT_EQ(rec->PanoView->Id, "");
  // Set in code, both Ids would make one element carry "Id" twice: the
  // record's own is the one written, and the text parses again.
  rec->PanoView->Id = "inner";
  const std::string text = compose(*rec);
  EXPECT_EQ(text, "<NMSetPanoView PanoView='p' Id='viewer'><SubView x='1'></SubView></NMSetPanoView>");
  // Leaving the inner Id out of the text must not clear it: composing does not change the record.
  EXPECT_EQ(rec->PanoView->Id, "inner");
  EXPECT_TRUE(parseAs<NMSetPanoViewRec>(&NMSetPanoViewRec_Impl::getSchema, text));
  // A clone copies the inline record deeply.
  auto copy = rec->clone();
  // The clone's x goes to 9 while the original still reads 1. If the two shared the inner record
  // or its SubView list, the original would read 9 as well.
  copy->PanoView->SubView[0]->x = 9;
  EXPECT_EQ(rec->PanoView->SubView[0]->x, 1);
}

// Records what reaches each handler, in order.
class CallLog final : public NMConversationProtocol {
 public:
  // Each handler owns the record it is given, which is destroyed on return; only its tag is kept.
  // Tags without an override here fall through to the base class, which the delivery test relies
  // on for NMMessage.
  void Recorder(std::unique_ptr<NMRecorderRec> rec) override { calls.push_back(rec->tag()); }
  void Stream(std::unique_ptr<NMStreamRec> rec) override { calls.push_back(rec->tag()); }
  void Window(std::unique_ptr<NMWindowRec> rec) override { calls.push_back(rec->tag()); }
  std::vector<std::string> calls;
};

TEST(LiveViewProtocols, StoredCallsAreDeliveredInDocumentOrder) {
  // The children stand in a different order from the handlers in CallLog (Recorder, Stream,
  // Window), so a delivery grouped by type instead of by position would show in the log.
  auto rec = parseAs<NMConversationRec>(&NMConversationRec_Impl::getSchema,
                                        "<NMConversation><Window/><Recorder/><Stream/><NMMessage/></NMConversation>");
  ASSERT_TRUE(rec);
  CallLog log;
  // NMMessage has no handler and no delegate: the delivery stops there.
  EXPECT_EQ(rtest::raised([&] { rec->Calls->deliverAllTo(log); }), "0 && \"No delegate\"");
  // The failure undoes nothing: the three calls before NMMessage have already reached the log.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"Window", "Recorder", "Stream"}));
}

class Notified final : public DispatchPendingProtocol {
 public:
  // Only the number of notifications matters here. Nothing is delivered from inside the callback,
  // so the calls stay pending until the test takes them.
  void dispatchPending(QcfProtocolBase*, XtagHandler*) override { ++count; }
  int count = 0;
};

class ApartmentLog final : public NMApartmentProtocol {
 public:
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override { calls.push_back(rec->tag()); }
  void NMMessage(std::unique_ptr<NMMessageRec> rec) override { calls.push_back(rec->tag()); }
  std::vector<std::string> calls;
};

TEST(LiveViewProtocols, ForwardersCarryCallsUnderTheProtocolsTags) {
  // The forwarder gets a plain pointer to the mutex and to the listener. Both are declared before
  // it and so are destroyed after it.
  auto mutex = newMutex();
  Notified notified;
  auto sync = NMApartmentProtocolSync_Impl::create(mutex.get(), &notified);
  sync->MediaSample(newMediaSampleRec());
  sync->NMMessage(newNMMessageRec());
  // Two calls give two notifications: the second is not merged with the first, although nothing
  // was taken in between.
  EXPECT_EQ(notified.count, 2);
  auto pending = sync->takePending();
  ASSERT_TRUE(pending);
  // The first take hands over everything stored, so a second one without new calls returns null,
  // not an empty storage. Callers have to check for that before delivering.
  EXPECT_EQ(sync->takePending(), nullptr);
  ApartmentLog log;
  pending->deliverAllTo(log);
  // A sample travels between apartments as "MediaSample", not "MS".
  EXPECT_EQ(log.calls, (std::vector<std::string>{"MediaSample", "NMMessage"}));

  // One record class serves two tags of the name-query protocol.
  auto dq = newDnsQueryCtrlProtocolStgImpl();
  auto query = newCxDnsQueryRec();
  query->IP = "10.0.0.7";
  query->MAC = "00:11";
  // The method called decides the tag, not the record's class: the same CxDnsQueryRec that is
  // written as "CxDnsQuery" on its own comes out as "CxDnsQueryResult" here.
  dq->CxDnsQueryResult(std::move(query));
  rtest::StringSink sink;
  auto composer = newQcfComposer(nullptr, &sink);
  dq->composeAll(*composer);
  // The composer is flushed before the sink's text is compared, so that nothing is still held back
  // in it.
  composer->flush();
  EXPECT_EQ(sink.text, "<CxDnsQueryResult IP='10.0.0.7' MAC='00:11'/>");
}

}  // namespace
}  // namespace ks
