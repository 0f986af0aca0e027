/*
 * Runs the shell and its neighbours from both ends. Incoming text goes through a parser to a
 * handler made by the shell, which offers elements to the registered protocols and root handlers.
 * Outgoing records go from a sender through the shell's current connection to its composer, and
 * from there to a file and, if one is set, a recording: an XML file that refers to binary blocks
 * in a .bin file by byte position. Events travel apart from elements, to protocols in order of
 * registration. Many expectations are exact file contents, so the positions in them depend on the
 * bytes written before.
 */
#include <gtest/gtest.h>

#include "testsupport/Raised.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/conversation/FileOpenException.h"
#include "kscore/conversation/StreamFeeder.h"
#include "kscore/protocols/XmlShell.h"
#include "kscore/services/LocalShell.h"
#include "kscore/tests/KsTestRecords.gen.h"
#include "kscore/tests/records/RecordTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

// Every fsync of this program is counted: a flush to disk leaves no trace in
// the file's content, which the next read sees either way.
namespace ks::test {
// Runs over the whole program, so tests read it before a step and compare the difference, not the
// absolute value.
std::atomic<int> g_fsyncs{0};
}  // namespace ks::test

// Defined under the C library's own name, so calls linked into this program land here. The system
// call is made directly because calling fsync by name would recurse; its result and errno pass
// through to the caller.
extern "C" int fsync(int fd) {
  ++ks::test::g_fsyncs;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace ks {
namespace {

// Binary mode keeps the bytes as they are, which the position checks need. A missing file reads as
// an empty string, so comparing with "" does not show that the file exists.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Accepts (or not) every element and records the events it is offered.
class EventProtocol : public TestProtocolDummy {
 public:
  EventProtocol(std::string name, std::vector<std::string>* log, bool handles)
      : name_(std::move(name)), log_(log), handles_(handles) {}
  // The result decides whether dispatchEvent goes on to the next protocol; broadcastEvent goes on
  // either way.
  bool handleEvent(QcfShellEvent& e) override {
    log_->push_back(name_ + ":" + std::to_string(e.type()));
    return handles_;
  }
  std::unique_ptr<XtagHandler> createRootXtagHandler() override {
    struct Root : XtagHandler {
      std::string name;
      std::vector<std::string>* log;
      std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
        log->push_back(name + " takes " + ctx.frame->tag);
        return newItemRec();
      }
      std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler>) override {
        log->push_back(name + " got it");
        return nullptr;
      }
    };
    auto r = std::make_unique<Root>();
    r->name = name_;
    r->log = log_;
    return r;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  bool handles_;
};

// A connection that reports being detached.
class SpyConnection : public QcfConnection {
 public:
  explicit SpyConnection(std::vector<std::string>* log) : log_(log) {}
  void setShell(XmlShell* s) override { log_->push_back(s ? "attached" : "detached"); }
  void setRecorder(std::unique_ptr<ConversationRecorder>) override {}
  // Raises, so a test with this connection can attach and detach it but not send.
  QcfComposer& composer() override { KS_FAIL("no composer"); }

 private:
  std::vector<std::string>* log_;
};

void feed(QcfParser& p, const std::string& s) { feedStream(p, s, 0); }

TEST(Shell, TheFirstRegisteredRootHandlerGetsTheElement) {
  std::vector<std::string> log;
  auto shell = newDefaultXmlShell();
  EventProtocol a("a", &log, false), b("b", &log, false);
  shell->addProtocol(&a);
  shell->addProtocol(&b);
  // The body handler routes from the first element, without the surrounding Conversation that
  // newConversationHandler needs. Both protocols would take X; a was added first, so b is not
  // asked.
  auto parser = newQcfParser(shell->newConversationBodyHandler(), nullptr);
  feed(*parser, "<X/>");
  EXPECT_EQ(log, (std::vector<std::string>{"a takes X", "a got it"}));
}

TEST(Shell, ReplacingAConnectionRaisesOneDisconnectedAfterDetaching) {
  std::vector<std::string> log;
  auto shell = newDefaultXmlShell();
  EventProtocol p("p", &log, false);
  shell->addProtocol(&p);
  // With nothing connected, disconnect gives null and raises no event; nor does the first connect,
  // which has nothing to replace.
  EXPECT_EQ(shell->disconnect(), nullptr);
  EXPECT_EQ(shell->connect(std::make_unique<SpyConnection>(&log)), nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"attached"});
  log.clear();
  // The old connection comes back to the caller, who then owns it. The event (type 1) is raised
  // last, when the new connection is already attached.
  auto old = shell->connect(std::make_unique<SpyConnection>(&log));
  EXPECT_NE(old, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"detached", "attached", "p:1"}));
  log.clear();
  EXPECT_NE(shell->disconnect(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"detached", "p:1"}));
  EXPECT_EQ(test::raisedText([&] { shell->connection(); }), R"(conn.get() && "Not connected yet")");
}

