// Apartments: single-threaded execution contexts, each bound to one thread
// for its whole life, whose message loop runs queued calls, timers and window
// messages on that thread one at a time. An apartment is created, run and destroyed on
// its own thread and owned by whoever created it; only name, createProxy,
// rootCallQueue, deactivate and createTimer may be called from other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kscore/base/ExecutionModel.h"
#include "kscore/base/KsMutex.h"
#include "kscore/execution/MessageLoop.h"

namespace ks {

class ApartmentConfigRec;
class ProtectThreadRec;
class ProxyList;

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
