// Stored-event queries of the control: one query at a time over a media
// connection of their own, the next one only after the receiver declared
// the current one done or the connection's loss cut it, against the demo
// recorder's history.
#include <gtest/gtest.h>

#include "kscore/protocols/XmlShell.h"
#include "rerevuver/events/Nm_EventContext.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using test::kDebug, test::kInfo;

// What the control's media receiver does: fetches each query's results
// batch by batch and declares the query done at its end.
class QueryReceiver final : public Nm_QueryReceiver {
 public:
  void queryCut(const std::string& cookie) override { cut.push_back(cookie); }
  void QueryResult(std::unique_ptr<MQ_QueryResultRec> rec) override {
    results.push_back(rec->Id);
    fetch(rec->Id, rec->Cookie);
  }
  void MediaMetadata(std::unique_ptr<MQ_MediaMetadataRec> rec) override {
    events[rec->Id] += static_cast<int>(rec->Body->storedCount());
    if (!rec->IsEOF) {
      fetch(rec->Id, rec->Cookie);
      return;
    }
    done.push_back(rec->Id);
    query->queryDone();
    // The next query waits for the following dispatch round.
    queuedAtDone.push_back(impl().queued());
  }
  Nm_MetadataQueryImpl& impl() { return dynamic_cast<Nm_MetadataQueryImpl&>(*query); }

  Nm_MetadataQuery* query = nullptr;
  std::vector<std::string> results, done, cut;
  std::map<std::string, int> events;
  std::vector<std::size_t> queuedAtDone;

 private:
  void fetch(const std::string& id, const std::string& cookie) {
    auto f = newMQ_FetchRec();
    f->Id = id;
    f->Cookie = cookie;
    query->mediaSender().Fetch(std::move(f));
  }
};

std::unique_ptr<MQ_MediaQueryRec> eventQuery(const std::string& id) {
  auto q = newMQ_MediaQueryRec();
  q->Id = id;
  q->Type = "Event2";
  q->Cookie = "cookie-" + id;
  return q;
}

std::unique_ptr<NMStreamRec> streamOf(const std::string& recorder) {
  auto s = newNMStreamRec();
  s->Recorder = recorder;
  s->Channel = "1";
  return s;
}

class MetadataQueryTest : public ::testing::Test {
 protected:
  void SetUp() override { lvtest::useFastPins(); }
  lvtest::TestApartment apartment_;
  std::unique_ptr<Nm_EventContext> context_ = createEventContext();
  Nm_EventManagerSite sink_;
  QueryReceiver receiver_;
};

