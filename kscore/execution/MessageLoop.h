// The message loop of an apartment's thread: the stages every retrieved
// message passes (filters, observers, the final dispatcher) and the chains
// that order them. Used on the apartment thread only, except deactivate.
#pragma once

#include <deque>

#include "platform/msg/Msg.h"

namespace ks {

// What every stage of the loop is handed: the message as retrieved and
// whether the dispatcher should skip keyboard translation for it.
struct Win32Message {
  win::MSG msg;
  bool noTranslate = false;
};

// One stage of message processing; called on the apartment thread.
class Win32MessageFilter {
 public:
  virtual ~Win32MessageFilter() = default;
  // True: the message is consumed and goes no further.
  virtual bool filterMessage(Win32Message& message) = 0;
  virtual bool observeMessage(Win32Message& /*message*/) { return false; }
};

// The last stage: translate (unless asked not to) and dispatch. Consumes all.
class Win32MessageDispatcher : public Win32MessageFilter {
 public:
  bool filterMessage(Win32Message& message) override;
};

// An ordered list of filters that is itself a filter. Filters are not owned.
class Win32MessageFilterChain : public Win32MessageFilter {
 public:
  virtual void addFront(Win32MessageFilter* filter) = 0;
  virtual void addBack(Win32MessageFilter* filter) = 0;
  // Removes every occurrence.
  virtual void remove(Win32MessageFilter* filter) = 0;
};

// Thread messages and messages of message-only windows pass a chain untouched.
// A filter may change the chain while it is being called; the pass then ends
// after that filter, so no filter is called on a list that moved under it.
class Win32MessageFilterChainImpl final : public Win32MessageFilterChain {
 public:
  bool filterMessage(Win32Message& message) override;
  bool observeMessage(Win32Message& message) override;
  void addFront(Win32MessageFilter* filter) override;
  void addBack(Win32MessageFilter* filter) override;
  void remove(Win32MessageFilter* filter) override;

 private:
  std::deque<Win32MessageFilter*> filters_;
  bool modified_ = false;
};

// The message-loop facet of an apartment; apartment thread only, except
// deactivate.
class Win32MessageLoop {
 public:
  virtual ~Win32MessageLoop() = default;
  virtual Win32MessageFilterChain& filterChain() = 0;
  virtual void deactivate() = 0;
  virtual int run() = 0;
  virtual int pumpMessages() = 0;
  virtual Win32MessageFilterChain& observerChain() = 0;
};

}  // namespace ks
