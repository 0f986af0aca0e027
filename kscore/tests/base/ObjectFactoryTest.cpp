/*
 * Checks how a manager turns a name into a product: interceptors are asked in the order they were
 * added, then the factory registered under the exact name, then the first rule that matches.
 * Products carry the tag of whoever made them, so a test reads from madeBy which source answered.
 * Other tests cover when replaced factories are deleted and that an exception from a factory
 * leaves the manager usable.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "kscore/base/ObjectFactory.h"

namespace ks {
namespace {

struct Product {
  // Virtual because a Window is deleted through a pointer to Product.
  virtual ~Product() = default;
  std::string madeBy;
};
struct Window : Product {
  Window() { madeBy = "default"; }
};

using Manager = ObjectFactoryManager<Product>;
using Rule = Manager::RuleRecord;

// Makes a product tagged with its own name, or nothing; counts calls and its deletion.
class TagFactory : public ObjectFactoryT<Product> {
 public:
  // Both counters are optional and belong to the test; `deleted` is written by the destructor, so
  // it must outlive the manager that holds the factory.
  explicit TagFactory(std::string tag, int* calls = nullptr, int* deleted = nullptr)
      : tag_(std::move(tag)), calls_(calls), deleted_(deleted) {}
  ~TagFactory() override {
    if (deleted_) ++*deleted_;
  }
  std::unique_ptr<Product> create(const std::string&) override {
    // Counted before the tag is looked at, so a call that makes nothing counts too.
    if (calls_) ++*calls_;
    if (tag_.empty()) return nullptr;
    auto p = std::make_unique<Product>();
    p->madeBy = tag_;
    return p;
  }

 private:
  std::string tag_;
  int* calls_;
  int* deleted_;
};

// Takes the names it is given ("" takes every name).
class TagInterceptor : public ObjectFactoryInterceptor<Product> {
 public:
  TagInterceptor(std::string tag, std::string takes) : tag_(std::move(tag)), takes_(std::move(takes)) {}
  std::unique_ptr<Product> create(const std::string& name) override {
    if (!takes_.empty() && name != takes_) return nullptr;
    auto p = std::make_unique<Product>();
    p->madeBy = tag_;
    return p;
  }

 private:
  std::string tag_;
  std::string takes_;
};

// Gives "<null>" when nothing was made, which no tag used here can be mistaken for.
std::string made(Manager& m, const std::string& name) {
  auto p = m.create(name);
  return p ? p->madeBy : "<null>";
}

TEST(ObjectFactory, InterceptorsComeFirstAndNullFallsThrough) {
  int factoryCalls = 0;
  Manager picky;
  picky.addInterceptor(std::make_unique<TagInterceptor>("plugin", "Stream"));
  picky.registerFactory("Recorder", std::make_unique<TagFactory>("factory", &factoryCalls));
  EXPECT_EQ(made(picky, "Stream"), "plugin");
  EXPECT_EQ(made(picky, "Recorder"), "factory");
  // One call, for "Recorder": the interceptor declined it, but took "Stream" before any factory
  // was asked.
  EXPECT_EQ(factoryCalls, 1);

  Manager greedy;
  greedy.addInterceptor(std::make_unique<TagInterceptor>("first", "Other"));
  greedy.addInterceptor(std::make_unique<TagInterceptor>("all", ""));
  greedy.registerFactory("Recorder", std::make_unique<TagFactory>("factory", &factoryCalls));
  EXPECT_EQ(made(greedy, "Recorder"), "all");
  // Both interceptors would take "Other"; the one added first gets it. The factory is not reached
  // for either name, so its count stays at 1.
  EXPECT_EQ(made(greedy, "Other"), "first");
  EXPECT_EQ(factoryCalls, 1);
}

TEST(ObjectFactory, ExactNameThenFirstMatchingRuleDecides) {
  Manager m;
  m.registerFactory("Recorder", std::make_unique<TagFactory>("recorder"));
  m.registerFactory("Window", std::make_unique<DefaultObjectFactoryT<Product, Window>>());
  m.registerFactory("Matrix", std::make_unique<TagFactory>(""));  // makes nothing
  m.addRule(Rule::kPrefix, "Mat", std::make_unique<TagFactory>("rule:Mat"));
  m.addRule(Rule::kPrefix, "Null", std::make_unique<TagFactory>(""));
  // A rule of an unknown kind matches nothing. It stands before the catch-all, so if it did match,
  // "Stream" would come out as "unknown kind".
  m.addRule(7, "", std::make_unique<TagFactory>("unknown kind"));
  // Has to be the last rule, since it takes whatever name gets this far.
  m.addRule(Rule::kAny, "", std::make_unique<TagFactory>("catch-all"));

  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"Recorder", "recorder"},
      {"Window", "default"},
      {"recorder", "catch-all"},   // names are case-sensitive
      {"Matrix", "rule:Mat"},      // a factory that makes nothing leaves the name to the rules
      {"MatrixViewer", "rule:Mat"},
      {"NullDecoder", "<null>"},   // the first matching rule decides, null included
      {"Stream", "catch-all"},
  };
  for (const auto& c : cases) EXPECT_EQ(made(m, c.name), c.want) << c.name;

  // With neither an exact name nor a rule to fall back on, the result is null and not an
  // exception.
  Manager empty;
  empty.registerFactory("Recorder", std::make_unique<TagFactory>("recorder"));
  EXPECT_EQ(made(empty, "Nobody"), "<null>");
  Manager emptyPrefix;
  // Every name starts with the empty prefix, so this rule works as a catch-all.
  emptyPrefix.addRule(Rule::kPrefix, "", std::make_unique<TagFactory>("any"));
  EXPECT_EQ(made(emptyPrefix, "x"), "any");
}

TEST(ObjectFactory, RegisteringAgainDeletesTheFirstFactory) {
  int firstDeleted = 0, secondDeleted = 0;
  {
    Manager m;
    m.registerFactory("Stream", std::make_unique<TagFactory>("first", nullptr, &firstDeleted));
    m.registerFactory("Stream", std::make_unique<TagFactory>("second", nullptr, &secondDeleted));
    // The replaced factory goes at once, not when the manager does; the second lives until the
    // block ends.
    EXPECT_EQ(firstDeleted, 1);
    EXPECT_EQ(made(m, "Stream"), "second");
    EXPECT_EQ(secondDeleted, 0);
  }
  EXPECT_EQ(secondDeleted, 1);
}

class ThrowingFactory : public ObjectFactoryT<Product> {
 public:
  std::unique_ptr<Product> create(const std::string&) override { throw std::runtime_error("boom"); }
};

TEST(ObjectFactory, AThrowingFactoryLeavesTheManagerUsableByOtherThreads) {
  Manager m;
  m.registerFactory("Bad", std::make_unique<ThrowingFactory>());
  m.registerFactory("Good", std::make_unique<TagFactory>("good"));
  EXPECT_THROW(m.create("Bad"), std::runtime_error);
  // A mutex left locked would block this thread (the test would time out).
  std::string other;
  // Asked from a second thread because a recursive mutex left locked would let its own thread in
  // again and hide the fault.
  std::thread t([&] { other = made(m, "Good"); });
  t.join();
  EXPECT_EQ(other, "good");
}

}  // namespace
}  // namespace ks
