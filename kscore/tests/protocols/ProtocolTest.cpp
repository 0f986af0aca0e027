/*
 * Checks how protocol classes pass records on: straight to an override, through a delegate, into
 * storage for later, or through a forwarder that stores calls and announces them to a dispatcher.
 * Records travel as unique_ptr, so a call hands over ownership, and a count of live items shows
 * whether a dropped record was freed. Receivers write their calls into a log of strings, which
 * makes order and tags comparable in one step. The endpoint tests cover the hooks behind
 * connecting, whose defaults raise an error with the hook's name.
 */
#include <gtest/gtest.h>

#include "testsupport/Raised.h"

#include <atomic>
#include <thread>

#include "kscore/services/QcfEndpoint.h"
#include "kscore/tests/KsTestRecords.gen.h"
#include "kscore/tests/records/RecordTestSupport.h"

namespace ks {
namespace {

using test::item;

// An Item that counts the live ones, so a test sees a handed-over record freed.
class CountedItem final : public RecordImpl<CountedItem, ItemRec> {
 public:
  CountedItem() {
    initRecord();
    ++live;
  }
  CountedItem(const CountedItem& other) : RecordImpl(other) { ++live; }
  ~CountedItem() override { --live; }
  static XtagSchema* getSchema() { return ItemRec_Impl::getSchema(); }
  static inline int live = 0;
};

// Handed out as the base type; the destructor is virtual, so live still falls wherever the record
// ends.
std::unique_ptr<ItemRec> counted(const std::string& v) {
  auto r = std::make_unique<CountedItem>();
  r->V = v;
  return r;
}

// Records every call it receives, in order.
class Receiver : public TestProtocol {
 public:
  // Operation and record tag are logged apart because they can differ: a RenamedOp forwarded
  // directly gives Renamed:b@Item, one replayed from storage Renamed:2@Renamed.
  void Item(std::unique_ptr<ItemRec> r) override { log.push_back("Item:" + r->V + "@" + r->tag()); }
  void Blob(std::unique_ptr<BlobRec> r) override { log.push_back("Blob:" + r->body); }
  void RenamedOp(std::unique_ptr<ItemRec> r) override { log.push_back("Renamed:" + r->V + "@" + r->tag()); }
  void Property(std::unique_ptr<PropertyRec> r) override { log.push_back("Property:" + r->Name); }
  std::vector<std::string> log;
};

TEST(ProtocolInterface, WithoutOverridesEveryTagFailsNoDelegateAndFreesTheRecord) {
  TestProtocol bare;
  // The record is already inside the call when the missing delegate raises, so unwinding has to
  // free it; live back at 0 shows that.
  EXPECT_EQ(test::raisedText([&] { bare.Item(counted("x")); }), R"(0 && "No delegate")");
  EXPECT_EQ(CountedItem::live, 0);
  try {
    bare.Item(item("x"));
    ADD_FAILURE() << "no assertion";
  } catch (const AssertionException& e) {
    EXPECT_EQ(e.info().source, "KsTestRecords");
  }
  EXPECT_EQ(test::raisedText([&] { bare.createRootXtagHandler(); }), R"(0 && "createRootXtagHandler() unsupported")");
}

TEST(ProtocolInterface, OverridingOnlyTheDelegateForwardsEveryTag) {
  Receiver target;
  struct Forwarder : TestProtocol {
    TestProtocol* to;
    std::vector<std::string> asked;
    // Asked once per call with the record's own tag, not the operation's: an item sent through
    // RenamedOp still asks for Item.
    TestProtocol* delegate(const std::string& tag) override {
      asked.push_back(tag);
      return to;
    }
  } fwd;
  fwd.to = &target;
  fwd.Item(item("a"));
  fwd.RenamedOp(item("b"));
  EXPECT_EQ(target.log, (std::vector<std::string>{"Item:a@Item", "Renamed:b@Item"}));
  EXPECT_EQ(fwd.asked, (std::vector<std::string>{"Item", "Item"}));
}

TEST(ProtocolInterface, DummyDropsRecordsAndNull) {
  TestProtocolDummy dummy;
  dummy.Item(counted("x"));
  EXPECT_EQ(CountedItem::live, 0);
  dummy.Blob(nullptr);
  dummy.RenamedOp(counted("y"));
  EXPECT_EQ(CountedItem::live, 0);
}

TEST(Endpoint, DefaultsFailWithTheirNames) {
  QcfEndpoint a, b;
  EXPECT_EQ(test::raisedText([&] { a.getProtocolHandler(); }), R"(0 && "getProtocolHandler() unsupported")");
  EXPECT_EQ(test::raisedText([&] { a.directConnect(b); }), R"(0 && "internalDirectConnect() unsupported")");
  EXPECT_EQ(test::raisedText([&] { a.disconnect(); }), R"(0 && "disconnect() unsupported")");
  EXPECT_EQ(test::raisedText([&] { a.apartmentConnect(b); }), R"(0 && "internalApartmentConnect() unsupported")");
  EXPECT_EQ(test::raisedText([&] { a.checkApartmentFacility(); }), R"(0 && "checkApartmentFacility() unsupported")");
  struct Counting : QcfEndpoint {
    std::vector<QcfEndpoint*> peers;
    void internalDirectConnect(QcfEndpoint& peer) override { peers.push_back(&peer); }
  } x, y;
  // One call runs the hook on both endpoints, each given the other as its peer, so an override
  // handles only its own side.
  x.directConnect(y);
  EXPECT_EQ(x.peers, std::vector<QcfEndpoint*>{&y});
  EXPECT_EQ(y.peers, std::vector<QcfEndpoint*>{&x});
}

TEST(Storage, EmptyStorageDoesNothing) {
  TestProtocolStgImpl_Impl stg;
  Receiver r;
  stg.deliverAllTo(r);
  stg.deliverCopiesTo(r);
  EXPECT_TRUE(r.log.empty());
  test::StringSink sink;
  auto c = newQcfComposer(nullptr, &sink);
  stg.composeAll(*c);
  c->flush();
  EXPECT_EQ(sink.text, "");
  EXPECT_EQ(stg.clone()->storedCount(), 0u);
}

TEST(Storage, ReplaysByMoveAndByCopyInOrderKeepingHoles) {
  auto stg = newTestProtocolStgImpl();
  stg->Item(item("1"));
  // A hole takes a slot and counts in storedCount, giving 4 here, but delivery and composing pass
  // over it: two copying passes log 2 x 3 calls.
  stg->pushEmpty();
  auto blob = newBlobRec();
  blob->body = "b~";
  stg->Blob(std::move(blob));
  stg->RenamedOp(item("2"));  // stored under the operation's tag

  auto copy = stg->clone();
  EXPECT_EQ(copy->storedCount(), 4u);
  EXPECT_EQ(copy->storedCalls()[1], nullptr);
  test::StringSink sink;
  auto c = newQcfComposer(nullptr, &sink);
  copy->composeAll(*c);
  c->flush();
  EXPECT_EQ(sink.text, "<Item V='1'/><Blob>~Bb~2~X</Blob><Renamed V='2'/>");

  Receiver byCopy;
  copy->deliverCopiesTo(byCopy);
  copy->deliverCopiesTo(byCopy);
  EXPECT_EQ(byCopy.log.size(), 6u);
  EXPECT_EQ(copy->storedCount(), 4u);

  Receiver byMove;
  stg->deliverAllTo(byMove);
  EXPECT_EQ(byMove.log, (std::vector<std::string>{"Item:1@Item", "Blob:b~", "Renamed:2@Renamed"}));
  EXPECT_EQ(stg->storedCount(), 0u);
  stg->deliverAllTo(byMove);
  EXPECT_EQ(byMove.log.size(), 3u);
}

TEST(Storage, CallsStoredDuringDeliveryArriveInTheSamePass) {
  auto stg = newTestProtocolStgImpl();
  struct Reentrant : Receiver {
    TestProtocolStgImpl* stg = nullptr;
    void Item(std::unique_ptr<ItemRec> r) override {
      // Adds to the storage while deliverAllTo is walking it, so that walk can't rely on a length
      // taken before the call. The new call goes to the end, after the second item.
      if (r->V == "first") stg->Property(newPropertyRec());
      Receiver::Item(std::move(r));
    }
  } target;
  target.stg = stg.get();
  stg->Item(item("first"));
  stg->Item(item("second"));
  stg->deliverAllTo(target);
  EXPECT_EQ(target.log, (std::vector<std::string>{"Item:first@Item", "Item:second@Item", "Property:"}));
  EXPECT_EQ(stg->storedCount(), 0u);
}

TEST(Storage, AThrowingTargetLeavesTheRestHeldAndFreed) {
  auto stg = newTestProtocolStgImpl();
  struct Thrower : Receiver {
    void Item(std::unique_ptr<ItemRec> r) override {
      // By now the second record belongs to this parameter and is freed by unwinding. The count
      // stays 3 because slots already delivered are not removed when a call raises.
      if (r->V == "2") KS_FAIL("boom");
      Receiver::Item(std::move(r));
    }
  } target;
  for (const char* v : {"1", "2", "3"}) stg->Item(item(v));
  EXPECT_EQ(test::raisedText([&] { stg->deliverAllTo(target); }), "boom");
  EXPECT_EQ(target.log, std::vector<std::string>{"Item:1@Item"});
  EXPECT_EQ(stg->storedCount(), 3u);  // the third is still held; the sanitizers check it is freed
}

TEST(Storage, CatchAllKeepsTheRecordsOwnTag) {
  auto stg = newTestCatchAllProtocolStgImpl();
  auto rec = newCatchAllRec();
  rec->setTag("SomeMacro");
  rec->X = "1";
  // Unlike RenamedOp, which is stored under the operation's tag, a catch-all call must keep
  // SomeMacro, or composing would lose the element's name.
  stg->CatchAll(std::move(rec));
  test::StringSink sink;
  auto c = newQcfComposer(nullptr, &sink);
  stg->composeAll(*c);
  c->flush();
  EXPECT_EQ(sink.text, "<SomeMacro X='1'/>");
}

class CountingDispatcher : public DispatchPendingProtocol {
 public:
  void dispatchPending(QcfProtocolBase* fwd, XtagHandler* rec) override {
    ++calls;
    lastForwarder = fwd;
    lastRecord = rec;
  }
  int calls = 0;
  // Kept for comparing addresses only: the record belongs to the forwarder's storage and can be
  // gone once that is delivered.
  QcfProtocolBase* lastForwarder = nullptr;
  XtagHandler* lastRecord = nullptr;
};

TEST(SyncForwarder, StoresCallsAndAnnouncesEach) {
  auto mutex = newMutex();
  CountingDispatcher d;
  TestProtocolSync_Impl sync(mutex.get(), &d);
  // Null means nothing is stored. Taking hands over the whole storage, so a second take right
  // after gives null again and no call is delivered twice.
  EXPECT_EQ(sync.takePending(), nullptr);
  auto first = item("1");
  XtagHandler* firstPtr = first.get();
  sync.Item(std::move(first));
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(d.lastForwarder, &sync);
  EXPECT_EQ(d.lastRecord, firstPtr);
  sync.RenamedOp(item("2"));
  auto pending = sync.takePending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(sync.takePending(), nullptr);
  Receiver r;
  pending->deliverAllTo(r);
  EXPECT_EQ(r.log, (std::vector<std::string>{"Item:1@Item", "Renamed:2@Renamed"}));

  // A forwarder also works with neither mutex nor dispatcher; the last record below is never taken
  // and goes with the forwarder.
  TestProtocolSync_Impl silent(nullptr, nullptr);
  silent.Item(item("kept"));
  silent.Item(item("dropped with the forwarder"));
  EXPECT_EQ(silent.takePending()->storedCount(), 2u);
  silent.Item(item("deleted undelivered"));
}

TEST(SyncForwarder, AThrowingAnnouncementLeavesTheMutexFree) {
  auto mutex = newMutex();
  struct Throwing : DispatchPendingProtocol {
    void dispatchPending(QcfProtocolBase*, XtagHandler*) override { KS_FAIL("announce"); }
  } d;
  TestProtocolSync_Impl sync(mutex.get(), &d);
  EXPECT_EQ(test::raisedText([&] { sync.Item(item("1")); }), "announce");
  std::atomic<bool> locked{false};
  // Locks from a second thread, since a recursive mutex would let this one in even while held. A
  // mutex left locked would make join hang rather than fail a check. The record was stored before
  // the announcement raised, so one call is still pending.
  std::thread other([&] {
    mutex->lock();
    locked = true;
    mutex->unlock();
  });
  other.join();
  EXPECT_TRUE(locked);
  EXPECT_EQ(sync.takePending()->storedCount(), 1u);
}

}  // namespace
}  // namespace ks
