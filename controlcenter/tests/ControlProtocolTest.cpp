// The control protocol end to end within one process: every message reaches
// its operation with its record, the sender writes each one under its tag and
// flushes it on its own, the dropping receiver deletes what it is given.
#include <gtest/gtest.h>

#include "controlcenter/tests/ControlProtocolSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using namespace cctest;

// One sample of every message, in operation order, as the wire carries it.
const std::pair<const char*, const char*> kMessages[] = {
    {"InitControlConnection",
     "<InitControlConnection Cookie='0f8e6a52-7c1d-4e3b-9a2f-5d6c7b8a9e01'><Com_LoginRequest UserName='admin' "
     "Password='W6fj7Bn6Zy0XqzBWpTtzM59bl3z=' ClientVersion='3' SsoKey='sso' Subs='4'/><Com_CloudConn "
     "ConnectionId='c1'/></InitControlConnection>"},
    {"OpenChannel",
     "<OpenChannel Name='Ch1'><ScheduleConfig></ScheduleConfig><SetTvRoot Name='root'></SetTvRoot></OpenChannel>"},
    {"ConfigureChannel", "<ConfigureChannel Name='Ch2'></ConfigureChannel>"},
    {"ScheduleComputing",
     "<ScheduleComputing><SetNow Year='2024' Valid='Y'></SetNow><GetNextPoint Count='3'/><ScheduleConfig>"
     "</ScheduleConfig></ScheduleComputing>"},
    {"DeviceControl", "<DeviceControl Name='ptz'></DeviceControl>"},
    {"AddNetVideoExternalDriver",
     "<AddNetVideoExternalDriver Endpoint='e' Driver='d' Version='2' Options=':o:'></AddNetVideoExternalDriver>"},
    {"OpenConfigManager",
     "<OpenConfigManager Name='cfg'><SystemFolder Directory='sys'></SystemFolder><DefaultSystemConfig>"
     "<LocalHost></LocalHost><SystemBcFolder></SystemBcFolder></DefaultSystemConfig></OpenConfigManager>"},
    {"OpenDebugConsoleManager", "<OpenDebugConsoleManager Name='d'></OpenDebugConsoleManager>"},
    {"ControlChangeNotification",
     "<ControlChangeNotification Cookie='c'><ChannelRemoved Name='Ch3'/><Com_LoginResponse UserName='u' "
     "LoginStatus='ok' ServerVersion='5'/></ControlChangeNotification>"},
    {"WriteSystemConfig",
     "<WriteSystemConfig SnapshotQuality='80'><LocalHost></LocalHost><SystemBcFolder></SystemBcFolder>"
     "</WriteSystemConfig>"},
    {"QueryBriefcase", "<QueryBriefcase Cookie='c' Directory='d'/>"},
    {"UpdateBriefcase", "<UpdateBriefcase Directory='d'><DeleteEntry Key='k' Type='t'/></UpdateBriefcase>"},
    {"CFSetDefaultDir", "<CFSetDefaultDir Endpoint='e' Path='/p'/>"},
    {"CFPerformCheckUpdate", "<CFPerformCheckUpdate Endpoint='e' Dir='d' Key='k' Sid='s'/>"},
    {"InitControlCenter", "<InitControlCenter UseDB='Y'/>"},
    {"QueryDataEntry", "<QueryDataEntry><QEntry Options=':dev_info:'/></QueryDataEntry>"},
    {"DeviceInfo", "<DeviceInfo Name='ch1' Param='status' Value='ok' Verb='2'></DeviceInfo>"},
    {"DataEntry", "<DataEntry Type='VN_Userlog' Key2='k2'><Userlog Type='Alarm'><Com_Event/></Userlog></DataEntry>"},
    {"EntryHeader", "<EntryHeader Type='t' Key='k'></EntryHeader>"},
    {"UserAccess", "<UserAccess AuthorizeKey='key'><Perm Name='live'/></UserAccess>"},
    {"ConnectionDenied", "<ConnectionDenied Reason='1'/>"},
    {"ConfigureTemplateEngine", "<ConfigureTemplateEngine Name='t'></ConfigureTemplateEngine>"},
    {"CxConversation", "<CxConversation Name='n' Cookie='c'></CxConversation>"},
    {"CloudCheckAlive", "<CloudCheckAlive CheckKey='k'/>"},
    {"CloudCheckAliveResult", "<CloudCheckAliveResult CheckKeyResult='r'/>"},
    {"ContentReady",
     "<ContentReady Uuid='u' Format='jpg'><MobilePushContent Uuid='u' PushId='p'/>~Bby~2tes~X"
     "</ContentReady>"},
    {"SoftwareUsage", "<SoftwareUsage Item='i'/>"},
};

