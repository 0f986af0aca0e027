// Named apartments with real worker threads: which viewers share a thread,
// the order and batching of requests, turns between viewers, key frames
// dropping what waits before them, failures that must not end the worker,
// feedback on the way back, and the end of the apartments with their
// registry, also when a worker does not end in time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/msg/Msg.h"
#include "rerevuver/apartments/Nm_Apartment.h"
#include "rerevuver/tests/apartments/ApartmentTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

using namespace aptest;

using test::kWarn, test::kError;

// The threads of this process now.
std::size_t threadsNow() {
  std::error_code error;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++n;
  return n;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t t = from; t <= to; ++t) out.push_back(t);
  return out;
}

class NamedApartment : public ::testing::Test {
 protected:
  void SetUp() override { resetCodec(); }
  void TearDown() override {
    // A failed test must not leave a worker waiting at the gate.
    openGate();
    site_.reset();
  }

  NMApartmentProtocol& entry(const std::string& apartment) { return site_->getApartment(apartment).workerEntry(); }
  // Viewers with the test codec on the apartment.
  void open(const std::string& apartment, std::initializer_list<const char*> viewers) {
    for (const char* v : viewers) {
      initViewer(entry(apartment), v);
      sendHeader(entry(apartment), v);
    }
  }
  // Holds the worker of `apartment` in a pass of the viewer "G".
  void holdWorker(const std::string& apartment) {
    open(apartment, {"G"});
    sendSample(entry(apartment), "G", kGateTime);
    ASSERT_TRUE(waitAtGate());
  }

  test::TestApartment creator_;
  std::unique_ptr<FakeSite> site_ = std::make_unique<FakeSite>();
};

TEST_F(NamedApartment, ViewersNamingOneApartmentShareItsThreadAndAnotherNameStartsAnother) {
  Nm_Apartment& first = site_->getApartment("Ap1");
  EXPECT_EQ(&site_->getApartment("Ap1"), &first);
  EXPECT_NE(&site_->getApartment("Ap2"), &first);
  open("Ap1", {"A", "B"});
  open("Ap2", {"C"});
  for (const char* v : {"A", "B"}) sendSample(entry("Ap1"), v, 1, 0);
  sendSample(entry("Ap2"), "C", 1, 0);
  ASSERT_TRUE(waitDecoded(3));
  std::map<std::string, std::uint32_t> thread;
  for (const Decoded& d : decoded()) thread[d.viewer] = d.thread;
  EXPECT_EQ(thread["A"], thread["B"]);
  EXPECT_NE(thread["A"], thread["C"]);
  EXPECT_NE(thread["A"], win::GetCurrentThreadId());
}

TEST_F(NamedApartment, ABatchIsReplayedWholeBeforeTheViewersRunAndAKeyFrameDropsWhatWaitsBeforeIt) {
  holdWorker("Ap1");
  open("Ap1", {"A"});
  // Stored while the worker is busy: one batch in the next pass. Had the
  // viewers run between records, samples 1 to 10 would have been decoded.
  for (std::int64_t t = 1; t <= 10; ++t) sendSample(entry("Ap1"), "A", t, 1);
  sendSample(entry("Ap1"), "A", 11, 0);
  for (std::int64_t t = 12; t <= 50; ++t) sendSample(entry("Ap1"), "A", t, 1);
  openGate();
  ASSERT_TRUE(waitDecoded(1 + 40));
  EXPECT_EQ(timesOf("A"), range(11, 50));
}

TEST_F(NamedApartment, ViewersTakeTurnsOneSampleEachUntilEveryQueueIsEmpty) {
  holdWorker("Ap1");
  open("Ap1", {"B", "A"});
  for (std::int64_t t = 1; t <= 2; ++t) sendSample(entry("Ap1"), "B", t);
  for (std::int64_t t = 1; t <= 5; ++t) sendSample(entry("Ap1"), "A", t);
  openGate();
  ASSERT_TRUE(waitDecoded(1 + 7));
  std::string order;
  for (const Decoded& d : decoded())
    if (d.viewer != "G") order += d.viewer + std::to_string(d.time) + " ";
  // Viewers take their turns in name order.
  EXPECT_EQ(order, "A1 B1 A2 B2 A3 A4 A5 ");
}