TEST(Shell, EventsReachProtocolsOnlyAndDispatchStopsAtTheFirstTaker) {
  std::vector<std::string> log;
  auto shell = newDefaultXmlShell();
  auto event = newQcfShellEvent(kShellAuthorizing);
  // An event has no shell until it is dispatched, so asking earlier raises.
  EXPECT_EQ(test::raisedText([&] { event->shell(); }), "shell");
  EXPECT_FALSE(shell->dispatchEvent(*event));
  shell->addRootHandler(std::make_unique<test::CollectingRoot>(nullptr));
  EventProtocol a("a", &log, true), b("b", &log, false);
  // b is registered twice, around a. Dispatch stops at a, which returns true, giving b, a;
  // broadcast goes through all three entries, giving b, a, b; removal drops both entries of b and
  // returns 2.
  shell->addProtocol(&b);
  shell->addProtocol(&a);
  shell->addProtocol(&b);
  EXPECT_TRUE(shell->dispatchEvent(*event));
  EXPECT_EQ(&event->shell(), shell.get());
  EXPECT_EQ(log, (std::vector<std::string>{"b:2", "a:2"}));
  log.clear();
  shell->broadcastEvent(*event);
  EXPECT_EQ(log, (std::vector<std::string>{"b:2", "a:2", "b:2"}));
  EXPECT_EQ(shell->removeProtocol(&b), 2);
  EXPECT_EQ(shell->removeProtocol(&b), 0);
}

TEST(Shell, ProtocolsRemovedWhileAnEventIsDeliveredAreSkippedSafely) {
  std::vector<std::string> log;
  auto shell = newDefaultXmlShell();
  EventProtocol victim("victim", &log, false);
  struct Remover : EventProtocol {
    using EventProtocol::EventProtocol;
    XmlShell* shell = nullptr;
    QcfProtocolBase* victim = nullptr;
    bool handleEvent(QcfShellEvent& e) override {
      // Changes the list of protocols while broadcastEvent is walking it. The victim comes later
      // in the list and must not be called any more, as its owner may destroy it once it is
      // removed.
      shell->removeProtocol(victim);
      return EventProtocol::handleEvent(e);
    }
  } remover("remover", &log, false);
  remover.shell = shell.get();
  remover.victim = &victim;
  shell->addProtocol(&remover);
  shell->addProtocol(&victim);
  auto e = newQcfShellEvent(kShellConnected);
  shell->broadcastEvent(*e);
  EXPECT_EQ(log, std::vector<std::string>{"remover:0"});
}

