// Interfaces of the execution model: apartments (single-threaded contexts),
// their call queues, proxies bound to a calling thread, pending dispatchers
// and apartment timers. Ownership: a call handed to a queue or proxy belongs
// to it from then on; proxies, queues and timers belong to their creators.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ks {

class Apartment;
class CallQueue;
class CallQueueImpl;
class CallQueueImpl2;
class ApartmentProxy;
class ProxyList;
class KsTimer;
class Win32MessageLoop;
class WaitApartmentOp;
class QcfProtocolBase;
class XtagHandler;

// One queued call, run on the apartment thread and then deleted by the queue.
class ApartmentCall {
 public:
  virtual ~ApartmentCall() = default;
  virtual void execute(Apartment& ap, CallQueue& queue) = 0;
};

// A pending dispatcher, called in a dispatch cycle on the apartment thread;
// true asks to be called again in a later cycle.
class ExternalQueue {
 public:
  virtual ~ExternalQueue() = default;
  virtual bool dispatchPending(Apartment& ap, CallQueue& queue) = 0;
};

// Announces protocol calls a synchronized forwarder has just stored; called on
// the sending thread while the forwarder holds its lock. Neither argument is
// handed over.
class DispatchPendingProtocol {
 public:
  virtual ~DispatchPendingProtocol() = default;
  virtual void dispatchPending(QcfProtocolBase* forwarder, XtagHandler* record) = 0;
};

class CallQueue {
 public:
  enum Flags : std::uint32_t { kRoot = 1, kProxyable = 2 };
  virtual ~CallQueue() = default;
  virtual void init() = 0;
  // The queue with a window behind this one; raises for a queue without one.
  // Callers use the operations below instead.
  virtual CallQueueImpl* getImpl() = 0;
  virtual void postCall(std::unique_ptr<ApartmentCall> call) = 0;
  virtual void schedulePending(ExternalQueue* dispatcher) = 0;
  virtual std::uint32_t getFlags() const = 0;

  // What a proxy needs of the queue it binds to (only kProxyable queues take
  // proxies): the apartment whose thread runs the calls, the list of the
  // queue's proxies, and the window handle synchronous calls are sent to.
  virtual Apartment* apartment() const { return nullptr; }
  virtual ProxyList* proxyList() { return nullptr; }
  virtual std::uint32_t window() const { return 0; }
};

class KsTimerCallback {
 public:
  virtual ~KsTimerCallback() = default;
  virtual void onTimer(KsTimer& timer) = 0;
};

// A periodic timer on an apartment's root queue window; start, stop and the
// destructor run on the apartment thread.
class KsTimer {
 public:
  virtual ~KsTimer() = default;
  // Nonzero on success.
  virtual int start(KsTimerCallback* callback, std::uint32_t periodMs) = 0;
  virtual void stop() = 0;
};

class WaitApartmentOp {
 public:
  virtual ~WaitApartmentOp() = default;
  virtual void init() = 0;
  virtual void add(void* item) = 0;
  virtual bool isEmpty() const = 0;
};

// Operations marked "any thread" may be called from anywhere; the others
// check that they run on the apartment's thread.
class Apartment {
 public:
  virtual ~Apartment() = default;
  virtual void attachToCurrentThread() = 0;
  virtual Win32MessageLoop& messageLoop() = 0;
  virtual std::unique_ptr<WaitApartmentOp> createWaitOp() = 0;
  virtual const std::string& name() const = 0;                                       // any thread
  virtual std::unique_ptr<ApartmentProxy> createProxy(CallQueue* queue) = 0;         // any thread
  virtual void closeRootQueue() = 0;
  virtual std::unique_ptr<CallQueueImpl> createCallQueue() = 0;
  virtual CallQueue* rootCallQueue() = 0;                                            // any thread
  virtual int runUntilIdle() = 0;
  virtual void deactivate() = 0;                                                     // any thread
  virtual int run() = 0;
  virtual int pumpMessages() = 0;
  virtual std::unique_ptr<CallQueueImpl2> createExternalQueue() = 0;
  virtual std::unique_ptr<KsTimer> createTimer() = 0;                                // any thread
};

// A handle on one queue of one apartment, bound to the thread that attached it.
class ApartmentProxy {
 public:
  virtual ~ApartmentProxy() = default;
  virtual void attach() = 0;
  virtual void postCall(std::unique_ptr<ApartmentCall> call) = 0;
  // true: the apartment is gone; false: the queue is gone.
  virtual void detach(bool apartmentGone) = 0;
  virtual std::unique_ptr<ApartmentProxy> createProxy(CallQueue* queue) = 0;
  virtual std::unique_ptr<ApartmentProxy> clone() = 0;
  virtual void quitAndWait(std::uint32_t ms) = 0;
  virtual void sendCall(std::unique_ptr<ApartmentCall> call) = 0;
  virtual void schedulePending(ExternalQueue* dispatcher) = 0;
  virtual void quit() = 0;
};

}  // namespace ks
