// The IP scan as a script starts it: OpenIPScanSession on the utility
// endpoint, name queries out through the name-query endpoint, answers back,
// the "iptable" document and the quit of the thread when the end timer
// fires. A fake serving side connected straight to the endpoint shows what
// the scan sends; a loopback name-query server shows the same over TCP.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kscore/execution/Apartment.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "rerevuver/scan/Nm_IPScanSession.h"
#include "rerevuver/service/RerEvuverEndpoints.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "rerevuver/tests/scan/NameQueryResponder.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using lvtest::exec;
using scantest::NameQueryResponder;
using test::raisedText;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

using test::kInfo, test::kWarn;
// The longest any wait below may take before the test gives up.
constexpr int kWaitMs = 10000;

// The serving side of the name-query protocol, connected straight to the
// engine's endpoint: it keeps what the scan sends and answers nothing.
class FakeNameServer final : public QcfEndpoint, public DnsQueryCtrlProtocol {
 public:
  QcfProtocolBase* getProtocolHandler() override { return static_cast<DnsQueryCtrlProtocol*>(this); }
  void CxDnsQuery(std::unique_ptr<CxDnsQueryRec> rec) override {
    const bool plain = rec->Host.empty() && rec->MAC.empty() && rec->Time == 0;
    queries.push_back(rec->Id + " " + rec->IP + " " + rec->Options + (plain ? "" : " (more)"));
  }
  void CxDnsWaitTerminate(std::unique_ptr<CxDnsWaitTerminateRec>) override { ++terminates; }
  Lines queries;
  int terminates = 0;
};

// Pumps the loader thread's messages, and the responder's socket when there
// is one, counting the quits the scans post.
class LoaderPump {
 public:
  explicit LoaderPump(NameQueryResponder* responder = nullptr) : responder_(responder) {}

  bool until(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (done()) return true;
      if (Clock::now() > end) return false;
      step();
    }
  }
  // Milliseconds from `since` until the next quit, or -1 when none came in
  // time.
  long untilQuit(Clock::time_point since = Clock::now(), int timeoutMs = kWaitMs) {
    const int before = quits;
    if (!until([&] { return quits > before; }, timeoutMs)) return -1;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
  }
  void runFor(int ms) { until([] { return false; }, ms); }

  int quits = 0;

 private:
  void step() {
    if (responder_) responder_->poll();
    if (currentApartment().messageLoop().pumpMessages() < 0) ++quits;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  NameQueryResponder* responder_;
};

class IPScan : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ::unsetenv("ZUR_IPSCAN_ANSWER_WAIT_MS");
    ::unsetenv("ZUR_IPSCAN_MAX_ANSWER_BYTES");
    ::unsetenv("ZUR_IPSCAN_MAX_TIMEOUT_MS");
    ::unsetenv("ZUR_IPSCAN_MAX_ADDRESSES");
  }

  // The service "Nm1" with the shell "Util" on its utility endpoint.
  static RerEvuverSvc& openService(QcfLoaderCtrl& c) {
    exec(c, R"(<CreateService Name="Nm1" Class="RerEvuver"/>
               <OpenShell Name="Util"><Connect Service="Nm1" Endpoint="NMUtil0"/></OpenShell>)");
    return *lvtest::lastService();
  }
  static void connectFake(RerEvuverSvc& svc, FakeNameServer& fake) {
    svc.openEndpoint("DqCtrl0");
    svc.DqCtrl->internalDirectConnect(fake);
  }
  void openScan(QcfLoaderCtrl& c, const std::string& name, int timeoutMs, const std::string& file,
                const std::string& ranges = "") {
    exec(c, "<Sendto Shell=\"Util\"><OpenIPScanSession Name=\"" + name + "\" TimeoutMs=\"" +
                std::to_string(timeoutMs) + "\" OutputFileName=\"" + path(file) + "\">" + ranges +
                "</OpenIPScanSession></Sendto>");
  }
  static void answer(RerEvuverSvc& svc, const std::string& id, const std::string& ip, const std::string& mac) {
    std::unique_ptr<CxDnsQueryRec> rec = newCxDnsQueryRec();
    rec->Id = id;
    rec->IP = ip;
    rec->MAC = mac;
    svc.DqCtrl->CxDnsQueryResult(std::move(rec));
  }
  static Nm_IPScanSession* session(RerEvuverSvc& svc, const std::string& name) {
    return svc.namedObjects().findObject<Nm_IPScanSession>(kIPScanKeyPrefix + name);
  }
  bool exists(const std::string& file) const { return std::filesystem::exists(path(file)); }
};

