// What a control lets go of goes on the rounds of the loop after, a round's
// budget at a time: a call of another client waiting in the loop is served
// between those rounds, however many objects a page retired.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Dastrel/control/RetiredObjects.h"
#include "platform/msg/NextRound.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

// An object whose deletion takes a whole round's budget, as a control with
// much to close may, and says when it went.
class SlowToGo {
 public:
  SlowToGo(std::vector<std::string>& said, std::string name) : said_(said), name_(std::move(name)) {}
  ~SlowToGo() {
    std::this_thread::sleep_for(kRetiredRoundBudget);
    said_.push_back(name_);
  }

 private:
  std::vector<std::string>& said_;
  std::string name_;
};

TEST(RetiredObjects, ARoundDeletesWhatItsBudgetAllowsAndAnotherCallIsServedBeforeTheRest) {
  test::TestApartment apartment;
  std::vector<std::string> said;
  for (const char* name : {"first", "second", "third"}) retireLater(std::make_shared<SlowToGo>(said, name));
  win::NextRound otherCall([&] { said.push_back("another client's call"); });
  ASSERT_TRUE(otherCall.ask());
  ASSERT_TRUE(test::pumpUntil([&] { return retiredCount() == 0 && said.size() == 4; }));
  EXPECT_EQ(said, (std::vector<std::string>{"first", "another client's call", "second", "third"}));
  // What goes at once is all of it.
  retireLater(std::make_shared<SlowToGo>(said, "fourth"));
  retireLater(std::make_shared<SlowToGo>(said, "fifth"));
  deleteRetiredNow();
  EXPECT_EQ(retiredCount(), 0u);
}

}  // namespace
}  // namespace ks
