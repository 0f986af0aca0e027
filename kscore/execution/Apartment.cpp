/*
 * Binds a message loop to one thread and manages the queues, proxies and timers that bring work to
 * it. Attaching builds the mutex, the proxy list and the root queue, then puts the apartment in
 * the thread's context slot, where currentApartment finds it. The loops pass each message through
 * observers, filters and the dispatcher in turn. Teardown detaches the proxies under the shared
 * mutex before the root queue goes, so that a call from another thread finds a cleared pointer
 * instead of a dead object.
 */
#include "kscore/execution/Apartment.h"

#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/execution/ApartmentProxyImpl.h"
#include "kscore/execution/CallQueue.h"
#include "kscore/execution/KsTimerImpl2.h"
#include "platform/base/WinBase.h"

namespace ks {
namespace {

constexpr const char* kNotAuthentic =
    "threadId == GetCurrentThreadId() && \"Apartment is being executed on a non-authentic thread\"";
constexpr const char* kNoApartment = "ap && \"No apartment attached\"";
constexpr const char* kProtectThread = "ProtectThread:";

}  // namespace

// Collects item pointers (not owned); nothing in the system waits on it.
class ApartmentImpl::WaitApartmentOpImpl final : public WaitApartmentOp {
 public:
  explicit WaitApartmentOpImpl(Apartment* apartment) : apartment_(apartment) {}
  void init() override {}
  void add(void* item) override { items_.push_back(item); }
  bool isEmpty() const override { return items_.empty(); }