TEST_F(IPScan, QueriesEveryAddressInOrderAndWritesTheUsableAnswersAtTheEnd) {
  test::LogCapture log;
  put("scan.xml", "older content");
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    RerEvuverSvc& svc = openService(c);
    FakeNameServer fake;
    connectFake(svc, fake);
    LoaderPump pump;
    openScan(c, "s1", 60000, "scan.xml",
             R"(<NMIPScanRange Prefix="192.168.1." Start="1" End="3"/>
                <NMIPScanRange Prefix="192.168.1." Start="10" End="9"/>
                <NMIPScanRange Prefix="10.0.0." Start="7" End="7"/>
                <NMIPScanRange Prefix="192.168.1." Start="2" End="2"/>
                <NMIPScanRange Prefix="x" Start="-1" End="-1"/>
                <NMIPScanRange Prefix="n" Start="2147483647" End="2147483647"/>)");
    EXPECT_EQ(fake.queries, (Lines{"s1 192.168.1.1 :arp:", "s1 192.168.1.2 :arp:", "s1 192.168.1.3 :arp:",
                                   "s1 10.0.0.7 :arp:", "s1 192.168.1.2 :arp:", "s1 x-1 :arp:",
                                   "s1 n2147483647 :arp:"}));
    ASSERT_TRUE(session(svc, "s1"));
    EXPECT_EQ(session(svc, "s1")->outstanding(), 7);
    // The file is emptied at the start and written only at the end.
    EXPECT_EQ(get("scan.xml"), "");

    // Answers in any order; a repeated address fills its first entry only;
    // "(error)" and an empty MAC give no element; values are escaped.
    answer(svc, "s1", "x-1", "mx");
    answer(svc, "s1", "n2147483647", "(error)");
    answer(svc, "s1", "192.168.1.1", "a'b&c");
    answer(svc, "s1", "192.168.1.3", "");
    answer(svc, "s1", "10.0.0.7", "(error)");
    answer(svc, "s1", "192.168.1.2", "m2");
    answer(svc, "other", "192.168.1.2", "not mine");
    EXPECT_TRUE(log.contains(kInfo, "warning, dropping: <CxDnsQuery"));
    EXPECT_EQ(fake.terminates, 0);
    answer(svc, "s1", "192.168.1.2", "m3");

    // The last answer ends the scan at once, not after the 10 s wait.
    EXPECT_GE(pump.untilQuit(), 0);
    EXPECT_TRUE(log.contains(kInfo, "Timer triggered!!"));
    EXPECT_EQ(fake.terminates, 1);
    EXPECT_EQ(get("scan.xml"),
              "<iptable><entry ip='192.168.1.1' mac='a&apos;b&amp;c'/><entry ip='192.168.1.2' mac='m3'/>"
              "<entry ip='x-1' mac='mx'/></iptable>");

    // The ended scan stays registered and drops what still comes.
    ASSERT_TRUE(session(svc, "s1") && session(svc, "s1")->ended());
    answer(svc, "s1", "192.168.1.3", "late");
    EXPECT_EQ(session(svc, "s1")->outstanding(), 0);
    pump.runFor(50);
    EXPECT_EQ(pump.quits, 1);
    EXPECT_EQ(fake.terminates, 1);
  });
}

