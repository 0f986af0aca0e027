/*
 * Runs each loader apartment through one procedure, threadProc, either on the calling thread or on
 * a thread made by start. That procedure builds the loader and the apartment, replays the recorded
 * body, lets the handler run, and then takes everything down in a fixed order, whether or not the
 * body failed. A creator and the new thread meet through the start signal and through
 * apartmentProxy_, which exists just while the apartment can be reached and is guarded by the
 * thread's mutex. The stop functions work from weak registries: they take shares under the
 * registry lock, release it, and then ask each apartment to quit through a cloned proxy.
 */
#include "qcfloader/apartments/Ldr_ApartmentThread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>
#include <sstream>

#include "kscore/logging/KsLog.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/execution/Apartment.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/services/ObjectManager.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/interpreter/ScriptStoppedException.h"

namespace ks {
namespace {

constexpr std::uint32_t kStartWaitMs = 10000;

// Apartment threads started by startApartmentThread that have not ended yet.
std::mutex g_runningMutex;
// Weak, so that being listed does not keep a thread object alive after its thread and its creator
// have dropped their shares.
std::vector<std::weak_ptr<Ldr_ApartmentThread>> g_running;
// The apartment of runPrimaryApartment while it runs (under g_runningMutex).
std::weak_ptr<Ldr_ApartmentThread> g_primary;

// Atomic, so that a busy script can poll it without taking g_stopMutex.
std::atomic<bool> g_stopRequested{false};
std::mutex g_stopMutex;
std::string g_stopReason;

void addRunning(const std::shared_ptr<Ldr_ApartmentThread>& t) {
  std::lock_guard<std::mutex> lock(g_runningMutex);
  g_running.push_back(t);
}

// The pointer is compared and not dereferenced, because threadProc has already given up the
// thread's share by now. Entries whose object is gone are dropped in the same pass.
void removeRunning(const Ldr_ApartmentThread* t) {
  std::lock_guard<std::mutex> lock(g_runningMutex);
  std::erase_if(g_running, [t](const std::weak_ptr<Ldr_ApartmentThread>& w) {
    std::shared_ptr<Ldr_ApartmentThread> p = w.lock();
    return !p || p.get() == t;
  });
}

std::string assertionLogText(const AssertionException& e) {
  std::ostringstream os;
  writeAssertionException(os, e);
  return os.str();
}

}  // namespace

void fireApartmentLifecycle(const std::string& id) {
  ProcessContext::instance().fireSystemEvent(kApartmentLifecycleEvent, false, newSystemEvent(id));
}

// name_ is read from record_, not from the parameter, which has been moved from by then; this
// relies on record_ being declared before name_. The null test there is needed because the check
// in the body runs after the initializers.
Ldr_ApartmentThread::Ldr_ApartmentThread(std::unique_ptr<OpenApartmentRec> record,
                                         std::unique_ptr<ApartmentThreadHandler> handler,
                                         ExecutionContextRef inherited)
    : mutex_(newMutex()),
      record_(std::move(record)),
      args_(ProcessContext::instance().args()),
      handler_(std::move(handler)),
      inherited_(std::move(inherited)),
      name_(record_ ? record_->Name : std::string()) {
  KS_CHECK(record_, "record");
}

// Once threadProc has run, loader_ and apartment_ are already empty here: a normal teardown resets
// them and a failed one releases them.
Ldr_ApartmentThread::~Ldr_ApartmentThread() {
  threadHandle_.reset();
  inherited_ = {};
  apartmentProxy_.reset();
  invokerProxy_.reset();
  handler_.reset();
  apartment_.reset();
  loader_.reset();
  record_.reset();
  mutex_.reset();
}

void Ldr_ApartmentThread::fireLifecycle(const char* phase) const { fireApartmentLifecycle(name_ + phase); }

std::unique_ptr<ApartmentProxy> Ldr_ApartmentThread::invokerProxy() {
  KS_CHECK(invokerProxy_, "invokerProxy.get() && \"Apartment is not created, but might be inherited\"");
  return invokerProxy_->clone();
}

QcfLoaderCtrl& Ldr_ApartmentThread::loaderCtrl() {
  KS_CHECK(loaderCtrl_, "loaderCtrl");
  return *loaderCtrl_;
}

void Ldr_ApartmentThread::signalStarted() {
  {
    KsMutexGuard guard(mutex_.get());
    startedFlag_ = true;
  }
  started_.set();
}

// The creator is released before the loop is entered, since run() does not return until the loop
// ends. apartment_ must exist, so this is for calls made while threadProc runs the body or the
// handler.
void Ldr_ApartmentThread::activate() {
  signalStarted();
  fireLifecycle("/ready");
  apartment_->run();
  fireLifecycle("/stopping");
}

int Ldr_ApartmentThread::runOnCallingThread(std::shared_ptr<Ldr_ApartmentThread> self,
                                            std::exception_ptr* failure) {
  const win::DWORD id = win::GetCurrentThreadId();
  {
    // Other threads read the id through quitFromOutside, hence the lock. The guard has to end
    // before self is moved away below, as it uses the object's own mutex.
    KsMutexGuard guard(self->mutex_.get());
    self->threadId_ = id;
    self->threadHandle_ = win::OpenThread(id);
  }
  return threadProc(std::move(self), failure);
}

int apartmentThreadStart(std::shared_ptr<Ldr_ApartmentThread> thread) {
  // Kept as a plain key for removeRunning, because the share itself is moved into threadProc.
  const Ldr_ApartmentThread* t = thread.get();
  addRunning(thread);
  const int result = Ldr_ApartmentThread::threadProc(std::move(thread));
  removeRunning(t);
  return result;
}

std::uint32_t Ldr_ApartmentThread::quitFromOutside() {
  // The proxy is cloned under the mutex but quit() is called after the mutex is released. Before
  // the apartment's proxy is made, and once teardown has begun, there is no proxy and no quit is
  // sent; the id is still returned so that a caller can wait for the thread.
  std::unique_ptr<ApartmentProxy> proxy = takeCreatorProxy();
  if (proxy) proxy->quit();
  KsMutexGuard guard(mutex_.get());
  return threadId_;
}

void stopRemainingApartments(std::uint32_t waitMs) {
  std::vector<std::shared_ptr<Ldr_ApartmentThread>> running;
  {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    for (const auto& w : g_running)
      if (auto t = w.lock()) running.push_back(std::move(t));
  }
  // All quits are sent before the first wait, so the threads wind down side by side. The limit
  // applies to each thread in turn: with waitMs 500 and three threads that do not end, the
  // function takes about 1500 ms.
  std::vector<win::HTHREAD> threads;
  for (auto& t : running) {
    const std::uint32_t id = t->quitFromOutside();
    // The calling thread is left out because waiting for itself would use up the whole waitMs.
    if (id != 0 && id != win::GetCurrentThreadId()) threads.push_back(win::OpenThread(id));
  }
  // The shares are dropped before waiting, so this function does not keep the thread objects alive
  // while their threads end.
  running.clear();
  for (const win::HTHREAD& h : threads)
    if (h) win::WaitForSingleObject(h, waitMs);
}

void requestProcessStop(const std::string& reason) {
  {
    // Test and set happen under one lock, so of two simultaneous callers just one stores its
    // reason. The reason is written before the flag, so a thread that sees the flag and asks for
    // the reason gets the final text.
    std::lock_guard<std::mutex> lock(g_stopMutex);
    if (g_stopRequested.load()) return;
    g_stopReason = reason;
    g_stopRequested.store(true);
  }
  std::vector<std::shared_ptr<Ldr_ApartmentThread>> running;
  {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    // The Primary apartment runs on its caller's thread and is not entered in g_running, so it is
    // added from g_primary.
    if (auto p = g_primary.lock()) running.push_back(std::move(p));
    for (const auto& w : g_running)
      if (auto t = w.lock()) running.push_back(std::move(t));
  }
  // A loop ends at once; a script that is busy sees the request at its next
  // check (processStopRequested).
  for (auto& t : running) t->quitFromOutside();
}

bool processStopRequested() { return g_stopRequested.load(); }

std::string processStopReason() {
  std::lock_guard<std::mutex> lock(g_stopMutex);
  return g_stopReason;
}

int Ldr_ApartmentThread::threadProc(std::shared_ptr<Ldr_ApartmentThread> self, std::exception_ptr* failure) {
  Ldr_ApartmentThread& t = *self;
  // Copied because the object may be destroyed by self.reset() below, while "/exit" still needs
  // the name.
  const std::string name = t.name_;
  currentThreadContext().setSlot(ThreadContext::kSlotApartmentThread, static_cast<ApartmentThread*>(&t));
  t.fireLifecycle("/starting");
  int result = 0;
  // Two levels of handling: the inner one catches what the body throws, fills failure and goes on
  // to the teardown; the outer one catches failures in creating the loader or apartment and in the
  // teardown, and leaves failure untouched. Both give 127.
  try {
    t.loader_ = std::make_unique<QcfLoaderSvc>(nullptr);
    currentThreadContext().setSlot(ThreadContext::kSlotLoaderService, static_cast<QcfLoader*>(t.loader_.get()));
    std::unique_ptr<ApartmentConfigRec> config = newApartmentConfigRec();
    config->Name = name;
    t.apartment_ = createApartment(std::move(config));
    LOG4CPLUS_INFO(loaderLogger(), name << " createApartment()");
    try {
      if (t.ownsObjectManager_) ObjectManagerImpl::instance();
      t.loader_->initialize(t.args_, *t.record_, std::move(t.inherited_));
      t.inherited_ = {};
      t.loaderCtrl_ = t.loader_->primaryCtrl();
      {
        // The proxy is published before any start signal is given, so a creator woken by the
        // signal finds it in takeCreatorProxy.
        KsMutexGuard guard(t.mutex_.get());
        t.apartmentProxy_ = t.apartment_->createProxy(t.apartment_->rootCallQueue());
      }
      // With NoWait the creator is released before the body is replayed; otherwise it waits for
      // activate or for the handler to signal.
      if (t.record_->NoWait) t.signalStarted();
      if (QcfLoaderProtocolStgImpl* body = t.record_->Body.get())
        body->deliverAllTo(static_cast<QcfLoaderProtocol&>(t.loaderCtrl()));
      if (t.handler_) t.handler_->onStarted(t);
    } catch (const ScriptStoppedException& e) {
      // The script did not fail: the process was asked to stop.
      LOG4CPLUS_INFO(loaderLogger(), name << ": the script ended early, " << e.reason());
      // Logged as information, yet the result is 127 and the exception is passed on, so the caller
      // can tell a requested stop by its type.
      result = 127;
      if (failure) *failure = std::current_exception();
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(loaderLogger(), "Caught exception:" << assertionLogText(e));
      result = 127;
      if (failure) *failure = std::current_exception();
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(loaderLogger(), "Caught std::exception:" << e.what());
      result = 127;
      if (failure) *failure = std::current_exception();
    } catch (...) {
      LOG4CPLUS_ERROR(loaderLogger(), "Caught unknown exception");
      result = 127;
      if (failure) *failure = std::current_exception();
    }
    {
      // From here on takeCreatorProxy returns null, so no new outside proxy to the apartment is
      // handed out during its teardown.
      KsMutexGuard guard(t.mutex_.get());
      t.apartmentProxy_.reset();
    }
    t.invokerProxy_.reset();
    currentThreadContext().setSlot(ThreadContext::kSlotLoaderService, nullptr);
    t.handler_.reset();
    if (t.ownsObjectManager_) ObjectManagerImpl::destroyInstance();
    // Points into the loader, so it is cleared before the loader is deleted; a later loaderCtrl()
    // then raises instead of using a dead object.
    t.loaderCtrl_ = nullptr;
    t.loader_.reset();
    t.apartment_->runUntilIdle();
    // The thread's attributes (timer manager, markers, protection) go while
    // the apartment still exists; the context itself goes with the thread.
    dropCurrentThreadContext();
    t.apartment_.reset();
    // The context is kept if it still has an apartment after this one has gone.
    if (!currentThreadContext().apartment()) ProcessContext::instance().removeCurrentThreadContext();
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(loaderLogger(), "Caught exception during finalization:" << assertionLogText(e));
    t.forgetAfterFailure();
    result = 127;
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(loaderLogger(), "Caught std::exception during finalization:" << e.what());
    t.forgetAfterFailure();
    result = 127;
  } catch (...) {
    LOG4CPLUS_ERROR(loaderLogger(), "Caught unknown exception during finalization");
    t.forgetAfterFailure();
    result = 127;
  }
  // Frees a creator that waits without limit when the body ended or failed before signalling. The
  // proxy is gone by then, so that creator gets null.
  if (t.waitInfinite_) t.signalStarted();
  LOG4CPLUS_INFO(loaderLogger(), name << " threadProc(): " << result);
  self.reset();
  fireApartmentLifecycle(name + "/exit");
  return result;
}

// After a failed teardown nothing is known to be safe to delete: the loader
// and the apartment are left as they are, and the thread forgets itself.
void Ldr_ApartmentThread::forgetAfterFailure() {
  {
    KsMutexGuard guard(mutex_.get());
    // The proxy may still be handed to a creator; it goes with the leak.
    (void)apartmentProxy_.release();
  }
  loaderCtrl_ = nullptr;
  (void)loader_.release();
  (void)apartment_.release();
  // With both slots cleared, currentApartmentThread and currentLoaderSvc raise on this thread
  // instead of returning abandoned objects.
  currentThreadContext().setSlot(ThreadContext::kSlotApartmentThread, nullptr);
  currentThreadContext().setSlot(ThreadContext::kSlotLoaderService, nullptr);
}

void Ldr_ApartmentThread::start(const std::shared_ptr<Ldr_ApartmentThread>& self, CallQueue* creatorQueue) {
  Ldr_ApartmentThread& t = *self;
  // Set before the thread starts, because threadProc reads it without a lock. Both colons must be
  // present: ":a:wait_infinite:" matches, "wait_infinite" does not.
  t.waitInfinite_ = t.record_->Options.find(":wait_infinite:") != std::string::npos;
  // A creator without an apartment (a plain thread) gets no invoker proxy.
  if (Apartment* creator = currentThreadContext().apartment()) {
    t.creatorApartment_ = creator;
    CallQueue* queue = creatorQueue ? creatorQueue : creator->rootCallQueue();
    if (queue) t.invokerProxy_ = creator->createProxy(queue);
  }
  win::HTHREAD handle;
  // The new thread gets a share of its own, so the object outlives a creator whose wait runs out
  // first.
  std::shared_ptr<Ldr_ApartmentThread> share = self;
  const win::DWORD id =
      win::StartThread([share = std::move(share)]() mutable { apartmentThreadStart(std::move(share)); }, &handle);
  if (id == 0) KS_FAIL_LOG(loaderLogger(), "threadHandle != 0", "CreateThread() failed");
  {
    // The new thread is already running here, so quitFromOutside can still see id 0 until this
    // block is done.
    KsMutexGuard guard(t.mutex_.get());
    t.threadHandle_ = std::move(handle);
    t.threadId_ = id;
  }
  // The outcome of the wait is not examined; takeCreatorProxy decides. If a body is still being
  // replayed after 10000 ms, the creator still gets a proxy, since it was made before the replay.
  t.started_.wait(t.waitInfinite_ ? win::INFINITE : kStartWaitMs);
}

std::unique_ptr<ApartmentProxy> Ldr_ApartmentThread::takeCreatorProxy() {
  KsMutexGuard guard(mutex_.get());
  return apartmentProxy_ ? apartmentProxy_->clone() : nullptr;
}

std::unique_ptr<ApartmentProxy> startApartmentThread(std::unique_ptr<OpenApartmentRec> record,
                                                     std::unique_ptr<ApartmentThreadHandler> handler,
                                                     CallQueue* creatorQueue, ExecutionContextRef inherited) {
  auto thread = std::make_shared<Ldr_ApartmentThread>(std::move(record), std::move(handler), std::move(inherited));
  Ldr_ApartmentThread::start(thread, creatorQueue);
  return thread->takeCreatorProxy();
}

std::unique_ptr<ApartmentProxy> openApartment(std::unique_ptr<OpenApartmentRec> record,
                                              std::unique_ptr<ApartmentThreadHandler> handler,
                                              CallQueue* creatorQueue) {
  return startApartmentThread(std::move(record), std::move(handler), creatorQueue, {});
}

// An apartment run this way is in neither registry, so the stop functions do not reach it.
int runApartmentOnCallingThread(std::unique_ptr<OpenApartmentRec> record,
                                std::unique_ptr<ApartmentThreadHandler> handler) {
  auto thread = std::make_shared<Ldr_ApartmentThread>(std::move(record), std::move(handler), ExecutionContextRef());
  return Ldr_ApartmentThread::runOnCallingThread(std::move(thread));
}

int runPrimaryApartment(ProcessArgs* args, std::exception_ptr* failure) {
  // Must precede the construction of the thread object, whose constructor reads the arguments from
  // the process context.
  ProcessContext::instance().setArgs(args);
  std::unique_ptr<OpenApartmentRec> record = newOpenApartmentRec();
  record->Name = "Primary";
  if (!record->Body.get()) record->Body.setStorage(newQcfLoaderProtocolStgImpl());
  record->Body->ParseProcessCmdLine(newParseProcessCmdLineRec());
  auto thread = std::make_shared<Ldr_ApartmentThread>(std::move(record), nullptr, ExecutionContextRef());
  thread->setOwnsObjectManager(true);
  {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    // Set before the run so that a stop request can find the apartment. It needs no clearing, as
    // it expires with the last share.
    g_primary = thread;
  }
  return Ldr_ApartmentThread::runOnCallingThread(std::move(thread), failure);
}

int runPrimaryApartment(ProcessArgs* args) { return runPrimaryApartment(args, nullptr); }

Ldr_ApartmentThread& currentApartmentThread() {
  // The slot holds an untyped pointer, so it is cast back to the exact type threadProc stored,
  // ApartmentThread, before the downcast.
  auto* t = static_cast<ApartmentThread*>(currentThreadContext().slot(ThreadContext::kSlotApartmentThread));
  KS_CHECK(t, "obj && \"Ldr_ApartmentThread is not associated with this thread\"");
  return *static_cast<Ldr_ApartmentThread*>(t);
}

QcfLoader& currentLoaderSvc() {
  auto* ldr = static_cast<QcfLoader*>(currentThreadContext().slot(ThreadContext::kSlotLoaderService));
  KS_CHECK(ldr, "ldr");
  return *ldr;
}

}  // namespace ks
