#include "qcfloader/services/ObjectManager.h"

#include <cstdlib>

#include "kscore/execution/Apartment.h"

namespace ks {
namespace {

constexpr std::uint32_t kInit = 1;
constexpr std::uint32_t kDestroyLater = 2;

ObjectManagerImpl* g_manager = nullptr;

}  // namespace

ObjectManager& ObjectManagerImpl::instance() {
  return *lazyStatic(g_manager, [] {
    auto m = std::make_unique<ObjectManagerImpl>();
    m->init();
    // A manager still present when the process ends lets its objects go
    // then; its queue and timer belonged to an apartment that is gone, so
    // they are left alone.
    static const bool registered = [] {
      std::atexit([] {
        if (ObjectManagerImpl* left = __atomic_exchange_n(&g_manager, nullptr, __ATOMIC_ACQ_REL))
          left->releaseObjects();
      });
      return true;
    }();
    (void)registered;
    return m.release();
  });
}

ObjectManager* ObjectManagerImpl::current() { return __atomic_load_n(&g_manager, __ATOMIC_ACQUIRE); }

void ObjectManagerImpl::destroyInstance() {
  lockStaticInit();
  ObjectManagerImpl* m = g_manager;
  g_manager = nullptr;
  unlockStaticInit();
  delete m;
}

ObjectManagerImpl::ObjectManagerImpl(std::uint32_t checkMs) : checkMs_(checkMs) {}

ObjectManagerImpl::~ObjectManagerImpl() {
  timer_.reset();
  list_.reset();
  objects_.clear();
}

void ObjectManagerImpl::releaseObjects() {
  std::unique_ptr<List> list;
  {
    KsMutexGuard guard(mutex_.get());
    list = std::move(list_);
    objects_.clear();
  }
  list.reset();
}

void ObjectManagerImpl::init() {
  mutex_ = newMutex();
  // Made here so that the deferred dispatch belongs to this thread's apartment.
  requestUpdate(kInit);
}

std::unique_ptr<VABase> ObjectManagerImpl::put(const std::string& name, std::unique_ptr<VABase> object) {
  KsMutexGuard guard(mutex_.get());
  return objects_.set(name, std::move(object));
}

std::unique_ptr<VABase> ObjectManagerImpl::take(const std::string& name) {
  KsMutexGuard guard(mutex_.get());
  return objects_.take(name);
}

void ObjectManagerImpl::destroyLater(std::unique_ptr<DestroyLaterObject> object) {
  requestUpdate(kDestroyLater);
  KsMutexGuard guard(mutex_.get());
  if (!list_) list_ = std::make_unique<List>();
  list_->push_back(std::move(object));
}

bool ObjectManagerImpl::dispatchPending(Apartment&, CallQueue&) {
  if (!takeRequest(kDestroyLater)) return false;
  bool pending = false;
  {
    KsMutexGuard guard(mutex_.get());
    pending = list_ != nullptr;
  }
  if (pending && !timer_) {
    timer_ = createTimerInCurrentApartment();
    timer_->start(this, checkMs_);
  }
  return false;
}

void ObjectManagerImpl::onTimer(KsTimer&) {
  std::unique_ptr<List> taken;
  {
    KsMutexGuard guard(mutex_.get());
    taken = std::move(list_);
  }
  if (!taken) {
    // Deleting the timer from its own tick is safe: it touches nothing of
    // itself after its callback returns.
    timer_.reset();
    return;
  }
  List keep;
  for (auto& object : *taken)
    if (object && !object->canDestroy(*this)) keep.push_back(std::move(object));
  taken.reset();
  if (keep.empty()) return;
  KsMutexGuard guard(mutex_.get());
  if (!list_) list_ = std::make_unique<List>();
  for (auto& object : keep) list_->push_back(std::move(object));
}

}  // namespace ks