// Which timer ends a scan: TimeoutMs while nothing answers, the answer wait
// (shortened here) after an answer while queries are unanswered, and a
// short pause once none is.
TEST_F(IPScan, EndsWhenItsTimersSay) {
  struct Case {
    const char* what;
    int timeoutMs;
    const char* answerWait;
    int answered;  // of three queries; -1: no ranges at all
    long atLeastMs;
  };
  const Case cases[] = {
      {"no ranges", 300, "60000", -1, 300},
      {"nothing answers", 300, "60000", 0, 300},
      {"two of three answered", 60000, "300", 2, 300},
      {"all answered", 60000, "60000", 3, 0},
      {"TimeoutMs 0", 0, "60000", -1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ::setenv("ZUR_IPSCAN_ANSWER_WAIT_MS", k.answerWait, 1);
    lvtest::runLoader([&](QcfLoaderCtrl& c) {
      RerEvuverSvc& svc = openService(c);
      FakeNameServer fake;
      connectFake(svc, fake);
      LoaderPump pump;
      // Before the timer's last start: the open, or the first answer.
      auto since = Clock::now();
      openScan(c, "t", k.timeoutMs, "t.xml",
               k.answered < 0 ? "" : R"(<NMIPScanRange Prefix="h" Start="1" End="3"/>)");
      if (k.answered > 0) since = Clock::now();
      for (int i = 1; i <= k.answered; ++i) answer(svc, "t", "h" + std::to_string(i), "m" + std::to_string(i));
      const long took = pump.untilQuit(since);
      EXPECT_GE(took, k.atLeastMs);
      EXPECT_EQ(fake.terminates, 1);
      std::string expected = "<iptable>";
      for (int i = 1; i <= k.answered; ++i)
        expected += "<entry ip='h" + std::to_string(i) + "' mac='m" + std::to_string(i) + "'/>";
      EXPECT_EQ(get("t.xml"), expected + "</iptable>");
    });
  }
}

TEST_F(IPScan, ASecondScanOfTheSameNameReplacesTheFirstWithoutWritingIt) {
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    RerEvuverSvc& svc = openService(c);
    FakeNameServer fake;
    connectFake(svc, fake);
    LoaderPump pump;
    openScan(c, "same", 100, "first.xml", R"(<NMIPScanRange Prefix="a" Start="1" End="1"/>)");
    Nm_IPScanSession* first = session(svc, "same");
    openScan(c, "same", 300, "second.xml");
    EXPECT_NE(session(svc, "same"), first);
    // An answer meant for the first scan reaches the second, which asked
    // nothing: it is dropped and does not count.
    answer(svc, "same", "a1", "m");
    EXPECT_EQ(session(svc, "same")->outstanding(), 0);
    EXPECT_GE(pump.untilQuit(), 0);
    pump.runFor(300);
    EXPECT_EQ(pump.quits, 1);
    EXPECT_EQ(fake.terminates, 1);
    EXPECT_EQ(get("first.xml"), "");
    EXPECT_EQ(get("second.xml"), "<iptable></iptable>");
  });
}

// Answers from addresses never asked, and repeated answers, would end a
// scan before its real answers came: they are dropped.
TEST_F(IPScan, OnlyAnswersToQueriesStillUnansweredCount) {
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    RerEvuverSvc& svc = openService(c);
    FakeNameServer fake;
    connectFake(svc, fake);
    LoaderPump pump;
    openScan(c, "u", 60000, "u.xml", R"(<NMIPScanRange Prefix="h" Start="1" End="2"/>)");
    answer(svc, "u", "h9", "never asked");
    answer(svc, "u", "h1", "m1");
    answer(svc, "u", "h1", "again");
    EXPECT_EQ(session(svc, "u")->outstanding(), 1);
    EXPECT_TRUE(log.contains(kInfo, "(no query for this address waits)"));
    // Still waiting for h2.
    pump.runFor(200);
    EXPECT_EQ(pump.quits, 0);
    answer(svc, "u", "h2", "m2");
    EXPECT_GE(pump.untilQuit(), 0);
    EXPECT_EQ(get("u.xml"), "<iptable><entry ip='h1' mac='m1'/><entry ip='h2' mac='m2'/></iptable>");
  });
}

// The wait without answers and the number of addresses are bounded by
// settings: a wait beyond the bound (or negative) is cut to it with a
// WARN, a scan beyond the address bound is refused before anything is sent.
TEST_F(IPScan, ItsWaitAndItsAddressesAreBoundedBySettings) {
  test::LogCapture log;
  ::setenv("ZUR_IPSCAN_MAX_TIMEOUT_MS", "300", 1);
  ::setenv("ZUR_IPSCAN_MAX_ADDRESSES", "5", 1);
  for (const int timeoutMs : {-1, 2000000000}) {
    SCOPED_TRACE(timeoutMs);
    lvtest::runLoader([&](QcfLoaderCtrl& c) {
      RerEvuverSvc& svc = openService(c);
      FakeNameServer fake;
      connectFake(svc, fake);
      LoaderPump pump;
      const auto since = Clock::now();
      openScan(c, "w", timeoutMs, "w.xml", R"(<NMIPScanRange Prefix="h" Start="1" End="5"/>)");
      EXPECT_EQ(fake.queries.size(), 5u);
      EXPECT_TRUE(log.contains(kWarn, "IP scan w: TimeoutMs " + std::to_string(timeoutMs) +
                                          " taken as 300 (IPScanMaxTimeoutMs)"));
      EXPECT_GE(pump.untilQuit(since), 300);
      EXPECT_EQ(fake.terminates, 1);
    });
  }
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    RerEvuverSvc& svc = openService(c);
    FakeNameServer fake;
    connectFake(svc, fake);
    EXPECT_EQ(raisedText([&] {
                openScan(c, "big", 100, "big.xml",
                         R"(<NMIPScanRange Prefix="a" Start="1" End="3"/><NMIPScanRange Prefix="b" Start="1" End="3"/>)");
              }),
              "IP scan big: 6 addresses, more than the limit of 5 (IPScanMaxAddresses)");
    EXPECT_TRUE(fake.queries.empty());
    EXPECT_EQ(session(svc, "big"), nullptr);
    EXPECT_FALSE(exists("big.xml"));
  });
}