// Goes through the whole receiving path: text into the parser, through the shell to the bound
// protocol, and on to the receiver's operation with a typed record. Writing that record again must
// give the sample text, which also shows that it keeps the tag it arrived under: a SystemConfigRec
// received as WriteSystemConfig is written as WriteSystemConfig.
TEST(ControlProtocol, EveryMessageReachesItsOperationAndWritesBackTheSame) {
  std::string stream;
  for (const auto& [op, text] : kMessages) stream += text;
  // A connection may deliver a message in pieces of any size. 0 feeds the stream whole, 1 breaks
  // it after every byte, so inside tags, names and values too, and 7 makes cuts that fall at
  // shifting places in the messages. The result must be the same each time.
  for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
    // Declared before the run, which holds a pointer to it, so that it is destroyed after the run.
    Received got;
    ControlRun run(got);
    run.feed(stream, chunk);
    // Stops the test on a wrong count, because the loop below uses the same index for the received
    // calls and for the samples.
    ASSERT_EQ(got.calls.size(), std::size(kMessages)) << "chunk " << chunk;
    for (std::size_t i = 0; i < got.calls.size(); ++i) {
      // Comparing by position also checks the order of arrival, not just that each message came.
      EXPECT_EQ(got.calls[i].first, kMessages[i].first);
      // A null record has to end the test here, since the next line dereferences it.
      ASSERT_TRUE(got.calls[i].second) << kMessages[i].first << ": a record of another class";
      EXPECT_EQ(compose(*got.calls[i].second), kMessages[i].second) << "chunk " << chunk;
    }
  }
}

// The dummy takes ownership of each record and lets it go. Nothing here can assert the deletion
// itself; a record that was kept would show up as a leak. The remaining checks cover the rest of
// its behaviour.
TEST(ControlProtocol, TheDroppingReceiverDeletesEveryMessage) {
  ControlCenterProtocolDummy dummy;
  ControlRun run(dummy);
  for (const auto& [op, text] : kMessages) run.feed(text);
  // A null record is accepted, so the operation must not look into what it is given.
  dummy.UserAccess(nullptr);
  // The dummy is only an end point: asking it for a delegate or for a root handler raises an
  // assertion, and the texts are compared exactly.
  EXPECT_EQ(raised([&] { dummy.delegate("UserAccess"); }), "0 && \"No delegate\"");
  EXPECT_EQ(raised([&] { dummy.createRootXtagHandler(); }), "0 && \"createRootXtagHandler() unsupported\"");
  auto event = newQcfShellEvent(kShellConnected);
  // False means the event was not handled, unlike the Received class, which answers true to each
  // event.
  EXPECT_FALSE(dummy.handleEvent(*event));
}