TEST(Shell, ConversationHandlerRoutesOnlyInsideConversation) {
  test::LogCapture logs;
  std::vector<std::string> got;
  auto shell = newDefaultXmlShell();
  struct OnlyItems : XtagHandler {
    std::vector<std::string>* got;
    std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
      return ctx.frame->tag == "Item" ? newItemRec() : nullptr;
    }
    std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> c) override {
      got->push_back(static_cast<ItemRec*>(c.get())->V);
      return nullptr;
    }
  };
  auto root = std::make_unique<OnlyItems>();
  root->got = &got;
  shell->addRootHandler(std::move(root));
  auto parser = newQcfParser(shell->newConversationHandler(), nullptr);
  // The first item stands before Conversation and is passed over. X and the inner Conversation are
  // logged as undefined, yet item 2 inside the inner one is delivered. The first closing tag ends
  // routing, so the item after it is dropped although the outer element is still open.
  EXPECT_TRUE(parser->parseText("<Doc><Item V='outside'/><Conversation><Item V='1'/><X/>"
                                "<Conversation><Item V='2'/></Conversation><Item V='after inner end'/>"
                                "</Conversation></Doc>"));
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(logs.count(log4cplus::DEBUG_LOG_LEVEL, "Warning, tag not defined: X"), 1);
  EXPECT_EQ(logs.count(log4cplus::DEBUG_LOG_LEVEL, "Warning, tag not defined: Conversation"), 1);
}

class Files : public test::TempDirTest {};

TEST_F(Files, LocalConnectionWritesAtFlushAndDropsWithoutAFile) {
  auto cfg = newQcfConnectionConfigRec();
  // A connection takes over the config it is given, so a clone goes in and cfg can be changed for
  // the next one. Without an output file name the composed text is dropped.
  auto dropping = newQcfLocalConnection(cfg->clone());
  newPropertyRec()->compose(dropping->composer());
  dropping->composer().flush();
  cfg->OutputFileName = (dir_ / "out").string();
  {
    auto conn = newQcfLocalConnection(cfg->clone());
    newPropertyRec()->compose(conn->composer());
    EXPECT_EQ(readFile(dir_ / "out"), "");
    conn->composer().flush();
  }
  cfg->OutputAppend = true;
  {
    auto conn = newQcfLocalConnection(cfg->clone());
    newVariableRec()->compose(conn->composer());
    conn->composer().flush();
  }
  EXPECT_EQ(readFile(dir_ / "out"), "<Property/><Variable/>");
  test::LogCapture logs;
  cfg->OutputFileName = (dir_ / "missing" / "out").string();
  EXPECT_EQ(test::raisedText([&] { newQcfLocalConnection(cfg->clone()); }), R"(fout && "Output file open error")");
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(fout && "Output file open error": )" + cfg->OutputFileName));
  // Raised a second time to look at the exception itself, which carries the file name and the
  // reason apart from the message.
  try {
    newQcfLocalConnection(cfg->clone());
    ADD_FAILURE() << "nothing raised";
  } catch (const FileOpenException& e) {
    EXPECT_EQ(e.file(), cfg->OutputFileName);
    EXPECT_EQ(e.reason(), "A folder of the path does not exist");
  }

  // Names are spelt with "\\" as in scripts; a full disk is an error, not a flush.
  cfg->OutputFileName = dir_.string() + "\\back";
  cfg->OutputAppend = false;
  {
    auto conn = newQcfLocalConnection(cfg->clone());
    newPropertyRec()->compose(conn->composer());
    conn->composer().flush();
  }
  EXPECT_EQ(readFile(dir_ / "back"), "<Property/>");
  // On Linux /dev/full opens normally and fails writes for lack of space, so the connection is
  // made and the error comes from the flush.
  cfg->OutputFileName = "/dev/full";
  auto full = newQcfLocalConnection(cfg->clone());
  newPropertyRec()->compose(full->composer());
  EXPECT_NE(test::raisedText([&] { full->composer().flush(); }), "");
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "WriteFile() failed"));
}