TEST_F(IPScan, AScanThatCannotStartLeavesNothingBehind) {
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    RerEvuverSvc& svc = openService(c);
    LoaderPump pump;
    EXPECT_EQ(raisedText([&] { openScan(c, "a", 20, "a.xml"); }), "svc->DqCtrl");
    svc.openEndpoint("DqCtrl0");
    EXPECT_EQ(raisedText([&] { openScan(c, "b", 20, "b.xml"); }), "outbound");
    FakeNameServer fake;
    connectFake(svc, fake);
    EXPECT_NE(raisedText([&] { openScan(c, "c", 20, "missing/c.xml"); }), "(nothing raised)");
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(session(svc, name), nullptr) << name;
    EXPECT_FALSE(exists("a.xml"));
    EXPECT_FALSE(exists("b.xml"));
    // The timer of the scan whose file failed went with it.
    pump.runFor(200);
    EXPECT_EQ(pump.quits, 0);
    EXPECT_EQ(fake.terminates, 0);
  });
}

// The name-query endpoint's own side: one connection, answers taken from
// its shell, the requests of the serving side refused.
TEST_F(IPScan, TheNameQueryShellBringsAnswersAndRefusesRequests) {
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    openService(c);
    exec(c, R"(<OpenShell Name="Dq"><Connect Service="Nm1" Endpoint="DqCtrl0"/></OpenShell>)");
    EXPECT_EQ(raisedText([&] {
                exec(c, R"(<OpenShell Name="Dq2"><Connect Service="Nm1" Endpoint="DqCtrl0"/></OpenShell>)");
              }),
              "outbound == 0 && \"Already connected!\"");
    for (const char* request : {"<CxDnsQuery IP='1'/>", "<InitDnsQuery MaxApartment='2'/>", "<CxDnsWaitTerminate/>"})
      EXPECT_EQ(raisedText([&] { exec(c, std::string("<Sendto Shell=\"Dq\">") + request + "</Sendto>"); }),
                "0 && \"No delegate\"")
          << request;
    LoaderPump pump;
    openScan(c, "sh", 60000, "sh.xml", R"(<NMIPScanRange Prefix="p" Start="1" End="1"/>)");
    exec(c, R"(<Sendto Shell="Dq"><CxDnsQueryResult Id="sh" IP="p1" MAC="00-01"/></Sendto>)");
    EXPECT_GE(pump.untilQuit(), 0);
    EXPECT_EQ(get("sh.xml"), "<iptable><entry ip='p1' mac='00-01'/></iptable>");
  });
}

// Over TCP: the engine's client pin to a name-query server on loopback.
// The pins keep their usual timings: a scan's start writes all its queries
// at once, which on a loaded machine can outlast a shortened silence limit.
class IPScanOverTcp : public IPScan {
 protected:
  // The shell "Dq" on the name-query endpoint, with a client pin to the
  // responder; returns when the responder has the pin's Login.
  static void connectResponder(QcfLoaderCtrl& c, NameQueryResponder& responder, LoaderPump& pump) {
    ASSERT_GT(responder.port(), 0);
    exec(c, "<OpenShell Name=\"Dq\"><Connect Service=\"Nm1\" Endpoint=\"DqCtrl0\"/></OpenShell>"
            "<OpenSocketServer Name=\"S\"><BindOutbound Name=\"Dq\" Address=\"127.0.0.1\" Port=\"" +
                std::to_string(responder.port()) + "\" Pin=\"DnsQuery\" UserName=\"scan\"/></OpenSocketServer>");
    ASSERT_TRUE(pump.until([&] { return responder.loggedIn(); }));
  }
};

