// Apartment threads of the loader: the procedure every apartment runs (its
// loader service, apartment, control endpoint and the replay of its
// OpenApartment body), the start of further apartments on threads of their
// own, and the lifecycle events "apartment.lifecycle" ("<Name>/starting",
// "/ready", "/stopping", "/exit").
//
// An Ldr_ApartmentThread is shared by its thread and, until it has taken its
// proxy, the creator that started it; the thread releases its share when the
// procedure ends. Its operations run on the apartment's own thread, except
// signalStarted (any thread) and the creator's start and proxy hand-over.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "kscore/base/ExecutionModel.h"
#include "kscore/base/KsMutex.h"
#include "platform/msg/Msg.h"
#include "qcfloader/interpreter/ExecutionContextImpl.h"

namespace ks {

class Apartment;
class ApartmentProxy;
class CallQueue;
class OpenApartmentRec;
class QcfLoader;
class QcfLoaderCtrl;
class QcfLoaderSvc;
struct ProcessArgs;

// The system event that tells an apartment's start and end to its monitors.
inline constexpr char kApartmentLifecycleEvent[] = "apartment.lifecycle";

// What other modules see of an apartment thread.
class ApartmentThread {
 public:
  virtual ~ApartmentThread() = default;
  // A new proxy to the creator's queue, bound to the calling thread; raises
  // "invokerProxy.get() && \"Apartment is not created, but might be inherited\"".
  virtual std::unique_ptr<ApartmentProxy> invokerProxy() = 0;
  // Raises "loaderCtrl" before the loader is set up.
  virtual QcfLoaderCtrl& loaderCtrl() = 0;
  // Signals the start, fires "/ready", runs the message loop until the
  // apartment is deactivated, then fires "/stopping".
  virtual void activate() = 0;
  // Releases the creator waiting for the start.
  virtual void signalStarted() = 0;
};

// Told on the apartment's thread once the OpenApartment body has run; may
// run a loop of its own there. Owned by the apartment thread.
class ApartmentThreadHandler {
 public:
  virtual ~ApartmentThreadHandler() = default;
  virtual void onStarted(ApartmentThread& thread) = 0;
};

class Ldr_ApartmentThread final : public ApartmentThread {
 public:
  // `record` and `handler` are owned from here on; `inherited` (may be
  // null) is the scope whose properties and variables the new loader copies.
  Ldr_ApartmentThread(std::unique_ptr<OpenApartmentRec> record, std::unique_ptr<ApartmentThreadHandler> handler,
                      ExecutionContextRef inherited);
  ~Ldr_ApartmentThread() override;
  Ldr_ApartmentThread(const Ldr_ApartmentThread&) = delete;
  Ldr_ApartmentThread& operator=(const Ldr_ApartmentThread&) = delete;

  std::unique_ptr<ApartmentProxy> invokerProxy() override;
  QcfLoaderCtrl& loaderCtrl() override;
  void activate() override;
  void signalStarted() override;

  // The apartment "Primary" of runPrimaryApartment owns the process's
  // object manager; no other apartment does, whatever its name.
  void setOwnsObjectManager(bool owns) { ownsObjectManager_ = owns; }

  // Runs the procedure on the calling thread; returns its result. What
  // escaped the body goes to `failure` when it is given.
  static int runOnCallingThread(std::shared_ptr<Ldr_ApartmentThread> self, std::exception_ptr* failure = nullptr);
  // On the creator's thread: starts the thread and waits for its start
  // signal (10000 ms, or without limit with ":wait_infinite:" in Options).
  static void start(const std::shared_ptr<Ldr_ApartmentThread>& self, CallQueue* creatorQueue);
  // On the creator's thread: a proxy to the new apartment, or null when the
  // apartment did not exist (yet, or any more) when the wait ended.
  std::unique_ptr<ApartmentProxy> takeCreatorProxy();

