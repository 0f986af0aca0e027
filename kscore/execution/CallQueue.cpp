/*
 * Brings calls posted on any thread into the apartment thread's message loop. A queue with a
 * window posts KS_WM_DISPATCH to itself and runs its batch from the window procedure; an external
 * queue schedules itself on the root queue, whose cycle then runs the external one nested inside
 * it. init comes before posting, since it creates the mutex. A windowed queue's destructor first
 * stops a running cycle, then cuts off external queues, proxies and window before it drops queued
 * calls and the mutex.
 */
#include "kscore/execution/CallQueue.h"

#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/execution/ApartmentProxyImpl.h"
#include "kscore/execution/KsTimerImpl2.h"
#include "platform/base/WinBase.h"

namespace ks {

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
  // A dispatch message still under way when the queue went ends up here, logged as WM_USER+30.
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
  // After a successful execute the window no longer exists, so this does nothing.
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
  // Until here the unique_ptr frees the object if creation fails; from now on onFinalMessage
  // deletes it.
  window_ = window.release();
  threadId_ = win::GetCurrentThreadId();
  proxyList_ = std::make_unique<ProxyList>(mutex_.get(), ProxyList::Kind::kQueue);
}

CallQueueImpl::~CallQueueImpl() {
  markDestroyed();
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
  dropQueued();
  // The list holds a raw pointer to mutex_, so it goes first.
  proxyList_.reset();
  mutex_.reset();
}

void CallQueueImpl::requestCycle() {
  // Three posts before the next cycle send one message. onBatchTaken clears posted_ under the same
  // mutex, so a call that misses the batch sends a new one.
  if (!posted_) {
    win::PostMessage(hwnd_, KS_WM_DISPATCH, 0, 0);
    posted_ = 1;
  }
}

void CallQueueImpl::onBatchTaken() {
  removed_.clear();
  posted_ = 0;
}

void CallQueueImpl::cancelPending(ExternalQueue* dispatcher) {
  // A running cycle holds its batch in local variables, where eraseScheduled cannot reach, so it
  // looks in removed_ before each dispatcher.
  removed_.insert(dispatcher);
  KsMutexGuard guard(*mutex_);
  eraseScheduled(dispatcher);
}

void CallQueueImpl::sendCall(std::unique_ptr<ApartmentCall> call) { sendCallToWindow(hwnd_, std::move(call)); }

void CallQueueImpl::sendCallToWindow(win::HWND hwnd, std::unique_ptr<ApartmentCall> call) {
  // SendMessage returns only once the message is handled, so the raw pointer stays valid and
  // `call` is deleted here, on the sending thread.
  win::SendMessage(hwnd, KS_WM_SENDCALL, 0, reinterpret_cast<win::LPARAM>(call.get()));
}

bool CallQueueImpl::processWindowMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                         win::LRESULT& result) {
  result = 0;
  switch (msg) {
    case KS_WM_DISPATCH:
      runCycle(*apartment_);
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
  // Posting threads read root_ in requestCycle under this same mutex.
  KsMutexGuard guard(*mutex_);
  root_ = nullptr;
}

void CallQueueImpl2::requestCycle() {
  // postCall asks for the cycle before it stores the call, so a refused post leaves nothing
  // queued. The root's mutex is taken while this queue's is held; keep that order.
  KS_CHECK(root_, kRootClosed);
  root_->schedulePending(this);
}

CallQueueImpl* CallQueueImpl2::getImpl() { KS_FAIL("0"); }

CallQueueImpl2::~CallQueueImpl2() {
  if (root_) {
    root_->cancelPending(this);
    root_->removeExternal(this);
  }
  markDestroyed();
  dropQueued();
  mutex_.reset();
}

bool CallQueueImpl2::dispatchPending(Apartment& ap, CallQueue&) {
  // A call may destroy this queue, so no member is read afterwards. False is enough: work that
  // arrived meanwhile has already scheduled the queue again through requestCycle.
  runCycle(ap);
  return false;
}

}  // namespace ks
