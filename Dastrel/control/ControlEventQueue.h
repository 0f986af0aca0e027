// The events of one control on their way to its page and its sinks. Each
// event is an object of its own and is delivered once the one before it is
// done: first the page function named for it, then EventCallback to every
// sink, one after another. Calls into a page or a sink in another process
// do not wait (platform/com/DispatchLater.h), so the control's thread goes
// on reading its recorders and serving every other client while one page
// takes its time; a call into one page never holds another's events. A
// page that falls behind gets its events late; past the limit the oldest
// waiting are dropped, and one WARN counts them once delivery goes on. Each
// event waiting is charged to the control's client (platform/com/Ledger.h);
// past its account or the server's total the oldest waiting go, as past the
// limit, and when none waits the new one does.
//
// Owned by its control; used on the control's thread. Answers that come
// after the queue is gone find nothing to do.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/Ledger.h"

namespace ks {

class Dsl_DispatchImpl;

class ControlEventQueue {
 public:
  // Where the events go, as it is when each one's turn comes.
  class Owner {
   public:
    virtual com::ComPtr<com::IDispatch> clientSite() = 0;
    virtual std::vector<com::ComPtr<com::IDispatch>> eventSinks() = 0;

   protected:
    ~Owner() = default;
  };

  // What raises events (a control, a query queue) with the page function
  // they go to. Made once by what it names, which holds it while it is
  // open; waiting events only watch it, so a name is kept once however many
  // wait, and once the page has let its source go, what it raised and is
  // still waiting is dropped unseen.
  struct Source {
    // As a log line names it, the page's name escaped: "control C".
    std::string name;
    std::u16string function;
  };

  // `who` names the control in log lines (its client); `limit` is the
  // number of events that may wait (at least 1); `account`, the client's,
  // is charged for them (the process's when none is given).
  ControlEventQueue(Owner& owner, std::string who, std::size_t limit, std::shared_ptr<com::Account> account = {});
  ~ControlEventQueue();
  ControlEventQueue(const ControlEventQueue&) = delete;
  ControlEventQueue& operator=(const ControlEventQueue&) = delete;

  // Delivers `object` to the page function of `source` and the sinks after
  // the events before it. `after`, when given, runs once the event is done
  // with: delivered, dropped or passed over (a query paces its next batch
  // on it).
  void post(com::ComPtr<Dsl_DispatchImpl> object, std::weak_ptr<const Source> source,
            std::function<void()> after = {});

  // Events waiting, the one being delivered not counted.
  std::size_t waiting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ks
