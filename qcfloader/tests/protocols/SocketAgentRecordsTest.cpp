/*
 * Checks records and protocols by comparing exact text and the order of calls. Record tests parse
 * an element with its schema, look at the fields or the stored calls, and compose it back, so
 * attribute order, defaults and element names are all pinned. Protocol tests send records through
 * a sender into a queued connection or a pair of linked shells, and read the written text beside
 * the list of calls an owner object collected. Where a body or a set of pending calls is delivered
 * and also composed, the clone is taken first, because delivery hands the stored records away.
 */
#include <gtest/gtest.h>

#include "kscore/base/KsMutex.h"
#include "qcfloader/protocols/ProcessAgentRecords.gen.h"
#include "qcfloader/protocols/SocketRecords.gen.h"
#include "testsupport/RoundTripSupport.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::logForm;
using rtest::parseAll;
using rtest::parseAs;
using rtest::raised;

using rtest::expectRoundTrips;
using rtest::Sample;

// A sample holds text exactly as the composer spells it, since the comparison leaves no room for
// another attribute order or for an added default. That is why the ConnectionConfig samples give
// all their attributes while an empty ListenTo stands as it is.
TEST(SocketRecords, RoundTripExactly) {
  // The server sample puts a BindInbound between two ListenTo elements, so a body that grouped its
  // calls by kind would change the text. The address sample ends with a bare Addr, which must
  // survive as an element even though it carries nothing.
  const Sample samples[] = {
      {&SS_LoginRec_Impl::getSchema, "<Login UserName='u' Password='p~1' Encoding='e' Realm='r' Pin='CxClient'/>"},
      {&SS_LoginResultRec_Impl::getSchema, "<LoginResult Status='501' Message='Specified pin is busy'/>"},
      {&SS_AckRec_Impl::getSchema, "<Sx0Ack/>"},
      {&SS_RemoteHostRec_Impl::getSchema, "<RemoteHost Address='127.0.0.1' Port='7'/>"},
      {&SS_BindOutboundRec_Impl::getSchema,
       "<BindOutbound Address='127.0.0.1' Port='5000' UserName='u' Password='p' Pin='CxClient' Name='o' "
       "Close='Y'/>"},
      {&SS_BindInboundRec_Impl::getSchema, "<BindInbound Shell='s' Pin='p'/>"},
      {&SS_ListenToRec_Impl::getSchema,
       "<ListenTo Port='9000' Address='(Any)' Backlog='10' Name='l' Automatic='Y'/>"},
      {&SS_ListenToRec_Impl::getSchema, "<ListenTo/>"},
      {&SS_SocketConfigRec_Impl::getSchema,
       "<SS_SocketConfig RecvBufferSize='1' SendBufferSize='2' ShutdownWait='10'/>"},
      {&SS_ConnectionConfigRec_Impl::getSchema,
       "<ConnectionConfig RecvBufferSize='65536' SendBufferSize='65536' ShutdownWait='5000ms' CheckInterval='1000ms' "
       "DiscontCnt='2' KeepAliveInterval='3000ms'><RemoteHost Address='127.0.0.1' Port='7'/></ConnectionConfig>"},
      {&OpenSocketServerRec_Impl::getSchema,
       "<OpenSocketServer Name='s'><ListenTo Port='1'/><BindInbound Pin='p'/><ListenTo Port='2'/>"
       "<BindOutbound Name='o' Close='N'/><ConnectionConfig RecvBufferSize='65536' SendBufferSize='65536' "
       "ShutdownWait='5000ms' CheckInterval='8000ms' DiscontCnt='3' KeepAliveInterval='20000ms'>"
       "</ConnectionConfig></OpenSocketServer>"},
      {&ConfigureSocketServerRec_Impl::getSchema, "<ConfigureSocketServer Name='s'></ConfigureSocketServer>"},
      {&SS_TcpIpInfoRec_Impl::getSchema,
       "<SS_TcpIpInfo><Addr Address='127.0.0.1' BroadcastAddress='127.255.255.255' Netmask='255.0.0.0' IffUp='Y' "
       "IffBroadcast='Y' IffLoopback='Y' IffPointToPoint='Y' IffMulticast='Y'/><Addr/></SS_TcpIpInfo>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);
}

// A record checks its own required attributes only when it is the element being parsed. The same
// record used as a part of another one is exempt, so BindOutbound can demand a Name without also
// demanding a Pin.
TEST(SocketRecords, RequiredAttributesApplyOnlyToTheElementItself) {
  // The expected string is the asserted expression itself, message included, so rewording either
  // in the record definition changes this result.
  EXPECT_EQ(raised([] { parseAll(&SS_LoginRec_Impl::getSchema, "<Login UserName='u'/>"); }),
            R"(Pin.size() > 0 && "Unspecified @Pin")");
  // Pin is given here so that the missing Name is the only thing left to complain about.
  EXPECT_EQ(raised([] { parseAll(&SS_BindOutboundRec_Impl::getSchema, "<BindOutbound Pin='p'/>"); }),
            R"(Name.size() > 0 && "Unspecified @Name")");
  // The Login part inside BindOutbound does not ask for its Pin.
  auto b = parseAs<SS_BindOutboundRec>(&SS_BindOutboundRec_Impl::getSchema, "<BindOutbound Name='o'/>");
  ASSERT_TRUE(b);
  // Close is written although the input left it out, whereas the empty Pin and credentials are
  // dropped.
  EXPECT_EQ(compose(*b), "<BindOutbound Name='o' Close='N'/>");
}

// The attribute order comes from the schema, not from the order of assignment: the credentials
// part is filled backwards below and still comes out as UserName, Password, Encoding, Realm, then
// Pin.
TEST(SocketRecords, LoginWritesTheCredentialsBeforeThePin) {
  auto login = newSS_LoginRec();
  login->Pin = "p";
  // A record made by its factory starts with its type's name as tag. Composing it directly uses
  // that tag, so setTag is needed to get the short element name.
  EXPECT_EQ(compose(*login), "<SS_Login Pin='p'/>");
  login->setTag("Login");
  EXPECT_EQ(compose(*login), "<Login Pin='p'/>");
  login->SS_ConnectionCredsPart->Realm = "r";
  login->SS_ConnectionCredsPart->Encoding = "e";
  login->SS_ConnectionCredsPart->Password = "pw";
  login->SS_ConnectionCredsPart->UserName = "u";
  EXPECT_EQ(compose(*login), "<Login UserName='u' Password='pw' Encoding='e' Realm='r' Pin='p'/>");
}

// The same record has two written forms. compose must keep the real password, because that text
// goes to the other side, while logForm replaces it.
TEST(SocketRecords, PasswordsAreMaskedInTheLogFormOnly) {
  auto bind = parseAs<SS_BindOutboundRec>(&SS_BindOutboundRec_Impl::getSchema,
                                          "<BindOutbound UserName='u' Password='hunter2' Pin='p' Name='o'/>");
  ASSERT_TRUE(bind);
  // The password sits two parts deep, BindOutbound to Login to credentials, so the masking checked
  // below has to reach into nested parts and not only the record's own attributes.
  EXPECT_EQ(bind->SS_LoginPart->SS_ConnectionCredsPart->Password, "hunter2");
  EXPECT_EQ(compose(*bind), "<BindOutbound UserName='u' Password='hunter2' Pin='p' Name='o' Close='N'/>");
  const std::string logged = logForm(*bind);
  // Both checks are needed: the first alone would pass if the attribute were dropped, the second
  // alone if the password also turned up elsewhere in the line.
  EXPECT_EQ(logged.find("hunter2"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Password='***'"), std::string::npos) << logged;
}

// Two policies for defaults meet here. A connection configuration writes its numbers and times
// even when nobody set them, while ListenTo fills in defaults on parsing and, as its round trip
// sample shows, leaves them out again when writing.
TEST(SocketRecords, SettingsWriteAllTheirOwnAttributes) {
  // With no RemoteHost inside, the element is still written with a separate end tag, because this
  // record can have a body.
  auto cc = newSS_ConnectionConfigRec();
  EXPECT_EQ(compose(*cc),
            "<SS_ConnectionConfig RecvBufferSize='65536' SendBufferSize='65536' ShutdownWait='5000ms' "
            "CheckInterval='8000ms' DiscontCnt='3' KeepAliveInterval='20000ms'></SS_ConnectionConfig>");
  auto host = newSS_RemoteHostRec();
  host->Port = 80;
  // The nested record is moved in without a setTag call and is written as RemoteHost, while the
  // outer record needs its tag set by hand. Only Port was assigned, so no Address appears.
  cc->RemoteHost.reset(std::move(host));
  cc->setTag("ConnectionConfig");
  EXPECT_EQ(compose(*cc),
            "<ConnectionConfig RecvBufferSize='65536' SendBufferSize='65536' ShutdownWait='5000ms' "
            "CheckInterval='8000ms' DiscontCnt='3' KeepAliveInterval='20000ms'><RemoteHost Port='80'/>"
            "</ConnectionConfig>");

  // An absent attribute reads as its default, so a bare ListenTo means port 0 on the loopback
  // address with a backlog of 5.
  auto listen = parseAs<SS_ListenToRec>(&SS_ListenToRec_Impl::getSchema, "<ListenTo/>");
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->Port, 0);
  EXPECT_EQ(listen->Address, "127.0.0.1");
  EXPECT_EQ(listen->Backlog, 5);
  EXPECT_FALSE(listen->Automatic);
}

// Entries of the address list are written under their own tags, not under one name given by the
// list. The parsed entry stays Addr and the one made by the factory stays SS_TcpIpAddress.
TEST(SocketRecords, AddressesKeepTheNameTheyCarry) {
  auto info = parseAs<SS_TcpIpInfoRec>(&SS_TcpIpInfoRec_Impl::getSchema,
                                       "<SS_TcpIpInfo><Addr Address='127.0.0.1' IffUp='Y'/></SS_TcpIpInfo>");
  ASSERT_TRUE(info);
  auto lo = newSS_TcpIpAddressRec();
  lo->Address = "10.1.2.3";
  info->AddrList.append(std::move(lo));
  // Appending a null handler leaves no trace in the output: two elements are written below, not
  // three.
  info->AddrList.appendHandler(nullptr);
  // The copy must own its entries, because the original is reset before the copy is composed. A
  // clone that shared them would come out empty or broken.
  auto copy = info->clone();
  info->reset();
  EXPECT_EQ(compose(*copy),
            "<SS_TcpIpInfo><Addr Address='127.0.0.1' IffUp='Y'/><SS_TcpIpAddress Address='10.1.2.3'/>"
            "</SS_TcpIpInfo>");
}

// The body of OpenSocketServer is kept as a list of calls to SocketServerConfigProtocol. Parsing
// stores them, deliverAllTo replays them on a target, and composing writes them back.
TEST(SocketRecords, ServerBodyKeepsItsCallsInOrder) {
  auto open = parseAs<OpenSocketServerRec>(
      &OpenSocketServerRec_Impl::getSchema,
      "<OpenSocketServer><ListenTo Port='1'/><BindInbound Pin='p'/><Unknown/><ListenTo Port='2'/>"
      "</OpenSocketServer>");
  ASSERT_TRUE(open);
  // Each override notes the tag plus one field, so a wrong operation, a wrong record or a wrong
  // order each shows up as a different string.
  struct Target : SocketServerConfigProtocol {
    std::vector<std::string> got;
    void ListenTo(std::unique_ptr<SS_ListenToRec> r) override { got.push_back(r->tag() + std::to_string(r->Port)); }
    void BindInbound(std::unique_ptr<SS_BindInboundRec> r) override { got.push_back(r->tag() + r->Pin); }
  } target;
  // Cloned before the delivery, which moves the records out to the target. The copy is then used
  // to show that its own three calls are untouched.
  auto copy = open->clone();
  open->Body->deliverAllTo(target);
  // The Unknown element was neither stored nor fatal: four children were parsed and three calls
  // arrive, still in document order.
  EXPECT_EQ(target.got, (std::vector<std::string>{"ListenTo1", "BindInboundp", "ListenTo2"}));
  EXPECT_EQ(copy->Body->storedCount(), 3u);
  EXPECT_EQ(compose(*copy),
            "<OpenSocketServer><ListenTo Port='1'/><BindInbound Pin='p'/><ListenTo Port='2'/></OpenSocketServer>");
}

// Installs a connection whose written text the test can read.
rtest::QueuedConnection& connectQueue(XmlShell& shell) {
  auto conn = std::make_unique<rtest::QueuedConnection>();
  // The reference has to be taken before the pointer is moved into the shell. It stays usable only
  // as long as the shell keeps this connection.
  rtest::QueuedConnection& ref = *conn;
  shell.connect(std::move(conn));
  return ref;
}

// A sender turns a method call into an element on the shell's connection, named after the method,
// and flushes after each call so that a single message does not wait for the next one.
TEST(ServerEntrance, SenderNamesEachRecordByItsTagAndFlushesIt) {
  auto shell = newDefaultXmlShell();
  ServerEntranceProtocol owner;
  auto sender = newServerEntranceProtocolImpl(shell.get(), &owner, "");
  // A sender can be made before there is a connection, but using it then raises instead of
  // queueing the record.
  EXPECT_EQ(raised([&] { sender->Sx0Ack(newSS_AckRec()); }), R"(conn.get() && "Not connected yet")");

  rtest::QueuedConnection& conn = connectQueue(*shell);
  auto result = newSS_LoginResultRec();
  result->Status = 200;
  result->Message = "OK";
  // Composed on its own the record still carries the factory's tag. The text on the wire further
  // down has LoginResult, so the renaming happens in the sender.
  EXPECT_EQ(compose(*result), "<SS_LoginResult Status='200' Message='OK'/>");
  sender->LoginResult(std::move(result));
  EXPECT_EQ(conn.flushes, 1);
  sender->Sx0Ack(newSS_AckRec());
  EXPECT_EQ(conn.flushes, 2);
  EXPECT_EQ(conn.wire, "<LoginResult Status='200' Message='OK'/><Sx0Ack/>");
}

// Plays a whole exchange between a client and a server over text alone. A good password gives
// Login, LoginResult 200, then one Sx0Ack in each direction; a wrong one ends after LoginResult
// 401.
TEST(ServerEntrance, LoginResultAndKeepAliveCrossTwoShells) {
  const struct {
    const char* password;
    const char* clientWrote;
    const char* serverWrote;
    std::vector<std::string> clientGot;
  } cases[] = {
      {"pw", "<Login UserName='u' Password='pw' Pin='CxClient'/><Sx0Ack/>",
       "<LoginResult Status='200' Message='OK'/><Sx0Ack/>", {"200 OK", "ack"}},
      {"wrong", "<Login UserName='u' Password='wrong' Pin='CxClient'/>",
       "<LoginResult Status='401' Message='Incorrect user name or password'/>",
       {"401 Incorrect user name or password"}},
  };
  for (const auto& c : cases) {
    rtest::ShellPair link;  // a: client, b: server

    struct Client : ServerEntranceProtocol {
      // Set after construction, because the sender needs its owner first and the owner needs the
      // sender to answer.
      ServerEntranceProtocol* out = nullptr;
      std::vector<std::string> got;
      void LoginResult(std::unique_ptr<SS_LoginResultRec> r) override {
        got.push_back(std::to_string(r->Status) + " " + r->Message);
        // Only an accepted login is followed by an acknowledgement, which is why the case with the
        // wrong password expects nothing after Login in clientWrote.
        if (r->Status == 200) out->Sx0Ack(newSS_AckRec());
      }
      // The client records the acknowledgement without answering it. The server does answer, so a
      // reply here would keep the two sides sending forever.
      void Sx0Ack(std::unique_ptr<SS_AckRec>) override { got.push_back("ack"); }
    } client;
    auto clientSender = newServerEntranceProtocolImpl(link.a.get(), &client, "");
    client.out = clientSender.get();
    // The client end takes the protocol as a whole, the server end below takes a root handler made
    // by its sender. Both ways must lead incoming elements to the owner.
    link.a->addProtocol(clientSender.get());

    struct Server : ServerEntranceProtocol {
      ServerEntranceProtocol* out = nullptr;
      void Login(std::unique_ptr<SS_LoginRec> r) override {
        auto answer = newSS_LoginResultRec();
        const SS_ConnectionCredsRec& creds = *r->SS_ConnectionCredsPart;
        // Pin, user name and password must all match. The two cases differ in the password only,
        // so that alone decides between 200 and 401.
        const bool ok = r->Pin == "CxClient" && creds.UserName == "u" && creds.Password == "pw";
        answer->Status = ok ? 200 : 401;
        answer->Message = ok ? "OK" : "Incorrect user name or password";
        out->LoginResult(std::move(answer));
      }
      // Sends the received record straight back, so its ownership passes from the parser through
      // this method to the sender.
      void Sx0Ack(std::unique_ptr<SS_AckRec> r) override { out->Sx0Ack(std::move(r)); }
    } server;
    auto serverSender = newServerEntranceProtocolImpl(link.b.get(), &server, "");
    server.out = serverSender.get();
    link.b->addRootHandler(serverSender->createRootXtagHandler());

    auto login = newSS_LoginRec();
    login->Pin = "CxClient";
    login->SS_ConnectionCredsPart->UserName = "u";
    login->SS_ConnectionCredsPart->Password = c.password;
    clientSender->Login(std::move(login));
    // Nothing has reached the server until this call. One pump has to carry the replies to replies
    // as well, four messages in the successful case.
    link.pump();

    EXPECT_EQ(link.toB->wire, c.clientWrote);
    EXPECT_EQ(link.toA->wire, c.serverWrote);
    EXPECT_EQ(client.got, c.clientGot);
  }
}

TEST(ProcessAgentRecords, RoundTripExactly) {
  // One record type serves both Echo and BroadcastEcho, so the parsed tag has to be kept. Times
  // come back as written: whole milliseconds with their unit, the bare 250 without one.
  // MaxTermWait='0ms' must not be dropped, since zero is not its default.
  const Sample samples[] = {
      {&EchoRec_Impl::getSchema, "<Echo Message='hi'/>"},
      {&EchoRec_Impl::getSchema, "<BroadcastEcho Message='all'/>"},
      {&PA_SetEnabledRec_Impl::getSchema, "<SetEnabled Enabled='Y' Restart='Y'/>"},
      {&PA_TerminateRec_Impl::getSchema, "<Terminate/>"},
      {&PA_OpenProcessMonitorRec_Impl::getSchema,
       "<OpenProcessMonitor Self='Y' Executable='e' Detached='Y' Endpoint='Ctrl' MaxInvokeWait='1000ms' "
       "MinRestartDelay='300ms' CheckInterval='250' MaxTermWait='0ms' Server='s' Listener='l'>"
       "<SetEnabled Enabled='Y'/><SetEnabled Restart='Y'/><Arg Value='a'/><Arg Value='b'/></OpenProcessMonitor>"},
      {&PA_ConfigureProcessMonitorRec_Impl::getSchema,
       "<ConfigureProcessMonitor Endpoint='e'><SetEnabled Enabled='Y'/></ConfigureProcessMonitor>"},
      {&PA_ConfigureProcessMonitorRec_Impl::getSchema, "<ConfigureProcessMonitor></ConfigureProcessMonitor>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);
}

// Times are held in ticks of 100 ns, 10000 to the millisecond. A number with ms is converted and a
// bare number is taken as ticks.
TEST(ProcessAgentRecords, OpenProcessMonitorDefaultsAndTimes) {
  auto m = parseAs<PA_OpenProcessMonitorRec>(&PA_OpenProcessMonitorRec_Impl::getSchema,
                                             "<OpenProcessMonitor Executable='e'/>");
  ASSERT_TRUE(m);
  // In milliseconds the defaults are 200 for MinRestartDelay, 500 for CheckInterval and 20000 for
  // MaxTermWait.
  EXPECT_EQ(m->MinRestartDelay, 2000000);
  EXPECT_EQ(m->CheckInterval, 5000000);
  EXPECT_EQ(m->MaxTermWait, 200000000);
  EXPECT_EQ(m->MaxInvokeWait, 0);
  EXPECT_EQ(m->Body->storedCount(), 0u);
  EXPECT_EQ(m->InvokeProcessPart->Executable, "e");
  // None of the defaults above is written, so the text stays as short as the input. The separate
  // end tag is there because the record has a body.
  EXPECT_EQ(compose(*m), "<OpenProcessMonitor Executable='e'></OpenProcessMonitor>");

  // 300ms becomes 300 * 10000 = 3000000 ticks, while 250 stays 250.
  const struct {
    const char* text;
    std::int64_t ticks;
  } times[] = {{"<OpenProcessMonitor MinRestartDelay='300ms'/>", 3000000},
               {"<OpenProcessMonitor MinRestartDelay='250'/>", 250}};
  for (const auto& t : times) {
    auto r = parseAs<PA_OpenProcessMonitorRec>(&PA_OpenProcessMonitorRec_Impl::getSchema, t.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->MinRestartDelay, t.ticks) << t.text;
  }
}

// Records what reaches the process monitor's configuration, in order.
struct MonitorConfig : ProcessMonitorConfigProtocol {
  std::vector<std::string> got;
  void SetEnabled(std::unique_ptr<PA_SetEnabledRec> r) override {
    // A capital letter stands for a set flag: "Er" is enabled without restart, "eR" the reverse.
    got.push_back(std::string(r->Enabled ? "E" : "e") + (r->Restart ? "R" : "r"));
  }
};

// Both calls use the same operation, so nothing may merge them or let the later one replace the
// earlier one. Restart='1' is read as true just like 'Y'.
TEST(ProcessAgentRecords, SetEnabledCallsAreStoredClonedAndReplayedInOrder) {
  auto cfg = parseAs<PA_ConfigureProcessMonitorRec>(
      &PA_ConfigureProcessMonitorRec_Impl::getSchema,
      "<ConfigureProcessMonitor><SetEnabled Enabled='Y'/><SetEnabled Restart='1'/></ConfigureProcessMonitor>");
  ASSERT_TRUE(cfg);
  auto copy = cfg->clone();
  MonitorConfig first, second;
  cfg->Body->deliverAllTo(first);
  EXPECT_EQ(first.got, (std::vector<std::string>{"Er", "eR"}));
  // Delivery empties the body, so a second delivery from cfg would bring nothing. The second
  // target therefore gets its calls from the clone.
  EXPECT_EQ(cfg->Body->storedCount(), 0u);
  copy->Body->deliverAllTo(second);
  EXPECT_EQ(second.got, first.got);
}

TEST(ProcessAgentRecords, SendersWriteTheElementNameWhateverTheRecordsTag) {
  auto shell = newDefaultXmlShell();
  rtest::QueuedConnection& conn = connectQueue(*shell);
  ProcessAgentCtrlProtocolDummy agentOwner;
  auto agent = newProcessAgentCtrlProtocolImpl(shell.get(), &agentOwner, "");
  // The record's own tag is PA_Terminate, yet the sender writes Terminate below: the operation
  // names the element.
  EXPECT_EQ(compose(*newPA_TerminateRec()), "<PA_Terminate/>");
  agent->Terminate(newPA_TerminateRec());
  EXPECT_EQ(conn.wire, "<Terminate/>");

  // A BroadcastEcho arriving on the shell reaches its own operation; the
  // owner passes the record on through Echo, which renames it.
  conn.wire.clear();
  struct EchoOwner : BasicTestProtocol {
    BasicTestProtocol* out = nullptr;
    std::vector<std::string> got;
    void Echo(std::unique_ptr<EchoRec> r) override { got.push_back("Echo " + r->Message); }
    void BroadcastEcho(std::unique_ptr<EchoRec> r) override {
      got.push_back(r->tag() + " " + r->Message);
      // The tag and message are read before this line because the move gives the record away.
      out->Echo(std::move(r));
    }
  } owner;
  auto test = newBasicTestProtocolImpl(shell.get(), &owner, "");
  owner.out = test.get();
  // Without this the shell would not know whom to give the Echo elements to; making the sender
  // only covers the outgoing direction.
  shell->addProtocol(test.get());
  auto parser = newQcfParser(shell->newConversationHandler(), nullptr);
  // Conversation is left open on purpose of the format: its children are delivered as each one
  // ends, without waiting for the end tag.
  EXPECT_TRUE(parser->parseText("<Conversation><BroadcastEcho Message='m'/><Echo Message='n'/>"));
  EXPECT_EQ(owner.got, (std::vector<std::string>{"BroadcastEcho m", "Echo n"}));
  // Only the record passed on is written. The arriving Echo is noted by the owner and goes no
  // further.
  EXPECT_EQ(conn.wire, "<Echo Message='m'/>");
}

// A Sync forwarder does not run a call at once but stores it until takePending collects it. Both
// operations take an EchoRec, so the stored call has to remember which one was used.
TEST(ProcessAgentRecords, SyncForwardersKeepEachOperationApart) {
  auto mutex = newMutex();
  BasicTestProtocolSync_Impl sync(mutex.get(), nullptr);
  auto one = newEchoRec();
  one->Message = "1";
  sync.BroadcastEcho(std::move(one));
  auto two = newEchoRec();
  two->Message = "2";
  sync.Echo(std::move(two));
  auto pending = sync.takePending();
  ASSERT_TRUE(pending);
  // Taken before the delivery so that the same calls can be both replayed and composed.
  auto copy = pending->clone();
  struct Target : BasicTestProtocol {
    std::vector<std::string> got;
    void Echo(std::unique_ptr<EchoRec> r) override { got.push_back("Echo:" + r->Message + "@" + r->tag()); }
    void BroadcastEcho(std::unique_ptr<EchoRec> r) override {
      got.push_back("BroadcastEcho:" + r->Message + "@" + r->tag());
    }
  } target;
  pending->deliverAllTo(target);
  // The part after the @ is the tag, which has been set to the operation's name, although both
  // records came from the same factory and no tag was assigned here.
  EXPECT_EQ(target.got, (std::vector<std::string>{"BroadcastEcho:1@BroadcastEcho", "Echo:2@Echo"}));
  rtest::StringSink sink;
  auto c = newQcfComposer(nullptr, &sink);
  copy->composeAll(*c);
  // The composer has to be flushed before the sink's text is compared.
  c->flush();
  EXPECT_EQ(sink.text, "<BroadcastEcho Message='1'/><Echo Message='2'/>");

  ProcessAgentCtrlProtocolSync_Impl agentSync(mutex.get(), nullptr);
  agentSync.Terminate(newPA_TerminateRec());
  EXPECT_EQ(agentSync.takePending()->storedCount(), 1u);
}

}  // namespace
}  // namespace ks
