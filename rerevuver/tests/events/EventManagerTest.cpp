// The control's event context and its event managers: the events of a
// login against the demo recorder, in order; the recorder's faults and the
// reconnection that follows each; what the options choose; device commands
// on a connection that is down.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "rerevuver/events/Nm_EventContext.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using test::raisedText;
using Names = std::vector<std::string>;

using test::kInfo, test::kWarn, test::kError;

// Keeps every event: its name and details, its source and, for a user-log
// entry, the entry's Type.
class EventSink final : public Nm_EventManagerSite {
 public:
  void onEvent(std::unique_ptr<Nm_Event> event) override {
    std::string text = event->eventName;
    if (!event->tag1.empty()) text += " " + event->tag1 + " " + event->tag2 + " " + event->tag3;
    if (event->dataEntry && event->dataEntry->Userlog) text += " " + event->dataEntry->Userlog->Type;
    texts.push_back(text);
    sources.push_back(event->source);
  }
  int count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(texts.begin(), texts.end(),
                                          [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
  }
  // Position of the first event that begins with `prefix`, or -1.
  int first(const std::string& prefix) const {
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (texts[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
  Names names() const {
    Names out;
    for (const std::string& t : texts) out.push_back(t.substr(0, t.find(' ')));
    return out;
  }
  Names texts;
  std::vector<Nm_EventProcessor*> sources;
};

std::unique_ptr<NMRecorderRec> recorderAt(int port, const std::string& password = lvtest::kPassword) {
  std::unique_ptr<NMRecorderRec> rec = newNMRecorderRec();
  rec->Address = "127.0.0.1";
  rec->Port = port;
  rec->UserName = lvtest::kUser;
  rec->Password = password;
  return rec;
}

std::set<std::string> cookies(const lvtest::RecorderUnderTest& recorder) {
  std::set<std::string> out;
  const std::regex cookie("Cookie='([^']*)'");
  for (const std::string& line : recorder.lines("InitControlConnection")) {
    std::smatch m;
    if (std::regex_search(line, m, cookie)) out.insert(m[1]);
  }
  return out;
}

class EventManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { lvtest::useFastPins(); }
  lvtest::TestApartment apartment_;
  std::unique_ptr<Nm_EventContext> context_ = createEventContext();
  EventSink sink_;
};

TEST_F(EventManagerTest, ReportsConnectionLoginDeviceInfoUserlogAndAlarmsInOrder) {
  lvtest::RecorderUnderTest recorder({"--event-interval", "0.2"});
  ASSERT_GT(recorder.port(), 0);
  Nm_EventManager& manager = context_->createEventManager("M");
  manager.setSite(&sink_, ":conn::auth::userlog::initial_query:chind=1:");
  manager.connect(recorderAt(recorder.port()));
  // The recorder pushes its events on its own clock, so a client that logs
  // in late meets them anywhere in their cycle: each kind comes after the
  // login, in no order of its own.
  ASSERT_TRUE(lvtest::pumpUntil([&] {
    return sink_.first("DataEntry Alarm") >= 0 && sink_.first("DataEntry Access") >= 0 &&
           sink_.first("SetDeviceInfo 1 dev.") >= 0;
  }))
      << testing::PrintToString(sink_.texts);
  EXPECT_EQ(Names(sink_.texts.begin(), sink_.texts.begin() + 3), (Names{"Connecting", "Connected", "UserAuthorized"}));
  EXPECT_GT(sink_.first("SetDeviceInfo 1 dev."), 2);
  EXPECT_GT(sink_.first("DataEntry Access"), 2);
  EXPECT_GT(sink_.first("DataEntry Alarm"), 2);
  for (Nm_EventProcessor* source : sink_.sources) EXPECT_EQ(source, &manager);
  // After the grant: the device information of the chosen channels, then
  // the initial query, once each. Sent as the grant came, which may have
  // been in the same turn of the loop as every event above.
  ASSERT_TRUE(lvtest::pumpUntil([&] { return recorder.lines("QueryDataEntry").size() >= 2; }))
      << recorder.transcript();
  const auto queries = recorder.lines("QueryDataEntry");
  ASSERT_EQ(queries.size(), 2u) << recorder.transcript();
  EXPECT_NE(queries[0].find(":dev_info:"), std::string::npos);
  EXPECT_NE(queries[1].find(":all_hdr:"), std::string::npos);
}

// A recorder that misbehaves, the events the manager raises and what the
// client does next. The faults strike a second after each login, so under
// load a connection may be lost more often; the events must still come in
// this order, with others between them.
struct FaultCase {
  const char* name;
  std::vector<std::string> options;  // of the recorder
  const char* password;
  Names expected;  // in this order, not necessarily adjacent
  int logins;      // InitControlConnections at least, each with its own cookie
};

void PrintTo(const FaultCase& f, std::ostream* os) { *os << f.name; }

bool inOrder(const Names& expected, const Names& seen) {
  std::size_t at = 0;
  for (const std::string& name : seen)
    if (at < expected.size() && name == expected[at]) ++at;
  return at == expected.size();
}

const Names kLoginAgain = {"Connecting", "Connected",  "UserAuthorized", "Disconnected",
                           "Connecting", "Connected", "UserAuthorized"};

class EventManagerFaults : public EventManagerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EventManagerFaults, RaiseTheirEventsAndTheClientLogsInAgain) {
  const FaultCase& f = GetParam();
  test::LogCapture log;
  lvtest::RecorderUnderTest recorder(f.options);
  ASSERT_GT(recorder.port(), 0);
  Nm_EventManager& manager = context_->createEventManager("M");
  manager.setSite(&sink_, ":conn::auth:");
  manager.connect(recorderAt(recorder.port(), f.password));
  EXPECT_TRUE(lvtest::pumpUntil([&] { return inOrder(f.expected, sink_.names()); }))
      << testing::PrintToString(sink_.texts) << recorder.log();
  EXPECT_GE(static_cast<int>(cookies(recorder).size()), f.logins) << recorder.transcript();
  // ":conn:" and ":auth:" alone ask for nothing.
  EXPECT_EQ(recorder.count("QueryDataEntry"), 0);
  const std::string name = f.name;
  // The socket layer announces "disconnected" on every attempt; only a
  // connection that had logged in is lost.
  if (name == "Rejected") {
    EXPECT_EQ(sink_.count("Connected"), 0);
    EXPECT_EQ(sink_.count("Disconnected"), 0);
  }
  // Bad XML from the recorder closes that connection with an ERROR line.
  if (name == "Malformed" || name == "BadTilde") {
    EXPECT_GE(log.count(kError, "onRead: "), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, EventManagerFaults,
    ::testing::Values(FaultCase{"Denied", {}, "wrong", {"Connecting", "Connected", "AccessDenied"}, 1},
                      FaultCase{"Rejected", {"--reject-login=go away"}, lvtest::kPassword,
                                {"Connecting", "Connecting", "Connecting"}, 0},
                      FaultCase{"Dropped", {"--drop-after", "1"}, lvtest::kPassword, kLoginAgain, 2},
                      FaultCase{"Silent", {"--silent-after", "1"}, lvtest::kPassword, kLoginAgain, 2},
                      FaultCase{"Malformed", {"--malformed-after", "1"}, lvtest::kPassword, kLoginAgain, 2},
                      FaultCase{"BadTilde", {"--bad-tilde-after", "1"}, lvtest::kPassword, kLoginAgain, 2}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(EventManagerTest, DevicePacketsAreSentOnlyOnALoggedInConnection) {
  test::LogCapture log;
  // With a ready AuthKey there is no control connection at all.
  Nm_EventManager& keyed = context_->createEventManager("K");
  keyed.setSite(&sink_, "");
  auto withKey = recorderAt(1);
  withKey->AuthKey = "k";
  keyed.connect(std::move(withKey));
  EXPECT_FALSE(keyed.sendPacket(newDeviceControlRec()));
  EXPECT_EQ(log.count(kInfo, "packet did not send: "), 1);

  lvtest::RecorderUnderTest recorder;
  ASSERT_GT(recorder.port(), 0);
  Nm_EventManager& manager = context_->createEventManager("M");
  manager.setSite(&sink_, ":auth:");
  manager.connect(recorderAt(recorder.port()));
  // Before the socket has logged in.
  EXPECT_FALSE(manager.sendPacket(newDeviceControlRec()));
  EXPECT_EQ(log.count(kInfo, "packet did not send: "), 2);
  ASSERT_TRUE(lvtest::pumpUntil([&] { return sink_.count("UserAuthorized") == 1; }));

  // The recorder refused the user's login: its connection stays up, but a
  // command on it would reach the recorder from a user it turned away.
  Nm_EventManager& refused = context_->createEventManager("R");
  refused.setSite(&sink_, ":auth:");
  refused.connect(recorderAt(recorder.port(), "wrong"));
  ASSERT_TRUE(lvtest::pumpUntil([&] { return sink_.count("AccessDenied") == 1; }));
  auto turnedAway = newDeviceControlRec();
  turnedAway->Name = "2";
  EXPECT_FALSE(refused.sendPacket(std::move(turnedAway)));
  EXPECT_EQ(log.count(kInfo, "packet did not send: "), 3);

  auto packet = newDeviceControlRec();
  packet->Name = "1";
  EXPECT_TRUE(manager.sendPacket(std::move(packet)));
  EXPECT_TRUE(lvtest::pumpUntil([&] { return recorder.count("DeviceControl Name='1'") == 1; }));
  EXPECT_EQ(recorder.count("DeviceControl"), 1) << recorder.transcript();
  EXPECT_EQ(log.count(kInfo, "packet did not send: "), 3);
}

// An event manager that is authorized by key, for feeding control messages
// by hand.
Nm_EventManagerImpl& keyedManager(Nm_EventContext& context, const std::string& name, EventSink& sink,
                                  const std::string& options) {
  Nm_EventManager& m = context.createEventManager(name);
  m.setSite(&sink, options);
  auto rec = newNMRecorderRec();
  rec->AuthKey = "k";
  m.connect(std::move(rec));
  return dynamic_cast<Nm_EventManagerImpl&>(m);
}

TEST_F(EventManagerTest, OptionsChooseTheDeviceInfoAndUserlogEvents) {
  Nm_EventManagerImpl& m = keyedManager(*context_, "M", sink_, "chind=1:chind=2");
  EXPECT_EQ(m.deviceInfoChannels, (std::set<std::string>{"1", "2"}));
  struct Info {
    const char* name;
    const char* param;
    int verb;
  };
  for (const Info& i : {Info{"1", "dev.status", 0}, Info{"3", "dev.status", 0}, Info{"2", "x.status", 0},
                        Info{"2", "ptz.preset", 1}, Info{"1", "cind.rec", 0}}) {
    auto rec = newDeviceInfoRec();
    rec->Name = i.name;
    rec->Param = i.param;
    rec->Value = "v";
    rec->Verb = i.verb;
    m.DeviceInfo(std::move(rec));
  }
  EXPECT_EQ(sink_.texts,
            (Names{"SetDeviceInfo 1 dev.status v", "ClearDeviceInfo 2 ptz.preset v", "SetDeviceInfo 1 cind.rec v"}));

  // User-log entries only with ":userlog:", and only entries of that type.
  auto entry = [](const char* type) {
    auto e = newCom_DataEntryRec();
    e->Header->Type = type;
    e->Userlog.reset(newUserlogRec());
    e->Userlog->Type = "Alarm";
    return e;
  };
  sink_.texts.clear();
  m.DataEntry(entry("VN_Userlog"));
  Nm_EventManagerImpl& logs = keyedManager(*context_, "L", sink_, ":userlog:");
  logs.DataEntry(entry("VN_Userlog"));
  logs.DataEntry(entry("VN_Bookmark"));
  EXPECT_EQ(sink_.texts, (Names{"DataEntry Alarm"}));
  EXPECT_EQ(sink_.sources, (std::vector<Nm_EventProcessor*>{&m, &m, &m, &logs}));

  // ConnectionDenied only logs.
  test::LogCapture log;
  logs.ConnectionDenied(newCom_ConnectionDeniedRec());
  EXPECT_TRUE(log.contains(kInfo, "[d0613] Nm_EventManagerImpl, "));
  EXPECT_EQ(sink_.texts.size(), 1u);
}

// What the listener hears of as events is not said again at WARN; what it
// does not hear of is, as a plain recorder conversation says it.
TEST_F(EventManagerTest, TroublesTheListenerHearsOfAreNotSaidAgain) {
  test::LogCapture log;
  for (auto [name, options] : {std::pair{"Told", ":conn::auth:"}, std::pair{"Untold", ""}}) {
    Nm_EventManagerImpl& m = keyedManager(*context_, name, sink_, options);
    auto failed = newQcfShellEvent(kShellSocketClosed);
    m.handleEvent(*failed);
    auto access = newCom_UserAccessRec();
    access->AccessDenied = true;
    m.UserAccess(std::move(access));
  }
  EXPECT_EQ(sink_.count("ConnectFailed"), 1);
  EXPECT_EQ(sink_.count("AccessDenied"), 1);
  EXPECT_EQ(log.count(kWarn, "Untold: cannot reach the recorder at "), 1);
  EXPECT_EQ(log.count(kWarn, "Untold: the recorder at "), 1);
  EXPECT_EQ(log.count(kWarn, ""), 2);
  // No event tells of a denied connection.
  keyedManager(*context_, "D", sink_, ":conn::auth:").ConnectionDenied(newCom_ConnectionDeniedRec());
  EXPECT_EQ(log.count(kWarn, "denied the connection, reason 0"), 1);
}

// A name where only an address goes fails every connect: the event and the
// WARN say so, in the words of the socket layer or of an owner that could
// have had the name resolved.
TEST_F(EventManagerTest, ANameLeftUnresolvedIsSaidToBeWhyTheConnectFails) {
  test::LogCapture log;
  const std::string socketWords = "not a dotted IPv4 address, and names are not resolved";
  // Escaped already, as an owner words it: shown as it is.
  const std::string ownerWords = "RemoteHost local\\nhost is not resolved without :resolve:";
  const struct {
    const char* name;
    const char* options;
    std::string reason;
  } cases[] = {
      {"Script", ":conn:", ""}, {"Page", ":conn:", ownerWords}, {"Untold", "", ""}, {"UntoldPage", "", ownerWords}};
  for (const auto& c : cases) {
    Nm_EventManager& m = context_->createEventManager(c.name);
    m.setSite(&sink_, c.options);
    m.setUnresolvedReason(c.reason);
    std::unique_ptr<NMRecorderRec> rec = recorderAt(3557);
    rec->Address = "localhost";
    m.connect(std::move(rec));
  }
  const std::string at = ": cannot reach the recorder at localhost:3557: ";
  ASSERT_TRUE(lvtest::pumpUntil([&] {
    return sink_.count("ConnectFailed " + socketWords + " ") > 0 &&
           sink_.count("ConnectFailed " + ownerWords + " ") > 0 && log.count(kWarn, at) == 2;
  })) << testing::PrintToString(sink_.texts);
  EXPECT_EQ(sink_.count("ConnectFailed "), sink_.count("ConnectFailed " + socketWords + " ") +
                                               sink_.count("ConnectFailed " + ownerWords + " "));
  EXPECT_EQ(log.count(kWarn, "Untold" + at + socketWords + "; the connection keeps trying"), 1);
  EXPECT_EQ(log.count(kWarn, "UntoldPage" + at + ownerWords + "; the connection keeps trying"), 1);
}

TEST_F(EventManagerTest, ContextFindsItsConversationsByNameAndClass) {
  test::LogCapture log;
  Nm_EventManager& first = context_->createEventManager("A");
  context_->createMetadataQuery("Q");
  EXPECT_EQ(&context_->eventManager("A"), &first);
  EXPECT_TRUE(context_->hasConvOfClass("A", "EventManager"));
  EXPECT_FALSE(context_->hasConvOfClass("Q", "EventManager"));
  EXPECT_EQ(raisedText([&] { context_->eventManager("Q"); }), "conv && conv->Class == \"EventManager\"");
  EXPECT_EQ(raisedText([&] { context_->metadataQuery("A"); }), "conv && conv->Class == \"MetadataQuery\"");
  EXPECT_EQ(raisedText([&] { context_->metadataQuery("none"); }), "conv && conv->Class == \"MetadataQuery\"");
  // A name made again replaces the earlier conversation, whatever its class.
  context_->createEventManager("Q");
  EXPECT_TRUE(context_->hasConvOfClass("Q", "EventManager"));
  // Unlike the service, the context warns about closing a name it lacks.
  auto close = newNMConversationRec();
  close->Name = "gone";
  close->Type = "Close";
  context_->dispatchConversation(std::move(close));
  EXPECT_TRUE(log.contains(kWarn, "Undefined NvConv: gone"));
  auto& site = dynamic_cast<Nm_ConvSite&>(*context_);
  EXPECT_EQ(raisedText([&] { site.deviceGroup(); }), "0");
  EXPECT_EQ(raisedText([&] { site.driverEndpoint("d"); }), "0");
  EXPECT_EQ(raisedText([&] { site.findConv("x"); }), "obj && \"Undefined NmConv\"");
  EXPECT_TRUE(log.contains(kError, "obj && \"Undefined NmConv\": x"));
}

}  // namespace
}  // namespace ks
