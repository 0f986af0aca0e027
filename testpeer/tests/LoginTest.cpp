/*
 * Logs in to a recorder through a RecorderLink and checks the events the client's pin reports:
 * connected, rejected with a reason, or failed because no slot is free. Further tests cover
 * keep-alives, faults that break a connection and the reconnect that follows, and the transcript
 * file. A link's events and texts run in parallel, so the text of an event is found at the event's
 * index. Events arrive while pumpUntil runs, so each test waits for one before it looks at the
 * lists.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kscore/protocols/XmlShell.h"
#include "testpeer/client/RecorderLink.h"
#include "testpeer/recorder/Transcript.h"
#include "testpeer/tests/RecorderTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackRelay.h"
#include "testsupport/Raised.h"
#include "testsupport/TempDir.h"

namespace ks::peer {
namespace {

using ptest::pumpUntil;

// One login and the answer it should get. The password is a std::string because some cases take it
// from testHandshake() at run time.
struct LoginCase {
  const char* name;
  const char* user;
  std::string password;
  std::int32_t event;  // the first answer the pin reports
  const char* text;
};

// The same rejection text is expected for a wrong handshake, an unissued key and an unknown user,
// so the answer does not tell a client which part was wrong.
TEST(RecorderLogin, AnswersEachLoginOnThePinCxClient) {
  ptest::ClientApartment client;
  ptest::RecorderUnderTest recorder(ptest::smallConfig());
  const LoginCase cases[] = {
      {"control with the handshake text", "Handshake", ptest::testHandshake(), kShellConnected, ""},
      {"control with another text", "Handshake", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f1", kShellLoginRejected,
       "Incorrect user name or password"},
      {"media with a key never issued", "TestUser", "00112233445566778899aabbccddeeff", kShellLoginRejected,
       "Incorrect user name or password"},
      {"an unknown user", "admin", ptest::testHandshake(), kShellLoginRejected, "Incorrect user name or password"},
  };
  for (const LoginCase& c : cases) {
    RecorderLink link("L");
    link.open(recorder.port(), c.user, c.password);
    // Any of the three final answers ends the wait, so a wrong one is reported by the comparison
    // below and not as a timeout.
    ASSERT_TRUE(pumpUntil([&] {
      return link.count(kShellConnected) + link.count(kShellLoginRejected) + link.count(kShellLoginFailed) > 0;
    })) << c.name;
    // Skips progress events that come before the answer. The wait above saw at least one match, so
    // the iterator is valid to dereference.
    const auto at = std::find_if(link.events().begin(), link.events().end(), [](std::int32_t e) {
      return e == kShellConnected || e == kShellLoginRejected || e == kShellLoginFailed;
    });
    EXPECT_EQ(*at, c.event) << c.name;
    EXPECT_EQ(link.texts()[static_cast<std::size_t>(at - link.events().begin())], c.text) << c.name;
  }
}

TEST(RecorderLogin, RejectsEveryLoginWithTheFaultsReason) {
  ptest::ClientApartment client;
  RecorderConfig config = ptest::smallConfig();
  config.faults.rejectLogin = "Recorder in maintenance";
  ptest::RecorderUnderTest recorder(config);
  RecorderLink link("L");
  // The credentials are the ones the first test logs in with, so the rejection can come only from
  // the fault.
  link.open(recorder.port(), "Handshake", ptest::testHandshake());
  ASSERT_TRUE(pumpUntil([&] { return link.count(kShellLoginRejected) > 0; }));
  EXPECT_EQ(link.texts()[static_cast<std::size_t>(
                std::find(link.events().begin(), link.events().end(), kShellLoginRejected) - link.events().begin())],
            "Recorder in maintenance");
  EXPECT_EQ(link.count(kShellConnected), 0);
}

// A full recorder is reported as a failed login, not a rejected one, and the link keeps trying:
// the second link connects later without being opened again.
TEST(RecorderLogin, ALoginBeyondTheSlotsFindsThePinBusyUntilOneIsFree) {
  ptest::ClientApartment client;
  RecorderConfig config = ptest::smallConfig();
  config.maxConnections = 1;
  ptest::RecorderUnderTest recorder(config);
  auto first = std::make_unique<RecorderLink>("A");
  first->open(recorder.port(), "Handshake", ptest::testHandshake());
  // The first link must hold the only slot before the second one starts, or the two would race for
  // it.
  ASSERT_TRUE(pumpUntil([&] { return first->count(kShellConnected) == 1; }));
  // The pin checks every 100 ms, so its next attempt follows soon after the slot is freed.
  RecorderLink second("B", LinkTimings{100, 0});
  second.open(recorder.port(), "Handshake", ptest::testHandshake());
  ASSERT_TRUE(pumpUntil([&] { return second.count(kShellLoginFailed) > 0; }));
  EXPECT_EQ(second.texts()[static_cast<std::size_t>(
                std::find(second.events().begin(), second.events().end(), kShellLoginFailed) - second.events().begin())],
            "Specified pin is busy");
  // The first goes; the second's next attempt gets its slot.
  first.reset();
  EXPECT_TRUE(pumpUntil([&] { return second.count(kShellConnected) == 1; }));
}

// A link whose pin checks every 100 ms and gives up after 600 ms of silence.
constexpr LinkTimings kQuick{100, 600};

// Forty keep-alives answered, at the link's pace of one a tenth of a second
// at most: longer than its silence limit with nothing else on the link. The
// limit is far past any stall of a loaded machine, which would reconnect.
TEST(RecorderLogin, EchoesKeepAlivesSoALinkStaysUp) {
  ptest::ClientApartment client;
  ptest::RecorderUnderTest recorder(ptest::smallConfig());
  // Sits between link and recorder and counts the acknowledgements that pass, which the link
  // itself does not report.
  test::LoopbackRelay relay(recorder.port(), "<Sx0Ack/>");
  ASSERT_GT(relay.port(), 0);
  RecorderLink link("L", LinkTimings{100, 3000});
  link.open(relay.port(), "Handshake", ptest::testHandshake());
  ASSERT_TRUE(pumpUntil([&] { return link.count(kShellConnected) == 1; }));
  // Taken after the login, so that acknowledgements seen before it do not count towards the forty.
  const std::uint64_t answered = relay.counted();
  // Forty answers at one per 100 ms take at least 4 seconds, more than the 3-second silence limit.
  // The wait itself may last two minutes, so a slow machine only makes the test longer.
  EXPECT_TRUE(pumpUntil([&] { return relay.counted() >= answered + 40; }, 120000))
      << relay.counted() - answered << " keep-alives answered";
  EXPECT_EQ(link.count(kShellConnected), 1) << "no reconnect: every keep-alive was answered";
  // Seen from the relay's side too: a second connection would mean that the link had dropped and
  // come back.
  EXPECT_EQ(relay.connections(), 1);
}

// Each fault is set to strike shortly after a connection is up. The client has to notice it, drop
// the connection and log in again by itself.
TEST(RecorderFaults, EachConnectionFaultCostsTheClientItsConnection) {
  const struct {
    const char* name;
    // Points to the member of FaultPlan that this case sets, so one loop body serves all the
    // faults.
    std::optional<double> FaultPlan::*fault;
    // Looked at only when clientLog is not empty; the drop case has no line to expect and leaves
    // it 0.
    int level;
    const char* clientLog;  // what the client's pin says about it
  } cases[] = {
      {"drop", &FaultPlan::dropAfter, 0, ""},
      {"silence", &FaultPlan::silentAfter, log4cplus::INFO_LOG_LEVEL, "Keep alive check failed"},
      {"malformed XML", &FaultPlan::malformedAfter, log4cplus::ERROR_LOG_LEVEL, "onRead: "},
      {"undefined tilde escape", &FaultPlan::badTildeAfter, log4cplus::ERROR_LOG_LEVEL, "onRead: "},
  };
  for (const auto& c : cases) {
    // Declared before the recorder and the link, so it is destroyed after them and is there for
    // the whole of their lives.
    test::LogCapture logs;
    ptest::ClientApartment client;
    RecorderConfig config = ptest::smallConfig();
    config.faults.*c.fault = 0.2;
    ptest::RecorderUnderTest recorder(config);
    // With the 600 ms limit the silence case is noticed soon after the recorder goes quiet.
    RecorderLink link("L", kQuick);
    link.open(recorder.port(), "Handshake", ptest::testHandshake());
    // Logged in, cut off, logged in again by the pin's own reconnect.
    EXPECT_TRUE(pumpUntil([&] { return link.count(kShellConnected) >= 2; })) << c.name;
    // The recorder's own note that the fault was carried out; without it a reconnect for some
    // other reason would pass for the fault's effect.
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "fault: ")) << c.name;
    if (*c.clientLog) {
      EXPECT_TRUE(logs.contains(c.level, c.clientLog)) << c.name;
    }
  }
}

class RecorderTranscript : public ks::test::TempDirTest {};

TEST_F(RecorderTranscript, RecordsLoginsWithTheirSecretsMasked) {
  ptest::ClientApartment client;
  RecorderConfig config = ptest::smallConfig();
  config.transcriptPath = path("transcript");
  {
    // The block ends the link and the recorder before the file is read, so the transcript is
    // complete by then.
    ptest::RecorderUnderTest recorder(config);
    RecorderLink link("L");
    link.open(recorder.port(), "Handshake", ptest::testHandshake());
    ASSERT_TRUE(pumpUntil([&] { return link.count(kShellConnected) == 1; }));
  }
  const std::string t = get("transcript");
  // The whole file is compared, so an extra line or an unmasked password fails the test. The
  // prefix c1 is the number of the connection.
  EXPECT_EQ(t, "c1 <Login UserName='Handshake' Password='***' Pin='CxClient'/>\n");
}

// The transcript holds what clients sent, logins among them: a link or a
// fifo planted at its name is refused with the reason, never written
// through or waited on (the fifo has a reader, so a write would not wait).
TEST_F(RecorderTranscript, IsNeverWrittenThroughALinkOrIntoAFifo) {
  put("victim", "a file of the victim's");
  ASSERT_EQ(::symlink(path("victim").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0666), 0);
  // O_NONBLOCK lets a read-only open return at once although the fifo has no writer yet.
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  test::LogCapture log;
  // The exception carries only the word "transcript" for both names; the path and the reason go to
  // the log, which is checked next.
  for (const char* name : {"link", "fifo"}) EXPECT_EQ(test::raisedText([&] { Transcript t(path(name)); }), "transcript");
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "transcript: " + path("link") + ": it is a link"));
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "transcript: " + path("fifo") + ": it is not a regular file"));
  // Opening the link's target for writing could have emptied or extended this file even if no
  // element was ever recorded.
  EXPECT_EQ(get("victim"), "a file of the victim's");
  char byte;
  // Without a writer the read returns 0, and with a writer that sent nothing it returns -1, so a
  // result of 1 is what would show that something was written.
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
}

}  // namespace
}  // namespace ks::peer