TEST_F(Files, RecorderWritesReferencesAndAttachmentsAt64BitOffsets) {
  auto rec = newSetRecordingRec();
  rec->FileName = (dir_ / "r.xml").string();
  rec->ExtraHeader = "<!--x-->";
  {
    auto r = newConversationRecorder(rec->clone());
    r->write(0, "<A>", 3);
    // Tag is the position in the .bin file of the newline before the attachment, Offset that of
    // its first data byte. The title line takes 27 bytes and the attachment's opening, with a
    // newline on either side, 32, so the data starts at 59. Five data bytes and a closing part of
    // 14 lead to 78, the next Tag, and 78 + 32 = 110 is its Offset.
    r->recordBlock("12345", 5);
    r->recordBlock("~", 1);
    r->write(0, "</A>", 4);
    // A write with 7 as its first argument leaves no trace in the recording, while those with 0
    // do.
    r->write(7, "ignored", 7);
  }
  EXPECT_EQ(readFile(dir_ / "r.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--x--><Conversation><A>"
            "<xmp.Binary Size='5' Offset='59' Tag='27'/><xmp.Binary Size='1' Offset='110' Tag='78'/>"
            "</A></Conversation>");
  EXPECT_EQ(readFile(dir_ / "r.xml.bin"),
            "QCF Binary Recorded Stream\n\n<Attachment Tag='27' Size='5'>\n12345\n</Attachment>"
            "\n<Attachment Tag='78' Size='1'>\n~\n</Attachment>");
  rec->Append = true;
  {
    // Appending writes the title line to the .bin file again, so Tag is 125 + 27 = 152 and, with a
    // tag one digit longer, Offset is 152 + 33 = 185. The XML file gets neither header nor
    // Conversation tags this time.
    auto r = newConversationRecorder(rec->clone());
    r->recordBlock("z", 1);
  }
  const std::string bin = readFile(dir_ / "r.xml.bin");
  EXPECT_EQ(bin.substr(125), "QCF Binary Recorded Stream\n\n<Attachment Tag='152' Size='1'>\nz\n</Attachment>");
  EXPECT_TRUE(readFile(dir_ / "r.xml").ends_with("</Conversation><xmp.Binary Size='1' Offset='185' Tag='152'/>"));

  rec->FileName = (dir_ / "plain.xml").string();
  rec->Append = false;
  // The temporary recorder is destroyed at the end of the statement, which closes its file. No
  // block was recorded, so no .bin file is made.
  newConversationRecorder(rec->clone())->write(0, "<B/>", 4);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "plain.xml.bin"));
}

TEST_F(Files, RecorderFlushesEveryWriteWhenAskedAndRefusesBlocksAfterClose) {
  auto rec = newSetRecordingRec();
  rec->FileName = (dir_ / "plain.xml").string();
  const int unasked = test::g_fsyncs.load();
  {
    auto plain = newConversationRecorder(rec->clone());
    plain->write(0, "<A/>", 4);
    plain->recordBlock("12", 2);
    plain->close();
  }
  EXPECT_EQ(test::g_fsyncs.load(), unasked) << "nothing is flushed unless asked";

  rec->FileName = (dir_ / "r.xml").string();
  rec->ImmFlush = true;
  auto r = newConversationRecorder(rec->clone());
  // Read after the opening and again before later steps, so each comparison covers one step. A
  // write and the close cost one flush each; a block touches two files, and there only an increase
  // is checked.
  int flushed = test::g_fsyncs.load();
  EXPECT_GT(flushed, unasked) << "the opening is flushed";
  r->write(0, "<A/>", 4);
  EXPECT_EQ(test::g_fsyncs.load(), flushed + 1) << "each write is flushed";
  EXPECT_TRUE(readFile(dir_ / "r.xml").ends_with("<Conversation><A/>"));
  flushed = test::g_fsyncs.load();
  r->recordBlock("12", 2);
  EXPECT_GT(test::g_fsyncs.load(), flushed) << "the reference and the attachment are flushed";
  EXPECT_TRUE(readFile(dir_ / "r.xml.bin").ends_with("12\n</Attachment>"));
  flushed = test::g_fsyncs.load();
  r->close();
  EXPECT_EQ(test::g_fsyncs.load(), flushed + 1) << "the closing tag is flushed";
  EXPECT_TRUE(readFile(dir_ / "r.xml").ends_with("</Conversation>"));
  EXPECT_EQ(test::raisedText([&] { r->recordBlock("34", 2); }), R"(recording_ && "Recording is closed")");
  // After close a block raises, while a plain write and a second close do nothing, so the closing
  // tag stays last.
  r->write(0, "<B/>", 4);
  r->close();
  EXPECT_TRUE(readFile(dir_ / "r.xml").ends_with("</Conversation>")) << "nothing after the end";
}

