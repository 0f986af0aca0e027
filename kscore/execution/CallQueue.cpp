#include "kscore/execution/CallQueue.h"

#include <algorithm>

#include "kscore/base/AssertionException.h"
#include "kscore/base/KsLog.h"
#include "platform/base/WinBase.h"

namespace ks {
namespace {

constexpr const char* kProxyThread =
    "threadId == GetCurrentThreadId() && \"Apartment proxy thread violation detected\"";
constexpr const char* kDeletedApartment = "ap && \"Reference to a deleted apartment is not allowed\"";
constexpr const char* kDeletedQueue = "callQu && \"Reference to a deleted call queue is not allowed\"";
constexpr const char* kNoQueue = "callQu && \"createProxy() needs a call queue\"";
constexpr const char* kNotProxyable =
    "((callQu->getFlags() & 2)==2) && \"createProxy() can only be used only root CallQueue\"";
constexpr const char* kOtherApartment =
    "callQu->getImpl()->apartment == ap && \"Invalid proxy creation with different apartments\"";

// Calls that arrived while a failed batch ran go behind what that batch left.
void prependCalls(std::unique_ptr<ApartmentCallList>& queued, std::unique_ptr<ApartmentCallList> remainder) {
  if (!remainder || remainder->empty()) return;
  if (queued) {
    auto& later = queued->items();
    remainder->items().insert(remainder->items().end(), later.begin(), later.end());
    later.clear();  // the pointers now belong to `remainder`
  }
  queued = std::move(remainder);
}

void mergePending(std::unique_ptr<PendingDispatchers>& queued, std::unique_ptr<PendingDispatchers> remainder) {
  if (!remainder || remainder->empty()) return;
  if (queued)
    queued->insert(remainder->begin(), remainder->end());
  else
    queued = std::move(remainder);
}

// Where a cycle's queue is gone, `marker` is not touched: it lives in the
// destroyed queue. A cycle nested in another (a call that pumps messages)
// passes the news on to the outer cycle.
void endCycle(bool destroyed, bool** marker, bool* outer) {
  if (destroyed) {
    if (outer) *outer = true;
  } else {
    *marker = outer;
  }
}

// Runs a batch taken out of a queue: its dispatchers first, then its calls,
// stopping as soon as the queue is destroyed by one of them. Each dispatcher
// leaves the taken set before it runs, so when one throws, what is left is
// exactly what has not run; it goes back to the queue ahead of later work.
template <typename Skip, typename PutBack>
void runBatch(Apartment& ap, CallQueue& queue, std::unique_ptr<ApartmentCallList>& calls,
              std::unique_ptr<PendingDispatchers>& pending, const bool& destroyed, bool** marker, bool* outer,
              Skip skip, PutBack putBack) {
  try {
    while (pending && !pending->empty()) {
      ExternalQueue* dispatcher = *pending->begin();
      pending->erase(pending->begin());
      if (skip(dispatcher)) continue;
      const bool again = dispatcher->dispatchPending(ap, queue);
      if (destroyed) break;
      if (again) queue.schedulePending(dispatcher);
    }
    while (!destroyed && calls && !calls->empty()) {
      std::unique_ptr<ApartmentCall> call = calls->takeFront();
      if (call) call->execute(ap, queue);
    }
  } catch (...) {
    if (!destroyed) putBack(std::move(calls), std::move(pending));
    endCycle(destroyed, destroyed ? nullptr : marker, outer);
    throw;
  }
  endCycle(destroyed, destroyed ? nullptr : marker, outer);
}

}  // namespace

// ---- ProxyList

void ProxyList::add(ApartmentProxy* proxy) {
  KsMutexGuard guard(mutex_);
  proxies_.push_back(proxy);
}

void ProxyList::remove(ApartmentProxy* proxy) {
  KsMutexGuard guard(mutex_);
  proxies_.erase(std::remove(proxies_.begin(), proxies_.end(), proxy), proxies_.end());
}

void ProxyList::detachAll() {
  KsMutexGuard guard(mutex_);
  std::vector<ApartmentProxy*> proxies;
  proxies.swap(proxies_);
  for (ApartmentProxy* p : proxies) p->detach(kind_ == Kind::kApartment);
}

// ---- Ks_ApartmentWindow, KsDestroyWndRequest

win::LRESULT Ks_ApartmentWindow::windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam,
                                            win::LPARAM lParam) {
  if (CallQueueImpl* queue = queue_) {
    // The handler may destroy the queue, and with a root queue this object
    // too: nothing of `this` is touched after it returns.
    win::LRESULT result = 0;
    if (queue->processWindowMessage(msg, wParam, lParam, result)) return result;
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
  }
  if (msg >= win::WM_USER) {
    LOG4CPLUS_INFO(coreLogger(), static_cast<const void*>(this)
                                     << " discarding " << msg << "=WM_USER+" << (msg - win::WM_USER));
    return 0;
  }
  return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

void Ks_ApartmentWindow::onFinalMessage(win::HWND) {
  delete this;  // the window owned this object and is gone
}

void Ks_ApartmentWindow::destroyLater(win::HWND hwnd) {
  if (!win::IsWindow(hwnd)) return;
  if (CallQueue* root = currentApartment().rootCallQueue())
    root->postCall(std::make_unique<KsDestroyWndRequest>(hwnd));
}

KsDestroyWndRequest::~KsDestroyWndRequest() {
  if (win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
}

void KsDestroyWndRequest::execute(Apartment&, CallQueue&) {
  if (win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
}

// ---- CallQueueImpl

CallQueueImpl::CallQueueImpl(Apartment* apartment, std::shared_ptr<KsMutex> apartmentMutex, std::uint32_t flags)
    : apartment_(apartment), flags_(flags | kProxyable), apartmentMutex_(std::move(apartmentMutex)) {}

void CallQueueImpl::init() {
  mutex_ = newMutex();
  auto window = std::make_unique<Ks_ApartmentWindow>(this, apartment_, flags_);
  hwnd_ = win::CreateWindowEx(win::HWND_MESSAGE, window.get());
  if (!hwnd_) KS_FAIL_LOG(coreLogger(), "hwnd && \"Failed to create the call queue window\"", lastErrorText());
  window_ = window.release();
  threadId_ = win::GetCurrentThreadId();
  proxyList_ = std::make_unique<ProxyList>(apartment_, mutex_.get(), ProxyList::Kind::kQueue);
}

CallQueueImpl::~CallQueueImpl() {
  if (cycleMarker_) *cycleMarker_ = true;
  for (CallQueueImpl2* external : externals_) external->rootGone();
  externals_.clear();
  if (proxyList_) {
    // Proxies read their queue under the apartment's mutex.
    KsMutexGuard guard(apartmentMutex_.get());
    proxyList_->detachAll();
  }
  if (!window_) {
    LOG4CPLUS_ERROR(coreLogger(), "apwin");
  } else {
    window_->disconnect();
    if (flags_ & kRoot) {
      win::DestroyWindow(hwnd_);
    } else {
      try {
        Ks_ApartmentWindow::destroyLater(hwnd_);
      } catch (const AssertionException&) {
        // Already logged; the window stays, discarding, until its thread ends.
      }
    }
  }
  window_ = nullptr;
  removed_.clear();
  pending_.reset();
  calls_.reset();
  proxyList_.reset();
  mutex_.reset();
}

void CallQueueImpl::postDispatchLocked() {
  if (!posted_) {
    win::PostMessage(hwnd_, KS_WM_DISPATCH, 0, 0);
    posted_ = 1;
  }
}

void CallQueueImpl::postCall(std::unique_ptr<ApartmentCall> call) {
  KsMutexGuard guard(*mutex_);
  postDispatchLocked();
  if (!calls_) calls_ = std::make_unique<ApartmentCallList>();
  calls_->append(std::move(call));
}

void CallQueueImpl::schedulePending(ExternalQueue* dispatcher) {
  KsMutexGuard guard(*mutex_);
  postDispatchLocked();
  if (!pending_) pending_ = std::make_unique<PendingDispatchers>();
  pending_->insert(dispatcher);
}

void CallQueueImpl::cancelPending(ExternalQueue* dispatcher) {
  removed_.insert(dispatcher);
  KsMutexGuard guard(*mutex_);
  if (pending_) pending_->erase(dispatcher);
}

void CallQueueImpl::sendCall(std::unique_ptr<ApartmentCall> call) { sendCallToWindow(hwnd_, std::move(call)); }

void CallQueueImpl::sendCallToWindow(win::HWND hwnd, std::unique_ptr<ApartmentCall> call) {
  win::SendMessage(hwnd, KS_WM_SENDCALL, 0, reinterpret_cast<win::LPARAM>(call.get()));
}

bool CallQueueImpl::processWindowMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                         win::LRESULT& result) {
  result = 0;
  switch (msg) {
    case KS_WM_DISPATCH:
      dispatchCycle();
      return true;
    case KS_WM_SENDCALL:
      if (auto* call = reinterpret_cast<ApartmentCall*>(lParam)) call->execute(*apartment_, *this);
      return true;
    case win::WM_TIMER:
      static_cast<KsTimerImpl2*>(reinterpret_cast<KsTimer*>(wParam))->fire();
      return true;
    default:
      return false;
  }
}

void CallQueueImpl::dispatchCycle() {
  bool destroyed = false;
  bool* const outer = cycleMarker_;
  cycleMarker_ = &destroyed;
  std::unique_ptr<ApartmentCallList> calls;
  std::unique_ptr<PendingDispatchers> pending;
  {
    KsMutexGuard guard(*mutex_);
    removed_.clear();
    calls = std::move(calls_);
    pending = std::move(pending_);
    posted_ = 0;
  }
  runBatch(*apartment_, *this, calls, pending, destroyed, &cycleMarker_, outer,
           [this](ExternalQueue* d) { return removed_.count(d) != 0; },
           [this](auto c, auto p) { putBack(std::move(c), std::move(p)); });
  // With the queue gone, whatever is left of the batch dies here unexecuted.
}

void CallQueueImpl::putBack(std::unique_ptr<ApartmentCallList> calls, std::unique_ptr<PendingDispatchers> pending) {
  if (pending) {
    for (ExternalQueue* cancelled : removed_) pending->erase(cancelled);
  }
  KsMutexGuard guard(*mutex_);
  const bool any = (calls && !calls->empty()) || (pending && !pending->empty());
  prependCalls(calls_, std::move(calls));
  mergePending(pending_, std::move(pending));
  if (any) postDispatchLocked();
}

// ---- CallQueueImpl2

namespace {
constexpr const char kRootClosed[] = "root_ && \"The apartment's root queue is closed\"";
}  // namespace

void CallQueueImpl2::init() {
  KS_CHECK(root_, kRootClosed);
  mutex_ = newMutex();
  root_->addExternal(this);
}

void CallQueueImpl2::rootGone() {
  KsMutexGuard guard(*mutex_);
  root_ = nullptr;
}

CallQueueImpl* CallQueueImpl2::getImpl() { KS_FAIL("0"); }

CallQueueImpl2::~CallQueueImpl2() {
  if (root_) {
    root_->cancelPending(this);
    root_->removeExternal(this);
  }
  if (cycleMarker_) *cycleMarker_ = true;
  calls_.reset();
  pending_.reset();
  mutex_.reset();
}

void CallQueueImpl2::postCall(std::unique_ptr<ApartmentCall> call) {
  KsMutexGuard guard(*mutex_);
  KS_CHECK(root_, kRootClosed);
  root_->schedulePending(this);
  if (!calls_) calls_ = std::make_unique<ApartmentCallList>();
  calls_->append(std::move(call));
}

void CallQueueImpl2::schedulePending(ExternalQueue* dispatcher) {
  KsMutexGuard guard(*mutex_);
  KS_CHECK(root_, kRootClosed);
  root_->schedulePending(this);
  if (!pending_) pending_ = std::make_unique<PendingDispatchers>();
  pending_->insert(dispatcher);
}

bool CallQueueImpl2::dispatchPending(Apartment& ap, CallQueue&) {
  bool destroyed = false;
  bool* const outer = cycleMarker_;
  cycleMarker_ = &destroyed;
  std::unique_ptr<ApartmentCallList> calls;
  std::unique_ptr<PendingDispatchers> pending;
  {
    KsMutexGuard guard(*mutex_);
    calls = std::move(calls_);
    pending = std::move(pending_);
  }
  runBatch(ap, *this, calls, pending, destroyed, &cycleMarker_, outer, [](ExternalQueue*) { return false; },
           [this](auto c, auto p) { putBack(std::move(c), std::move(p)); });
  return false;
}

void CallQueueImpl2::putBack(std::unique_ptr<ApartmentCallList> calls, std::unique_ptr<PendingDispatchers> pending) {
  KsMutexGuard guard(*mutex_);
  const bool any = (calls && !calls->empty()) || (pending && !pending->empty());
  prependCalls(calls_, std::move(calls));
  mergePending(pending_, std::move(pending));
  if (any && root_) root_->schedulePending(this);
}

// ---- KsTimerImpl2

KsTimerImpl2::~KsTimerImpl2() { stop(); }

std::uintptr_t KsTimerImpl2::id() const {
  return reinterpret_cast<std::uintptr_t>(static_cast<const KsTimer*>(this));
}

int KsTimerImpl2::start(KsTimerCallback* callback, std::uint32_t periodMs) {
  callback_ = callback;
  return win::SetTimer(hwnd_, id(), periodMs) != 0 ? 1 : 0;
}

void KsTimerImpl2::stop() { win::KillTimer(hwnd_, id()); }

void KsTimerImpl2::fire() {
  if (callback_) callback_->onTimer(*this);
}

// ---- ApartmentImpl::ProxyImpl

ApartmentImpl::ProxyImpl::~ProxyImpl() {
  if (!registered_) return;
  KsMutexGuard guard(apartmentMutex_.get());
  if (apartment_) apartment_->proxyList_->remove(this);
  // Also when the apartment went first: a queue that outlives it must not
  // keep a pointer to this proxy.
  if (queue_) queue_->getImpl()->proxyList().remove(this);
  apartment_ = nullptr;
  queue_ = nullptr;
}

void ApartmentImpl::ProxyImpl::checkThread() const {
  if (threadId_ != win::GetCurrentThreadId()) KS_FAIL(kProxyThread);
}

void ApartmentImpl::ProxyImpl::attach() {
  KsMutexGuard guard(apartmentMutex_.get());
  KS_CHECK(apartment_, kDeletedApartment);
  KS_CHECK(queue_, kNoQueue);
  KS_CHECK((queue_->getFlags() & CallQueue::kProxyable) == CallQueue::kProxyable, kNotProxyable);
  CallQueueImpl* impl = queue_->getImpl();
  KS_CHECK(impl->apartment() == apartment_, kOtherApartment);
  apartment_->proxyList_->add(this);
  impl->proxyList().add(this);
  registered_ = true;
  threadId_ = win::GetCurrentThreadId();
}

void ApartmentImpl::ProxyImpl::detach(bool apartmentGone) {
  if (apartmentGone)
    apartment_ = nullptr;
  else
    queue_ = nullptr;
}

void ApartmentImpl::ProxyImpl::postCall(std::unique_ptr<ApartmentCall> call) {
  checkThread();
  KsMutexGuard guard(apartmentMutex_.get());
  KS_CHECK(apartment_, kDeletedApartment);
  KS_CHECK(queue_, kDeletedQueue);
  queue_->getImpl()->postCall(std::move(call));
}

void ApartmentImpl::ProxyImpl::sendCall(std::unique_ptr<ApartmentCall> call) {
  checkThread();
  win::HWND hwnd;
  {
    KsMutexGuard guard(apartmentMutex_.get());
    // The queue would run the call with its apartment, so a gone apartment refuses too.
    KS_CHECK(apartment_, kDeletedApartment);
    KS_CHECK(queue_, kDeletedQueue);
    hwnd = queue_->getImpl()->hwnd();
  }
  // Not under the mutex: the apartment thread may need it while it serves
  // this call. A queue destroyed meanwhile leaves a window that discards the
  // message, or none, and the call is deleted here unexecuted.
  CallQueueImpl::sendCallToWindow(hwnd, std::move(call));
}

void ApartmentImpl::ProxyImpl::schedulePending(ExternalQueue* dispatcher) {
  checkThread();
  KsMutexGuard guard(apartmentMutex_.get());
  KS_CHECK(apartment_, kDeletedApartment);
  KS_CHECK(queue_, kDeletedQueue);
  queue_->getImpl()->schedulePending(dispatcher);
}

void ApartmentImpl::ProxyImpl::quit() {
  checkThread();
  KsMutexGuard guard(apartmentMutex_.get());
  if (apartment_) apartment_->deactivate();
}

void ApartmentImpl::ProxyImpl::quitAndWait(std::uint32_t ms) {
  checkThread();
  win::HTHREAD thread;
  {
    KsMutexGuard guard(apartmentMutex_.get());
    if (!apartment_) return;
    // Opened first, so that a thread ending right after the quit is still seen.
    thread = win::OpenThread(apartment_->threadId_);
    apartment_->deactivate();
  }
  // Not under the mutex: the ending apartment takes it to detach its proxies.
  win::WaitForSingleObject(thread, ms);
}

std::unique_ptr<ApartmentProxy> ApartmentImpl::ProxyImpl::createProxy(CallQueue* queue) {
  KsMutexGuard guard(apartmentMutex_.get());
  auto proxy = std::make_unique<ProxyImpl>(apartment_, apartmentMutex_, queue);
  proxy->attach();
  return proxy;
}

std::unique_ptr<ApartmentProxy> ApartmentImpl::ProxyImpl::clone() {
  KsMutexGuard guard(apartmentMutex_.get());
  auto proxy = std::make_unique<ProxyImpl>(apartment_, apartmentMutex_, queue_);
  proxy->attach();
  return proxy;
}

}  // namespace ks