TEST_F(MetadataQueryTest, RunsOneQueryAtATimeAndReturnsTheStoredEvents) {
  // Its history grows, from a stored one, so each query finds events
  // however soon it comes.
  lvtest::RecorderUnderTest recorder({"--event-interval", "0.05", "--stored-events", "8"});
  ASSERT_GT(recorder.port(), 0);
  Nm_EventManager& manager = context_->createEventManager("M");
  manager.setSite(&sink_, "");
  auto where = newNMRecorderRec();
  where->Address = "127.0.0.1";
  where->Port = recorder.port();
  where->UserName = lvtest::kUser;
  where->Password = lvtest::kPassword;
  manager.connect(std::move(where));

  Nm_MetadataQuery& query = context_->createMetadataQuery("Q");
  receiver_.query = &query;
  query.open(streamOf("M"), receiver_);
  // Queued before the connection is up: nothing goes yet.
  ASSERT_TRUE(query.enqueueQuery(eventQuery("q1"), 2));
  query.runQuery();
  ASSERT_TRUE(query.enqueueQuery(eventQuery("q2"), 2));
  query.runQuery();
  EXPECT_EQ(receiver_.impl().queued(), 2u);
  ASSERT_TRUE(lvtest::pumpUntil([&] { return receiver_.done.size() == 2; })) << recorder.log();
  EXPECT_EQ(receiver_.results, (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(receiver_.done, (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(receiver_.queuedAtDone, (std::vector<std::size_t>{1, 0}));
  EXPECT_GE(receiver_.events["q1"], 8);
  EXPECT_GE(receiver_.events["q2"], receiver_.events["q1"]);
  // The queries went out as the control made them, one after the other,
  // each fetched with its own cookie.
  const auto sent = recorder.lines("MediaQuery");
  ASSERT_EQ(sent.size(), 2u) << recorder.transcript();
  EXPECT_NE(sent[0].find("Id='q1' Type='Event2'"), std::string::npos) << sent[0];
  EXPECT_NE(sent[1].find("Id='q2' Type='Event2'"), std::string::npos) << sent[1];
  EXPECT_EQ(recorder.count("fetch refused"), 0);
  EXPECT_EQ(recorder.log().find("fetch refused"), std::string::npos);
}

// Shell events played by hand to a query without a connection.
TEST_F(MetadataQueryTest, AQueryInFlightIsCutByTheLossOfItsConnectionAndTheNextGoesOnceItIsBack) {
  test::LogCapture log;
  Nm_EventManager& manager = context_->createEventManager("M");
  manager.setSite(&sink_, "");
  Nm_MetadataQuery& query = context_->createMetadataQuery("Q");
  EXPECT_EQ(test::raisedText([&] { query.mediaSender(); }), "auto_protocol.get()");
  auto keyed = newNMRecorderRec();
  keyed->Address = "127.0.0.1";
  const test::RefusingPort vacant;
  keyed->Port = vacant.port();
  keyed->AuthKey = "k";
  manager.connect(std::move(keyed));
  query.open(streamOf("M"), receiver_);
  auto& q = dynamic_cast<Nm_MetadataQueryImpl&>(query);
  // The binding made the shell and its sender; without the pin behind
  // them, only the events the test plays reach the query.
  q.closeConnection();
  auto feed = [&](std::int32_t type) {
    auto event = newQcfShellEvent(type);
    q.handleEvent(*event);
  };
  for (const char* id : {"q1", "q2", "q3"}) ASSERT_TRUE(query.enqueueQuery(eventQuery(id), 3));
  // One past the bound goes; those waiting stay.
  EXPECT_FALSE(query.enqueueQuery(eventQuery("q9"), 3));
  EXPECT_EQ(q.queued(), 3u);
  feed(kShellConnected);
  EXPECT_TRUE(q.connected());
  EXPECT_TRUE(q.queryInFlight());
  EXPECT_EQ(q.queued(), 2u);
  EXPECT_TRUE(log.contains(kInfo, "Q runQuery(): firing: <MediaQuery Id='q1'"));
  // While a query is in flight, runQuery only tells the queue's size.
  query.runQuery();
  EXPECT_TRUE(log.contains(kInfo, "Q runQuery(), sz: 2"));
  EXPECT_EQ(q.queued(), 2u);
  // The new connection would never answer the query the lost one carried:
  // it ends for its receiver, once, and the next goes once the connection
  // is back.
  feed(kShellDisconnected);
  feed(kShellDisconnected);
  EXPECT_FALSE(q.connected());
  EXPECT_FALSE(q.queryInFlight());
  EXPECT_EQ(receiver_.cut, (std::vector<std::string>{"cookie-q1"}));
  EXPECT_EQ(log.count(test::kWarn, "Q: the query with cookie cookie-q1 was cut by the loss of its connection; it "
                                   "ends for its page, and the next query runs once the connection is back"),
            1);
  EXPECT_EQ(q.queued(), 2u);
  feed(kShellConnected);
  EXPECT_TRUE(q.queryInFlight());
  EXPECT_EQ(q.queued(), 1u);
  EXPECT_TRUE(log.contains(kInfo, "Q runQuery(): firing: <MediaQuery Id='q2'"));
  // queryDone fires the next one in the following dispatch round.
  query.queryDone();
  query.queryDone();
  EXPECT_EQ(q.queued(), 1u);
  lvtest::pumpUntil([&] { return q.queued() == 0; }, 2000);
  EXPECT_EQ(q.queued(), 0u);
  EXPECT_TRUE(q.queryInFlight());
  // Done with an empty queue: idle; the next query goes at once.
  query.queryDone();
  lvtest::pumpFor(20);
  EXPECT_FALSE(q.queryInFlight());
  ASSERT_TRUE(query.enqueueQuery(eventQuery("q4"), 1));
  EXPECT_FALSE(q.queryInFlight());
  query.runQuery();
  EXPECT_TRUE(q.queryInFlight());
  // Media records the query does not take are dropped, not fatal.
  q.MediaSegment(newMediaSegmentRec());
  EXPECT_TRUE(log.contains(kDebug, "dropping MediaSegment from the recorder"));
}

}  // namespace
}  // namespace ks