// The capture is created before any text is fed, so it sees each line the parse writes. An unknown
// message is skipped together with its content, and the UserAccess that follows in the same piece
// of text still arrives.
TEST(ControlProtocol, AnUnknownMessageIsOneDebugLineAndTheStreamGoesOn) {
  test::LogCapture log;
  Received got;
  ControlRun run(got);
  run.feed("<Bogus A='1'>text</Bogus><UserAccess AccessDenied='Y'><Unheard/><Perm Name='x'/></UserAccess>");
  EXPECT_EQ(log.count(log4cplus::DEBUG_LOG_LEVEL, "Warning, tag not defined: Bogus"), 1);
  // The shorter text matches the Bogus line as well, so a total of 1 proves that the unknown
  // Unheard child added no such line.
  EXPECT_EQ(log.count(log4cplus::DEBUG_LOG_LEVEL, "Warning, tag not defined"), 1) << "an unknown subtag of a message is not a message";
  ASSERT_EQ(got.calls.size(), 1u);
  // The unknown child leaves no trace in the record, while the Perm after it is kept.
  EXPECT_EQ(compose(*got.calls[0].second), "<UserAccess AccessDenied='Y'><Perm Name='x'/></UserAccess>");
}

// ControlRun has added its protocol to the shell, so a broadcast passes from the shell through the
// protocol to the receiver. The receiver's true comes back as the result of the broadcast.
TEST(ControlProtocol, ShellEventsReachTheReceiver) {
  Received got;
  ControlRun run(got);
  auto event = newQcfShellEvent(kShellConnected);
  EXPECT_TRUE(run.shell().broadcastEvent(*event));
  EXPECT_EQ(got.events, std::vector<std::int32_t>{kShellConnected});
}

// The sending direction: each operation called on the proxy writes its record to the shell's
// connection at once.
TEST(ControlProtocol, EachSendIsWrittenUnderItsTagAndFlushedOnItsOwn) {
  std::unique_ptr<XmlShell> shell = newDefaultXmlShell();
  auto conn = std::make_unique<rtest::QueuedConnection>();
  // Taken before the move, because conn is null afterwards. The shell owns the connection, so this
  // pointer may be used only while the shell keeps it.
  rtest::QueuedConnection* wire = conn.get();
  shell->connect(std::move(conn));
  ControlCenterProtocolDummy receiver;
  std::unique_ptr<ControlCenterProtocol> proxy = ControlCenterProtocolImpl::create(shell.get(), &receiver, "");

  auto config = newSystemConfigRec();
  // Before sending, the record still has its own tag. The wire text below starts with
  // WriteSystemConfig, so the operation puts its name in place of SystemConfig.
  EXPECT_EQ(config->tag(), "SystemConfig");
  config->SnapshotQuality = 80;
  proxy->WriteSystemConfig(std::move(config));
  // The count is checked after each send, not just at the end, so a first message held back until
  // the second would be noticed.
  EXPECT_EQ(wire->flushes, 1);
  auto query = newQueryDataEntryRec();
  auto entry = newCom_QEntryRec();
  entry->Options = ":dev_info:";
  query->QEntryList.append(std::move(entry));
  proxy->QueryDataEntry(std::move(query));
  EXPECT_EQ(wire->flushes, 2);
  // The messages follow each other with nothing between them, and the list entry made as a
  // Com_QEntry record is written as QEntry.
  EXPECT_EQ(wire->wire,
            "<WriteSystemConfig SnapshotQuality='80'><LocalHost></LocalHost><SystemBcFolder></SystemBcFolder>"
            "</WriteSystemConfig><QueryDataEntry><QEntry Options=':dev_info:'/></QueryDataEntry>");
}

// The proxy can be created before the shell is connected; only the send needs a connection, and it
// raises the assertion instead of queuing the message. Ownership passes to the call even when it
// fails, so a caller cannot send the same record again.
TEST(ControlProtocol, SendingWithoutAConnectionFailsAndConsumesTheRecord) {
  std::unique_ptr<XmlShell> shell = newDefaultXmlShell();
  ControlCenterProtocolDummy receiver;
  auto proxy = ControlCenterProtocolImpl::create(shell.get(), &receiver, "");
  // LeakSanitizer sees the record if the failing send kept it.
  EXPECT_EQ(raised([&] { proxy->UserAccess(newCom_UserAccessRec()); }), "conn.get() && \"Not connected yet\"");
}

}  // namespace
}  // namespace ks