  // The procedure; gives up `self`'s share before it fires "/exit". What
  // escaped the body goes to `failure` when it is given.
  static int threadProc(std::shared_ptr<Ldr_ApartmentThread> self, std::exception_ptr* failure = nullptr);
  // Quits the apartment when it still runs; the thread's id, 0 when it has
  // none. Any thread.
  std::uint32_t quitFromOutside();

  const std::string& name() const { return name_; }
  QcfLoaderSvc* loaderSvc() const { return loader_.get(); }

 private:
  void fireLifecycle(const char* phase) const;
  void forgetAfterFailure();

  win::HTHREAD threadHandle_;
  std::uint32_t threadId_ = 0;
  std::unique_ptr<KsMutex> mutex_;
  std::unique_ptr<OpenApartmentRec> record_;
  ProcessArgs* args_;
  std::unique_ptr<QcfLoaderSvc> loader_;
  std::unique_ptr<Apartment> apartment_;
  QcfLoaderCtrl* loaderCtrl_ = nullptr;
  win::Event started_{true, false};
  std::unique_ptr<ApartmentThreadHandler> handler_;
  std::unique_ptr<ApartmentProxy> apartmentProxy_;
  Apartment* creatorApartment_ = nullptr;
  std::unique_ptr<ApartmentProxy> invokerProxy_;
  bool startedFlag_ = false;
  ExecutionContextRef inherited_;
  bool waitInfinite_ = false;
  bool ownsObjectManager_ = false;
  std::string name_;
};

// The process entry's way in: runs the apartment "Primary" on the calling
// thread with one ParseProcessCmdLine as its body. 0, or 127 after an
// escaped failure, which goes to `failure` when it is given, for the program
// to tell its user. `args` is not owned and is kept by the process context.
int runPrimaryApartment(ProcessArgs* args, std::exception_ptr* failure);
int runPrimaryApartment(ProcessArgs* args);
// Runs an apartment on the calling thread; record and handler are owned.
int runApartmentOnCallingThread(std::unique_ptr<OpenApartmentRec> record,
                                std::unique_ptr<ApartmentThreadHandler> handler);
// The start routine of a new apartment thread.
int apartmentThreadStart(std::shared_ptr<Ldr_ApartmentThread> thread);
// Starts an apartment on a thread of its own and waits for its start
// signal. Record and handler are owned; `creatorQueue` (may be null: the
// creator apartment's root queue) is where the new apartment's invoker
// proxy points. Returns a proxy bound to the calling thread, or null when
// the apartment did not exist when the wait ended.
std::unique_ptr<ApartmentProxy> startApartmentThread(std::unique_ptr<OpenApartmentRec> record,
                                                     std::unique_ptr<ApartmentThreadHandler> handler,
                                                     CallQueue* creatorQueue, ExecutionContextRef inherited);
std::unique_ptr<ApartmentProxy> openApartment(std::unique_ptr<OpenApartmentRec> record,
                                              std::unique_ptr<ApartmentThreadHandler> handler,
                                              CallQueue* creatorQueue);
// The calling thread's apartment thread; raises
// "obj && \"Ldr_ApartmentThread is not associated with this thread\"".
Ldr_ApartmentThread& currentApartmentThread();
// The calling thread's loader; raises "ldr" on a thread that runs none.
QcfLoader& currentLoaderSvc();
// Deactivates every loader apartment still running on a thread of its own
// and waits up to `waitMs` for each thread to end: what a program does after
// its Primary apartment has returned, so that no apartment thread is left
// running while the process ends.
void stopRemainingApartments(std::uint32_t waitMs);
// Asks the whole process to stop (any thread; later calls are ignored): the
// Primary apartment and every apartment thread leave their loops, and a
// running script ends at its next check with `reason` (a
// ScriptStoppedException, logged at INFO: no failure of the script's), so
// the program ends through its usual teardown.
void requestProcessStop(const std::string& reason);
bool processStopRequested();
std::string processStopReason();
// Fires "apartment.lifecycle" with the id `id`, on the calling thread.
void fireApartmentLifecycle(const std::string& id);

}  // namespace ks