 private:
  std::vector<void*> items_;
  [[maybe_unused]] Apartment* apartment_;
};

ApartmentImpl::ApartmentImpl(std::unique_ptr<ApartmentConfigRec> config) : config_(std::move(config)) {}

ApartmentImpl::~ApartmentImpl() {
  // Raising here would end the process; the teardown below is still the
  // safest thing left to do.
  if (threadId_ != win::GetCurrentThreadId()) LOG4CPLUS_ERROR(coreLogger(), kNotAuthentic);
  if (mutex_) {
    KsMutexGuard guard(*mutex_);
    if (proxyList_) proxyList_->detachAll();
  }
  rootQueue_.reset();
  // Zero means never attached. The slot is looked up by the stored id, so the bound thread's
  // context is restored even when the destructor runs on another thread.
  if (threadId_ != 0) {
    ProcessContext::instance().threadContext(threadId_).setSlot(ThreadContext::kSlotApartment, previous_);
  }
  // The list holds a raw pointer to the mutex, so it goes before this share of the mutex is
  // dropped.
  proxyList_.reset();
  config_.reset();
  mutex_.reset();
}

void ApartmentImpl::attachToCurrentThread() {
  if (mutex_ && proxyList_) {
    // Proxies of an earlier attachment would not be found again on destruction.
    KsMutexGuard guard(*mutex_);
    proxyList_->detachAll();
  }
  mutex_ = std::shared_ptr<KsMutex>(newMutex());
  proxyList_ = std::make_unique<ProxyList>(mutex_.get(), ProxyList::Kind::kApartment);
  auto root = std::make_unique<CallQueueImpl>(this, mutex_, CallQueue::kRoot);
  root->init();
  rootQueue_ = std::move(root);
  threadId_ = win::GetCurrentThreadId();
  ThreadContext& ctx = currentThreadContext();
  // Apartments on one thread nest: with A current, attaching B stores A here, and destroying B
  // makes A current again. They must therefore be destroyed in reverse order.
  previous_ = ctx.apartment();
  ctx.setSlot(ThreadContext::kSlotApartment, static_cast<Apartment*>(this));
}

void ApartmentImpl::checkThread() const {
  // The id is 0 until attachment, so an unattached apartment fails here too.
  if (threadId_ != win::GetCurrentThreadId()) KS_FAIL(kNotAuthentic);
}

Win32MessageLoop& ApartmentImpl::messageLoop() {
  checkThread();
  return *this;
}

std::unique_ptr<WaitApartmentOp> ApartmentImpl::createWaitOp() {
  checkThread();
  return std::make_unique<WaitApartmentOpImpl>(this);
}

const std::string& ApartmentImpl::name() const {
  // Static because the function returns a reference, which must stay valid after the call.
  static const std::string kNone;
  return config_ ? config_->Name : kNone;
}

std::unique_ptr<ApartmentProxy> ApartmentImpl::createProxy(CallQueue* queue) {
  auto proxy = std::make_unique<ProxyImpl>(this, mutex_, queue);
  // Registers the proxy with both the apartment and the queue, and ties it to the calling thread.
  // It raises when the queue is null, not proxyable or of another apartment.
  proxy->attach();
  return proxy;
}

// From here on rootCallQueue returns null, and existing proxies refuse calls as if the apartment
// were deleted.
void ApartmentImpl::closeRootQueue() {
  checkThread();
  {
    KsMutexGuard guard(mutex_.get());
    if (proxyList_) proxyList_->detachAll();
  }
  rootQueue_.reset();
}

std::unique_ptr<CallQueueImpl> ApartmentImpl::createCallQueue() {
  checkThread();
  auto queue = std::make_unique<CallQueueImpl>(this, mutex_, 0);
  queue->init();
  return queue;
}

CallQueue* ApartmentImpl::rootCallQueue() { return rootQueue_.get(); }

int ApartmentImpl::runUntilIdle() {
  checkThread();
  // Win32 delivers this quit only once no posted messages are left, so run first works off what is
  // queued and then returns.
  win::PostQuitMessage(0);
  return run();
}

void ApartmentImpl::deactivate() {
  LOG4CPLUS_INFO(coreLogger(), threadId_ << " deactivate()");
  // Posted, not called directly, because the caller may be on another thread; the loop ends when
  // it retrieves the message.
  win::PostThreadMessage(threadId_, win::WM_QUIT, 0, 0);
}

void ApartmentImpl::processMessage(Win32Message& message) {
  // The loops reuse one message object, so a flag set for the previous message must be cleared.
  message.noTranslate = false;
  if (observerChain_.observeMessage(message)) return;
  if (filterChain_.filterMessage(message)) return;
  dispatcher_.filterMessage(message);
}

int ApartmentImpl::run() {
  checkThread();
  const ProtectThreadRec* protection = threadProtection();
  // Read once on entry: a record stored while the loop runs takes effect at the next run. At level
  // 0 an exception leaves run.
  const std::int32_t level = protection ? protection->Level : 0;
  Win32Message message;
  if (level == 0) {
    while (win::GetMessage(&message.msg, 0, 0, 0)) processMessage(message);
    return 0;
  }
  LOG4CPLUS_INFO(coreLogger(), "activate(): [tpr] protection level: " << level);
  for (;;) {
    // Inside the loop, so an assertion failure costs only the current message. Other exception
    // types still end the loop.
    try {
      // Sent calls run inside GetMessage, so it is protected like the stages.
      if (!win::GetMessage(&message.msg, 0, 0, 0)) return 0;
      processMessage(message);
    } catch (const AssertionException& e) {
      LOG4CPLUS_INFO(coreLogger(),
                     "activate(): Protected against exception: " << assertionText(e) << ", level: " << level);
    }
  }
}

int ApartmentImpl::pumpMessages() {
  checkThread();
  Win32Message message;
  while (win::PeekMessage(&message.msg, 0, 0, 0, win::PM_REMOVE)) {
    // The quit has been removed from the queue by now, so an enclosing run will not see it; the
    // caller must act on the -1.
    if (message.msg.message == win::WM_QUIT) return -1;
    processMessage(message);
  }
  return 0;
}

std::unique_ptr<CallQueueImpl2> ApartmentImpl::createExternalQueue() {
  checkThread();
  auto queue = std::make_unique<CallQueueImpl2>(rootQueue_.get());
  queue->init();
  return queue;
}

std::unique_ptr<KsTimer> ApartmentImpl::createTimer() {
  // Without a root queue the timer gets window 0.
  return std::make_unique<KsTimerImpl2>(rootQueue_ ? rootQueue_->window() : 0);
}

std::unique_ptr<Apartment> createApartment(std::unique_ptr<ApartmentConfigRec> config) {
  auto apartment = std::make_unique<ApartmentImpl>(std::move(config));
  apartment->attachToCurrentThread();
  return apartment;
}

Apartment& currentApartment() {
  Apartment* ap = currentThreadContext().apartment();
  if (!ap) KS_FAIL_LOG(coreLogger(), kNoApartment, "here");
  return *ap;
}

std::unique_ptr<KsTimer> createTimerInCurrentApartment() { return currentApartment().createTimer(); }

std::unique_ptr<CallQueueImpl2> createExternalQueueInCurrentApartment() {
  return currentApartment().createExternalQueue();
}

ProtectThreadRec* threadProtection() {
  return currentThreadContext().attributes().findObject<ProtectThreadRec>(kProtectThread);
}

std::unique_ptr<ProtectThreadRec> setThreadProtection(std::unique_ptr<ProtectThreadRec> record) {
  VariantAttributeMap& attributes = currentThreadContext().attributes();
  std::unique_ptr<VABase> previous = record ? attributes.put(kProtectThread, std::move(record))
                                            : attributes.set(kProtectThread, nullptr);
  return VariantAttributeT<ProtectThreadRec>::unwrap(std::move(previous));
}

}  // namespace ks