TEST_F(IPScanOverTcp, ScansLoopbackHostsThroughANameQueryServer) {
  NameQueryResponder responder({{"127.0.0.1", "00-00-00-00-00-01"}, {"127.0.0.3", "(error)"},
                                {"127.0.0.4", "02:00:00:00:00:04"}});
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    openService(c);
    LoaderPump pump(&responder);
    connectResponder(c, responder, pump);
    ::setenv("ZUR_IPSCAN_ANSWER_WAIT_MS", "1000", 1);
    openScan(c, "lo", 60000, "lo.xml", R"(<NMIPScanRange Prefix="127.0.0." Start="1" End="4"/>)");
    // 127.0.0.2 never answers: the scan ends the answer wait after the last
    // answer, not TimeoutMs after it began.
    EXPECT_GE(pump.untilQuit(), 1000);
    ASSERT_TRUE(pump.until([&] { return responder.received().size() == 5; }));
    EXPECT_EQ(responder.received(), (Lines{"<CxDnsQuery Id='lo' IP='127.0.0.1' Options=':arp:'/>",
                                           "<CxDnsQuery Id='lo' IP='127.0.0.2' Options=':arp:'/>",
                                           "<CxDnsQuery Id='lo' IP='127.0.0.3' Options=':arp:'/>",
                                           "<CxDnsQuery Id='lo' IP='127.0.0.4' Options=':arp:'/>",
                                           "<CxDnsWaitTerminate/>"}));
    EXPECT_EQ(get("lo.xml"),
              "<iptable><entry ip='127.0.0.1' mac='00-00-00-00-00-01'/>"
              "<entry ip='127.0.0.4' mac='02:00:00:00:00:04'/></iptable>");
  });
}

TEST_F(IPScanOverTcp, AnUnreachableRangeEndsOnTime) {
  NameQueryResponder responder({});
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    openService(c);
    LoaderPump pump(&responder);
    connectResponder(c, responder, pump);
    const auto since = Clock::now();
    openScan(c, "far", 300, "far.xml", R"(<NMIPScanRange Prefix="10.255.255." Start="1" End="254"/>)");
    EXPECT_GE(pump.untilQuit(since), 300);
    EXPECT_TRUE(pump.until([&] { return responder.received().size() == 255; }));
    EXPECT_EQ(get("far.xml"), "<iptable></iptable>");
  });
}

// An answer too large to be a hardware address is refused; one cut short by
// a server that vanishes is never taken; what came before both is kept and
// the scan still ends on time.
TEST_F(IPScanOverTcp, OversizedAndCutShortAnswersAreRefusedWithAWarning) {
  test::LogCapture log;
  NameQueryResponder responder({{"127.0.0.1", std::string(4096, 'f')}, {"127.0.0.2", "00-02"}});
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    RerEvuverSvc& svc = openService(c);
    LoaderPump pump(&responder);
    connectResponder(c, responder, pump);
    // Long enough for the steps below on a loaded machine.
    ::setenv("ZUR_IPSCAN_ANSWER_WAIT_MS", "2000", 1);
    openScan(c, "bad", 60000, "bad.xml", R"(<NMIPScanRange Prefix="127.0.0." Start="1" End="3"/>)");
    ASSERT_TRUE(pump.until([&] { return session(svc, "bad")->outstanding() == 2; }));
    EXPECT_TRUE(log.contains(kWarn, "name-query answer refused: its MAC has 4096 bytes, the limit is 256"));

    responder.sendRaw("<CxDnsQueryResult Id='bad' IP='127.0.0.3' MAC='00-");
    ASSERT_TRUE(pump.until([&] { return responder.allSent(); }));
    responder.disconnect();
    EXPECT_TRUE(pump.until([&] { return log.contains(kWarn, "name-query server lost"); }));
    EXPECT_TRUE(log.contains(kWarn, "scan bad waits for 2 answers"));

    EXPECT_GE(pump.untilQuit(), 0);
    EXPECT_EQ(get("bad.xml"), "<iptable><entry ip='127.0.0.2' mac='00-02'/></iptable>");
  });
}

}  // namespace
}  // namespace ks
