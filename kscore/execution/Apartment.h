// Apartments: single-threaded execution contexts, each bound to one thread
// for its whole life, with the message loop that runs queued calls, timers
// and window messages on that thread one at a time, and the filter chains a
// loop offers every message to. An apartment is created, run and destroyed on
// its own thread and owned by whoever created it; only name, createProxy,
// rootCallQueue, deactivate and createTimer may be called from other threads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "kscore/execution/ExecutionModel.h"
#include "kscore/base/KsMutex.h"
#include "platform/msg/Msg.h"

namespace ks {

class ApartmentConfigRec;
class ProtectThreadRec;
class ProxyList;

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

// The apartment. Owned by its creator; see the file comment for threads.
class ApartmentImpl final : public Apartment, public Win32MessageLoop {
 public:
  class ProxyImpl;
  class WaitApartmentOpImpl;

  explicit ApartmentImpl(std::unique_ptr<ApartmentConfigRec> config);
  ~ApartmentImpl() override;
  ApartmentImpl(const ApartmentImpl&) = delete;
  ApartmentImpl& operator=(const ApartmentImpl&) = delete;

  void attachToCurrentThread() override;
  Win32MessageLoop& messageLoop() override;
  std::unique_ptr<WaitApartmentOp> createWaitOp() override;
  const std::string& name() const override;
  std::unique_ptr<ApartmentProxy> createProxy(CallQueue* queue) override;
  void closeRootQueue() override;
  std::unique_ptr<CallQueueImpl> createCallQueue() override;
  CallQueue* rootCallQueue() override;
  int runUntilIdle() override;
  void deactivate() override;
  int run() override;
  int pumpMessages() override;
  std::unique_ptr<CallQueueImpl2> createExternalQueue() override;
  std::unique_ptr<KsTimer> createTimer() override;

  Win32MessageFilterChain& filterChain() override { return filterChain_; }
  Win32MessageFilterChain& observerChain() override { return observerChain_; }

  std::uint32_t threadId() const { return threadId_; }

 private:
  void checkThread() const;
  void processMessage(Win32Message& message);

  Win32MessageFilterChainImpl filterChain_;
  Win32MessageFilterChainImpl observerChain_;
  Win32MessageDispatcher dispatcher_;
  Apartment* previous_ = nullptr;
  // Shared with the proxies and queues of this apartment: a proxy that
  // outlives the apartment still needs it to learn that the apartment is gone.
  std::shared_ptr<KsMutex> mutex_;
  std::unique_ptr<ApartmentConfigRec> config_;
  std::uint32_t threadId_ = 0;
  std::unique_ptr<CallQueueImpl> rootQueue_;
  std::unique_ptr<ProxyList> proxyList_;
};

// Creates an apartment bound to the calling thread, which becomes the
// thread's current apartment until the new one is destroyed.
std::unique_ptr<Apartment> createApartment(std::unique_ptr<ApartmentConfigRec> config);
// The calling thread's current apartment; raises when it has none.
Apartment& currentApartment();
std::unique_ptr<KsTimer> createTimerInCurrentApartment();
std::unique_ptr<CallQueueImpl2> createExternalQueueInCurrentApartment();

// The calling thread's protection record ("ProtectThread:" attribute); lent.
ProtectThreadRec* threadProtection();
// Stores the record (null removes it) and hands back the one it replaces.
std::unique_ptr<ProtectThreadRec> setThreadProtection(std::unique_ptr<ProtectThreadRec> record);

}  // namespace ks