TEST_F(NamedApartment, RequestsFromSeveralThreadsKeepEachSendersOrder) {
  open("Ap1", {"A", "B"});
  NMApartmentProtocol& to = entry("Ap1");
  constexpr std::int64_t kCount = 300;
  auto sender = [&to](const char* viewer) {
    for (std::int64_t t = 1; t <= kCount; ++t) sendSample(to, viewer, t);
  };
  std::thread a(sender, "A");
  std::thread b(sender, "B");
  a.join();
  b.join();
  ASSERT_TRUE(waitDecoded(2 * kCount));
  EXPECT_EQ(timesOf("A"), range(1, kCount));
  EXPECT_EQ(timesOf("B"), range(1, kCount));
}

TEST_F(NamedApartment, AFailingStepOrRecordIsLoggedAndTheWorkerGoesOnForEveryViewer) {
  test::LogCapture log;
  open("Ap1", {"A", "B"});
  sendSample(entry("Ap1"), "A", kThrowTime);
  sendSample(entry("Ap1"), "B", 1);
  // The worker takes no feedback: "No delegate".
  entry("Ap1").MediaFeedback(newMQ_MediaFeedbackRec());
  sendSample(entry("Ap1"), "A", 2);
  ASSERT_TRUE(waitDecoded(3));
  EXPECT_EQ(timesOf("A"), (std::vector<std::int64_t>{kThrowTime, 2}));
  EXPECT_EQ(timesOf("B"), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(log.contains(kError, "test decoder fails"));
  EXPECT_TRUE(log.contains(kError, "No delegate"));
}

TEST_F(NamedApartment, FeedbackReachesTheConversationItNamesAndIsDroppedForOneThatIsGone) {
  FeedbackConv x;
  site_->convs["X"] = &x;
  Nm_Apartment& ap = site_->getApartment("Ap1");
  std::shared_ptr<NMApartmentProtocol> back = ap.backChannel();
  std::thread worker([back] {
    for (const char* id : {"Y", "X"}) {
      std::unique_ptr<MQ_MediaFeedbackRec> rec = newMQ_MediaFeedbackRec();
      rec->Id = id;
      back->MediaFeedback(std::move(rec));
    }
  });
  worker.join();
  ASSERT_TRUE(test::pumpUntil([&] { return !x.received.empty(); }));
  EXPECT_EQ(x.received, std::vector<std::string>{"X"});
  // The caller half takes nothing else.
  try {
    ap.InitThreadViewer(newNMInitThreadViewerRec());
    ADD_FAILURE() << "no assertion";
  } catch (const AssertionException& e) {
    EXPECT_NE(assertionText(e).find("No delegate"), std::string::npos);
  }
}

TEST_F(NamedApartment, EndingTheRegistryQuitsEveryApartmentAndWaitsForItsThread) {
  open("Ap1", {"A"});
  open("Ap2", {"B"});
  sendSample(entry("Ap1"), "A", 1, 0);
  sendSample(entry("Ap2"), "B", 1, 0);
  ASSERT_TRUE(waitDecoded(2));
  site_->registry.clear();
  // The workers deleted their viewers (and decoders) before the wait ended.
  const std::vector<std::string> lines = codecLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "gone A"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "gone B"), lines.end());
}

TEST_F(NamedApartment, AWorkerThatDoesNotEndInTimeKeepsWhatItUsesAndEndsLater) {
  ::setenv("ZUR_APARTMENT_QUIT_WAIT_MS", "50", 1);
  test::LogCapture log;
  FeedbackConv x;
  site_->convs["V"] = &x;
  const std::size_t threadsBefore = threadsNow();
  open("Ap1", {"V"});
  sendSample(entry("Ap1"), "V", kFeedbackTime);
  ASSERT_TRUE(waitAtGate());
  site_->registry.clear();
  ::unsetenv("ZUR_APARTMENT_QUIT_WAIT_MS");
  EXPECT_TRUE(log.contains(kWarn, "did not end in time"));
  // Released, the worker sends feedback into the closed back channel and
  // then ends on its own.
  openGate();
  EXPECT_TRUE(waitLine("gone V"));
  // Its thread ends too, and before the test does: one still running at
  // the process's exit would meet the logging already torn down.
  EXPECT_TRUE(test::pumpUntil([&] { return threadsNow() <= threadsBefore; }, 20000)) << threadsNow() << " threads";
  EXPECT_TRUE(x.received.empty());
}

}  // namespace
}  // namespace ks
