#include "kscore/execution/ApartmentProxyImpl.h"

#include <algorithm>

#include "kscore/base/AssertionException.h"
#include "kscore/execution/CallQueue.h"
#include "platform/base/WinBase.h"
#include "platform/msg/Msg.h"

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

// ---- ApartmentImpl::ProxyImpl

ApartmentImpl::ProxyImpl::~ProxyImpl() {
  if (!registered_) return;
  KsMutexGuard guard(apartmentMutex_.get());
  if (apartment_) apartment_->proxyList_->remove(this);
  // Also when the apartment went first: a queue that outlives it must not
  // keep a pointer to this proxy.
  if (queue_)
    if (ProxyList* proxies = queue_->proxyList()) proxies->remove(this);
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
  KS_CHECK(queue_->apartment() == apartment_, kOtherApartment);
  ProxyList* proxies = queue_->proxyList();
  KS_CHECK(proxies, kNotProxyable);
  apartment_->proxyList_->add(this);
  proxies->add(this);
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
  queue_->postCall(std::move(call));
}

void ApartmentImpl::ProxyImpl::sendCall(std::unique_ptr<ApartmentCall> call) {
  checkThread();
  win::HWND hwnd;
  {
    KsMutexGuard guard(apartmentMutex_.get());
    // The queue would run the call with its apartment, so a gone apartment refuses too.
    KS_CHECK(apartment_, kDeletedApartment);
    KS_CHECK(queue_, kDeletedQueue);
    hwnd = queue_->window();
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
  queue_->schedulePending(dispatcher);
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
