/*
 * Pins down who deletes what in the attribute map, the owning containers and the reference-counted
 * base class. Tracked objects append their name to a list when they are destroyed, so comparing
 * that list after a step shows whether an object was handed over, replaced or deleted, and in
 * which order. Counted does the same for shared objects with a plain counter. The list or counter
 * has to outlive the objects that write to it, which is why tests declare it first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "kscore/base/AssertionException.h"
#include "kscore/base/OwnerContainer.h"
#include "kscore/base/SharedObj.h"
#include "kscore/base/VariantAttribute.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

// Records its name in `deaths` when deleted, so tests see what was deleted and when.
struct Tracked {
  Tracked(std::string n, std::vector<std::string>* d) : name(std::move(n)), deaths(d) {}
  virtual ~Tracked() { deaths->push_back(name); }
  // The apostrophe tells a clone from its source in the list that both report to.
  std::unique_ptr<Tracked> clone() const { return std::make_unique<Tracked>(name + "'", deaths); }
  std::string name;
  std::vector<std::string>* deaths;
};

using TrackedAttr = VariantAttributeT<Tracked>;

std::unique_ptr<VABase> attr(const std::string& name, std::vector<std::string>* deaths) {
  return std::make_unique<TrackedAttr>(std::make_unique<Tracked>(name, deaths));
}

std::string heldName(VABase* v) {
  auto* a = dynamic_cast<TrackedAttr*>(v);
  return a && a->value() ? a->value()->name : "<none>";
}

std::vector<std::string> keys(VariantAttributeRange r) {
  std::vector<std::string> out;
  for (; r.valid(); r.next()) out.push_back(r.key());
  return out;
}

TEST(VariantAttributeMap, SetReturnsWhatItRemovesAndNeverDeletesIt) {
  std::vector<std::string> deaths;
  VariantAttributeMap m;

  // Absent name, null value: nothing changes.
  EXPECT_EQ(m.set("a", nullptr), nullptr);
  EXPECT_TRUE(keys(m.all()).empty());

  // Absent name, value: inserted.
  EXPECT_EQ(m.set("a", attr("v1", &deaths)), nullptr);
  EXPECT_EQ(heldName(m.find("a")), "v1");

  // Present name, value: replaced, the old value handed back alive.
  std::unique_ptr<VABase> old = m.set("a", attr("v2", &deaths));
  EXPECT_EQ(heldName(old.get()), "v1");
  EXPECT_EQ(heldName(m.find("a")), "v2");
  // The list is still empty because v1 lives on in `old`.
  EXPECT_TRUE(deaths.empty());

  // Present name, null: erased, the value handed back alive.
  old = m.set("a", nullptr);
  EXPECT_EQ(deaths, std::vector<std::string>{"v1"});  // the caller's earlier one, on reassignment
  EXPECT_EQ(heldName(old.get()), "v2");
  EXPECT_EQ(m.find("a"), nullptr);
  // The map let go of v2 earlier; its death comes from dropping the returned pointer.
  old.reset();
  EXPECT_EQ(deaths, (std::vector<std::string>{"v1", "v2"}));

  // replace is the deleting form.
  m.replace("b", attr("b1", &deaths));
  m.replace("b", attr("b2", &deaths));
  EXPECT_EQ(deaths.back(), "b1");
  EXPECT_EQ(m.findObject<Tracked>(std::string("b"))->name, "b2");
}

TEST(VariantAttributeMap, TakeHandsTheValueOverAndTheMapNoLongerDeletesIt) {
  std::vector<std::string> deaths;
  std::unique_ptr<VABase> taken;
  {
    VariantAttributeMap m;
    m.set("x", attr("x", &deaths));
    m.set("y", attr("y", &deaths));
    EXPECT_EQ(m.take("absent"), nullptr);
    taken = m.take("x");
    EXPECT_EQ(m.find("x"), nullptr);
    EXPECT_EQ(keys(m.all()), std::vector<std::string>{"y"});
  }
  // The map's scope has ended: y died with it, while x, taken out before, is not in the list.
  EXPECT_EQ(deaths, std::vector<std::string>{"y"});
  // unwrap consumes the attribute and passes on the object it owned, so x goes from map to
  // attribute to plain pointer without being deleted.
  std::unique_ptr<Tracked> obj = TrackedAttr::unwrap(std::move(taken));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->name, "x");
  EXPECT_EQ(TrackedAttr::unwrap(nullptr), nullptr);
}

TEST(VariantAttributeMap, PrefixRangeEndsAtTwoTildes) {
  std::vector<std::string> deaths;
  VariantAttributeMap m;
  // The keys lie close to both edges of the ranges. A tilde is 0x7e, so keys continuing with 0x7f
  // or 0xc3 sort after "Service:~~" when bytes compare as unsigned, and "Macro;" differs from
  // "Macro:" by a single character code.
  for (const char* k : {"Service:A", "Service:B", "Service:~", "Service:~~", "Service:~~x", "Services",
                        "Service", "Service:~A", "Service:~\x7f", "Service:\xc3\xa9", "Macro:",
                        "Macro:Run", "Macro;"}) {
    m.set(k, attr(k, &deaths));
  }
  // Both ends belong to the range: "Macro:" is found under its own prefix and "Service:~~" closes
  // the other list, while "Service:~~x" falls just outside.
  struct Case {
    const char* prefix;
    std::vector<std::string> want;
  } cases[] = {
      {"Service:", {"Service:A", "Service:B", "Service:~", "Service:~A", "Service:~~"}},
      {"Macro:", {"Macro:", "Macro:Run"}},
      {"Nothing:", {}},
  };
  for (const auto& c : cases) {
    VariantAttributeRange r = m.prefixRange(c.prefix);
    EXPECT_EQ(keys(r), c.want) << c.prefix;
    // For "Nothing:" this also steps a range that has no entry, which must do no harm.
    r.next();  // rewind must return to the first entry wherever the cursor stands
    r.rewind();
    EXPECT_EQ(keys(r), c.want) << c.prefix;
  }
}

TEST(VariantAttributeMap, ErasePrefixDeletesOneKindOnly) {
  std::vector<std::string> deaths;
  VariantAttributeMap m;
  // "Ep:Ctrl" lacks the last colon and "Service:Ep:Ctrl:a" has the prefix in its middle, so both
  // must stay. b goes in before a, yet the deletions below follow key order.
  for (const char* k : {"Ep:Ctrl:b", "Ep:Ctrl:a", "Ep:Ctrl", "Ep:Data:a", "Service:Ep:Ctrl:a"}) {
    m.set(k, attr(k, &deaths));
  }
  m.erasePrefix("Ep:Ctrl:");
  EXPECT_EQ(deaths, (std::vector<std::string>{"Ep:Ctrl:a", "Ep:Ctrl:b"}));
  EXPECT_EQ(keys(m.all()), (std::vector<std::string>{"Ep:Ctrl", "Ep:Data:a", "Service:Ep:Ctrl:a"}));
}

TEST(VariantAttributeMap, EraseEmptyDropsExactlyTheReleasedAttributes) {
  std::vector<std::string> deaths;
  // Declared before the map, so it is destroyed after the map that points to it.
  Tracked borrowed("borrowed", &deaths);
  VariantAttributeMap m;
  m.set("a", attr("a", &deaths));
  m.set("b", attr("b", &deaths));
  m.set("c", attr("c", &deaths));
  // With false the attribute borrows: neither releaseOwned() nor clear() may hand over or delete
  // the object.
  m.set("lent", std::make_unique<TrackedAttr>(&borrowed, false));

  // Releasing empties the attribute but leaves its entry in the map until eraseEmpty() runs.
  std::unique_ptr<Tracked> a = static_cast<TrackedAttr*>(m.find("a"))->releaseOwned();
  std::unique_ptr<Tracked> c = static_cast<TrackedAttr*>(m.find("c"))->releaseOwned();
  // A borrowed value is not the caller's to take.
  EXPECT_EQ(static_cast<TrackedAttr*>(m.find("lent"))->releaseOwned(), nullptr);

  m.eraseEmpty();
  // "lent" stays because it still holds a value, though it does not own it.
  EXPECT_EQ(keys(m.all()), (std::vector<std::string>{"b", "lent"}));
  EXPECT_TRUE(deaths.empty());
  m.clear();
  EXPECT_EQ(deaths, std::vector<std::string>{"b"});  // the borrowed one survives the map
}

TEST(VariantAttributeMap, FindObjectOfAnotherTypeGivesNull) {
  std::vector<std::string> deaths;
  VariantAttributeMap m;
  m.put("Service:x", std::make_unique<Tracked>("x", &deaths));
  m.put("Macro:y", std::make_unique<std::string>("text"));
  EXPECT_EQ(m.findObject<Tracked>("Service:x")->name, "x");
  EXPECT_EQ(m.findObject<std::string>("Service:x"), nullptr);
  EXPECT_EQ(m.findObject<Tracked>("Macro:y"), nullptr);
  // An absent name and a value of another type both give null, so a caller cannot tell them apart
  // by this result.
  EXPECT_EQ(m.findObject<Tracked>("absent"), nullptr);
  // Unwrapping an attribute of another type deletes it rather than misreading it.
  EXPECT_EQ(VariantAttributeT<std::string>::unwrap(m.take("Service:x")), nullptr);
  EXPECT_EQ(deaths, std::vector<std::string>{"x"});
}

// Unlike Tracked::clone(), this one returns the base type, so a container of Leaf has to convert
// the copy back.
struct Base {
  virtual ~Base() = default;
  virtual std::unique_ptr<Base> clone() const = 0;
};
struct Leaf : Base {
  explicit Leaf(int v) : value(v) {}
  // The added 100 proves that clone() ran: 1 becomes 101.
  std::unique_ptr<Base> clone() const override { return std::make_unique<Leaf>(value + 100); }
  int value;
};

TEST(OwnerContainer, CloneCopiesEachElementAndKeepsNulls) {
  std::vector<std::string> deaths;
  OwnerCloneableContainerT<Tracked> src;
  src.append(std::make_unique<Tracked>("a", &deaths));
  src.append(nullptr);
  src.append(std::make_unique<Tracked>("b", &deaths));
  auto copy = src.clone();
  ASSERT_EQ(copy->size(), 3u);
  EXPECT_EQ((*copy)[0]->name, "a'");
  EXPECT_EQ((*copy)[1], nullptr);
  EXPECT_EQ((*copy)[2]->name, "b'");
  EXPECT_NE((*copy)[0], src[0]);

  // Elements whose clone returns their base type.
  OwnerCloneableContainerT<Leaf, std::deque<Leaf*>> leaves;
  leaves.append(std::make_unique<Leaf>(1));
  leaves.append(nullptr);
  auto leafCopy = leaves.clone();
  EXPECT_EQ((*leafCopy)[0]->value, 101);
  EXPECT_EQ((*leafCopy)[1], nullptr);
}

TEST(OwnerContainer, DeleteAllSkipsNullsAndEmptiesTheContainer) {
  std::vector<std::string> deaths;
  OwnerContainerT<Tracked, std::deque<Tracked*>> c;
  EXPECT_EQ(c.popBack(), nullptr);
  EXPECT_EQ(c.takeFront(), nullptr);
  for (const char* n : {"a", "", "b", "c", "", "d"}) {
    // The condition puts null elements between the objects, so deleteAll() has to step over them.
    c.append(*n ? std::make_unique<Tracked>(n, &deaths) : nullptr);
  }
  // The returned owner is a temporary that dies with the statement, so a and then d are recorded
  // at once.
  EXPECT_EQ(c.takeFront()->name, "a");
  EXPECT_EQ(c.popBack()->name, "d");
  EXPECT_EQ(deaths, (std::vector<std::string>{"a", "d"}));
  c.deleteAll();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(deaths, (std::vector<std::string>{"a", "d", "b", "c"}));

  {
    // deleteAll() is not called here: the destructor has to delete what is left.
    OwnerContainerT<Tracked> v;
    v.append(std::make_unique<Tracked>("e", &deaths));
    v.append(nullptr);
  }
  EXPECT_EQ(deaths.back(), "e");
}

// Counts its deletions. Given a lateCall string, the destructor also tries addRef() on itself and
// keeps the text of the assertion that this raises.
class Counted : public sharedobj {
 public:
  explicit Counted(int* deletions, std::string* lateCall = nullptr)
      : deletions_(deletions), lateCall_(lateCall) {}
  ~Counted() override {
    ++*deletions_;
    if (lateCall_) {
      // The object is marked destroyed but not yet gone.
      try {
        // The exception has to be caught in here: destructors are noexcept by default, so one that
        // escaped would end the process.
        addRef();
      } catch (const AssertionException& e) {
        *lateCall_ = e.info().text;
      }
    }
  }

 private:
  int* deletions_;
  std::string* lateCall_;
};

TEST(SharedObj, LastReleaseDeletesAndAnUnmatchedReleaseDoesNot) {
  int deletions = 0;
  // The count starts at 0, so the creator holds no reference. addRef() makes it 1, and release()
  // brings it back to 0 and deletes.
  auto* a = new Counted(&deletions);
  a->addRef();
  a->release();
  EXPECT_EQ(deletions, 1);

  auto* b = new Counted(&deletions);
  b->release();
  EXPECT_EQ(b->count(), -1);
  EXPECT_FALSE(b->destroyed());
  EXPECT_EQ(deletions, 1);
  // From -1 the two calls lead over 0 to 1. Reaching 0 from below deletes nothing; the release
  // that follows does.
  b->addRef();
  b->addRef();
  sharedobj::releaseShared(b);
  EXPECT_EQ(deletions, 2);
  sharedobj::releaseShared(nullptr);
}

TEST(SharedObj, UseAfterTheCountReachedZeroRaises) {
  int deletions = 0;
  std::string lateCall;
  auto* obj = new Counted(&deletions, &lateCall);
  SharedRef<Counted> ref(obj);
  SharedRef<Counted> copy = ref;
  EXPECT_EQ(obj->count(), 2);
  ref.reset();
  copy.reset();
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(lateCall, "!destroyed");
}

TEST(SharedObj, DeletingALiveObjectIsLoggedNotThrown) {
  test::LogCapture log;
  int deletions = 0;
  auto* obj = new Counted(&deletions);
  obj->addRef();
  delete obj;  // the fault the check reports; the process must go on
  EXPECT_EQ(deletions, 1);
  // The check runs during destruction, where a throw would end the process, so the log is its
  // outlet.
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "destroyed"));
}

TEST(SharedObj, LocklessCountSurvivesConcurrentHolders) {
  int deletions = 0;
  SharedRef<Counted> keep(new Counted(&deletions));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The threads take and drop 80000 references in all. `keep` holds one throughout, so a lost
      // update would show as a final count other than 1 or as an early deletion.
      for (int i = 0; i < 20000; ++i) SharedRef<Counted> local = keep;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(keep->count(), 1);
  EXPECT_EQ(deletions, 0);
  keep.reset();
  EXPECT_EQ(deletions, 1);
}

}  // namespace
}  // namespace ks
