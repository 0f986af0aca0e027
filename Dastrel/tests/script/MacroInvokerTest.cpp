// The invoker of a running apartment, as a control method on a loader's
// thread would use it: the variables and the macro it collects reach that
// apartment in one record, in the order given, and are forgotten once sent.
// The apartment's macro reports what it saw as a lifecycle event.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Dastrel/script/Dsl_Invoker.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/base/SystemEvent.h"
#include "rerevuver/tests/LiveViewTestSupport.h"

namespace ks::invoker_test {
namespace {

// The ids of "apartment.lifecycle" events while it lives; any thread.
class LifecycleEvents final : public SystemEventListener {
 public:
  LifecycleEvents() { ProcessContext::instance().addSystemEventListener("apartment.lifecycle", this); }
  ~LifecycleEvents() override { ProcessContext::instance().removeSystemEventListener(this); }

  void onSystemEvent(const SystemEventRef& event) override {
    std::string id;
    event->get("event.id", id);
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(id);
    changed_.notify_all();
  }
  bool waitFor(const std::string& id) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); });
  }
  int count(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(ids_.begin(), ids_.end(), id));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ids_;
};

TEST(MacroInvoker, SendsItsVariablesAndMacroToARunningApartmentOnce) {
  LifecycleEvents events;
  lvtest::runLoader([&](QcfLoaderCtrl& loader) {
    lvtest::exec(loader, R"(<OpenApartment Name="inv.console" NoWait="Y">
                              <DefineMacro Macro="report"><IndicateApartmentLifecycle Event="@{who}:@{n}"/></DefineMacro>
                              <DefineMacro Macro="mark"><IndicateApartmentLifecycle Event="mark"/></DefineMacro>
                              <Activate/>
                            </OpenApartment>)");
    if (!events.waitFor("inv.console/ready")) {
      ADD_FAILURE() << "the apartment did not start";
      return;
    }

    std::unique_ptr<Dsl_InvokerImpl> invoker = newDslInvoker("inv.console");
    invoker->setVariableWide("who", u"caf\u00e9");
    invoker->setIntVariable("n", -7);
    invoker->invokeMacro("report");
    invoker->send();
    EXPECT_TRUE(events.waitFor("inv.console/caf\u00e9:-7"));
    // Sent once: nothing is pending any more.
    invoker->send();
    invoker->invokeMacro("mark");
    invoker->send();
    EXPECT_TRUE(events.waitFor("inv.console/mark"));
    EXPECT_EQ(events.count("inv.console/caf\u00e9:-7"), 1);

    lvtest::exec(loader, R"(<WaitApartmentDeactivate Name="inv.console"/>)");
  });
  EXPECT_TRUE(events.waitFor("inv.console/exit"));
}

}  // namespace
}  // namespace ks::invoker_test