TEST_F(Files, SenderRecordingAndReceiverRoundTripEndToEnd) {
  auto shell = newDefaultXmlShell();
  auto cfg = newQcfConnectionConfigRec();
  cfg->OutputFileName = (dir_ / "out.conv").string();
  shell->connect(newQcfLocalConnection(std::move(cfg)));
  auto rec = newSetRecordingRec();
  rec->FileName = (dir_ / "rec.xml").string();
  shell->connection().setRecorder(newConversationRecorder(std::move(rec)));

  TestProtocolDummy owner;
  // The sender gets the shell as a raw pointer, so it must not send after shell.reset() below.
  auto sender = newTestProtocolImpl(shell.get(), &owner, "s");
  auto i1 = newItemRec();
  i1->V = "1";
  sender->Item(std::move(i1));
  auto b1 = newBlobRec();
  b1->body = "A~B";
  sender->Blob(std::move(b1));
  auto i2 = newItemRec();
  i2->V = "2";
  sender->RenamedOp(std::move(i2));
  auto b2 = newBlobRec();
  b2->F = 3;
  b2->body = "12345";
  sender->Blob(std::move(b2));
  shell.reset();  // closes the connection, its file and the recording

  // In the stream a body stands between ~B and ~X, and a ~ inside it becomes ~2; the recording
  // keeps the plain 3 bytes of A~B, hence Size='3'. The second Tag is 59 + 3 + 14 = 76 and its
  // Offset 76 + 32 = 108.
  const std::string stream = "<Item V='1'/><Blob>~BA~2B~X</Blob><Renamed V='2'/><Blob F='3'>~B12345~X</Blob>";
  EXPECT_EQ(readFile(dir_ / "out.conv"), stream);
  EXPECT_EQ(readFile(dir_ / "rec.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Conversation><Item V='1'/><Blob>"
            "<xmp.Binary Size='3' Offset='59' Tag='27'/></Blob><Renamed V='2'/><Blob F='3'>"
            "<xmp.Binary Size='5' Offset='108' Tag='76'/></Blob></Conversation>");
  EXPECT_EQ(readFile(dir_ / "rec.xml.bin"),
            "QCF Binary Recorded Stream\n\n<Attachment Tag='27' Size='3'>\nA~B\n</Attachment>"
            "\n<Attachment Tag='76' Size='5'>\n12345\n</Attachment>");

  // The stream parsed back through a sender's root handler reaches its owner.
  struct Receiver : TestProtocol {
    std::vector<std::string> log;
    void Item(std::unique_ptr<ItemRec> r) override { log.push_back(test::composeStream(*r)); }
    void Blob(std::unique_ptr<BlobRec> r) override { log.push_back(test::composeStream(*r)); }
    void RenamedOp(std::unique_ptr<ItemRec> r) override { log.push_back(test::composeStream(*r)); }
  } receiver;
  auto other = newDefaultXmlShell();
  auto peer = newTestProtocolImpl(other.get(), &receiver, "r");
  other->addProtocol(peer.get());
  auto parser = newQcfParser(other->newConversationHandler(), nullptr);
  // Opens routing first, as this handler ignores elements outside a Conversation.
  parser->parseText("<Conversation>");
  // One character at a time, so tags, attributes and the ~ sequences are split at every possible
  // place.
  for (char c : stream) feed(*parser, std::string(1, c));
  EXPECT_EQ(receiver.log, (std::vector<std::string>{"<Item V='1'/>", "<Blob>~BA~2B~X</Blob>", "<Renamed V='2'/>",
                                                    "<Blob F='3'>~B12345~X</Blob>"}));
}

TEST(Sender, FlushesEveryRecordAndFailsWithoutAConnection) {
  auto shell = newDefaultXmlShell();
  TestProtocolDummy owner;
  auto sender = newTestProtocolImpl(shell.get(), &owner, "s");
  // Building a sender needs no connection; sending raises while there is none, and the same sender
  // works once one is connected.
  EXPECT_EQ(test::raisedText([&] { sender->Item(newItemRec()); }), R"(conn.get() && "Not connected yet")");
  struct Counting : QcfConnection {
    // Declared before the composer, which is given its address: members are built in this order
    // and destroyed in reverse.
    test::StringSink sink;
    std::unique_ptr<QcfComposer> c = newQcfComposer(nullptr, &sink);
    void setShell(XmlShell*) override {}
    void setRecorder(std::unique_ptr<ConversationRecorder>) override {}
    QcfComposer& composer() override { return *c; }
  };
  auto conn = std::make_unique<Counting>();
  Counting* counting = conn.get();
  shell->connect(std::move(conn));
  sender->Item(newItemRec());
  sender->Property(newPropertyRec());
  EXPECT_EQ(counting->sink.flushes, 2);
  EXPECT_EQ(counting->sink.text, "<Item/><Property/>");
}

TEST(Sender, EventsAndUnlistedElementsReachTheOwner) {
  struct Owner : TestCatchAllProtocol {
    std::vector<std::string> log;
    bool handleEvent(QcfShellEvent& e) override {
      log.push_back("event " + std::to_string(e.type()));
      return true;
    }
    void CatchAll(std::unique_ptr<CatchAllRec> r) override { log.push_back("catch-all " + r->tag() + " " + r->X); }
    void Item(std::unique_ptr<ItemRec> r) override { log.push_back("item " + r->V); }
  } owner;
  auto shell = newDefaultXmlShell();
  auto proxy = newTestCatchAllProtocolImpl(shell.get(), &owner, "x");
  shell->addProtocol(proxy.get());
  std::vector<std::string> unreached;
  EventProtocol later("later", &unreached, false);
  shell->addProtocol(&later);
  auto parser = newQcfParser(shell->newConversationHandler(), nullptr);
  // LogConfig has no operation of its own in this protocol and arrives through CatchAll with its
  // tag kept. The Conversation is left open, which parseText accepts.
  EXPECT_TRUE(parser->parseText("<Conversation><Item V='1'/><LogConfig X='y'/><CatchAll X='z'/>"));
  auto e = newQcfShellEvent(kShellConnected);
  // The proxy passes the event to its owner, whose true ends the dispatch before the protocol
  // added after it.
  EXPECT_TRUE(shell->dispatchEvent(*e));
  EXPECT_EQ(owner.log,
            (std::vector<std::string>{"item 1", "catch-all LogConfig y", "catch-all CatchAll z", "event 0"}));
  EXPECT_TRUE(unreached.empty()) << "the catch-all takes every element first";

  // Sending through the catch-all keeps the record's own tag.
  struct Sink : QcfConnection {
    test::StringSink sink;
    std::unique_ptr<QcfComposer> c = newQcfComposer(nullptr, &sink);
    void setShell(XmlShell*) override {}
    void setRecorder(std::unique_ptr<ConversationRecorder>) override {}
    QcfComposer& composer() override { return *c; }
  };
  auto conn = std::make_unique<Sink>();
  Sink* s = conn.get();
  shell->connect(std::move(conn));
  auto macro = newCatchAllRec();
  macro->setTag("MyMacro");
  // The tag set on the record, not CatchAll, names the element, and the unset X is not written.
  proxy->CatchAll(std::move(macro));
  EXPECT_EQ(s->sink.text, "<MyMacro/>");
}

}  // namespace
}  // namespace ks
