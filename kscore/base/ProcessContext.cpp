/*
 * Keeps the process-wide tables behind one recursive mutex and builds the single instance on first
 * use. A thread's context is made when its id is first asked for and stays until it is removed.
 * Events travel through a shared queue: firing adds one entry per matching listener under the
 * lock, then takes entries out one by one and calls the listeners without it. Slots have a lock of
 * their own, taken inside the process lock during apartment lookup, so code holding the slot lock
 * must not ask for the process lock.
 */
#include "kscore/base/ProcessContext.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "kscore/base/ExecutionModel.h"
#include "kscore/base/OwnerContainer.h"
#include "platform/base/WinBase.h"

namespace ks {
namespace {

class ThreadContextImpl final : public ThreadContext {
 public:
  explicit ThreadContextImpl(std::uint32_t threadId) : threadId_(threadId) {}

  std::uint32_t threadId() const override { return threadId_; }
  VariantAttributeMap& attributes() override { return attributes_; }
  // Null stands both for a key never set and for one set to null.
  void* slot(std::int32_t key) const override {
    std::lock_guard<std::mutex> guard(slotMutex_);
    auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : it->second;
  }
  void setSlot(std::int32_t key, void* object) override {
    std::lock_guard<std::mutex> guard(slotMutex_);
    slots_[key] = object;
  }
  Apartment* apartment() const override { return static_cast<Apartment*>(slot(kSlotApartment)); }
  void clearAttributes() override { attributes_.clear(); }

 private:
  std::uint32_t threadId_;
  VariantAttributeMap attributes_;
  // The owning thread sets its slots while other threads look up apartments
  // by name; a leaf lock keeps the lookup off a map being changed.
  mutable std::mutex slotMutex_;
  std::map<std::int32_t, void*> slots_;
};

// Until init() has made the mutex, the guards get a null pointer and lock nothing, and mutex() has
// nothing to return; init() must therefore come before the object is shared.
class ProcessContextImpl final : public ProcessContext {
 public:
  ~ProcessContextImpl() override { removeAllThreadContexts(); }

  void init() override { mutex_ = newMutex(); }

  // The table goes by thread id alone, so a thread that ends without dropping its context leaves
  // it to a later thread that is given the same id.
  ThreadContext& currentThreadContext() override { return threadContext(win::GetCurrentThreadId()); }

  ThreadContext& threadContext(std::uint32_t threadId) override {
    KsMutexGuard guard(mutex_.get());
    auto it = contexts_.find(threadId);
    if (it == contexts_.end()) {
      // The map holds pointers, so the reference returned stays good while other contexts come and
      // go, until this one is removed.
      it = contexts_.emplace(threadId, std::make_unique<ThreadContextImpl>(threadId)).first;
    }
    return *it->second;
  }

  void removeThreadContext(std::uint32_t threadId) override {
    // Declared outside the locked block so that the context dies after the guard. By then its
    // entry is gone, and a destructor asking for the same id gets a new context, not the dying
    // one.
    std::unique_ptr<ThreadContext> doomed;
    {
      KsMutexGuard guard(mutex_.get());
      auto it = contexts_.find(threadId);
      if (it == contexts_.end()) return;
      doomed = std::move(it->second);
      contexts_.erase(it);
    }
  }

  void removeCurrentThreadContext() override { removeThreadContext(win::GetCurrentThreadId()); }

  void removeAllThreadContexts() override {
    KsMutexGuard guard(mutex_.get());
    // Taken out first: an attribute's destructor may ask for a context again.
    std::map<std::uint32_t, std::unique_ptr<ThreadContext>> doomed;
    doomed.swap(contexts_);
    // The mutex is still held, but being recursive it lets a destructor on this thread back in; a
    // context it asks for is created in the emptied table.
    doomed.clear();
  }

  // Several apartments may share a name (every thread's timer manager has
  // the same one): the one on the thread with the lowest id is taken.
  std::unique_ptr<ApartmentProxy> createProxyByName(const std::string& name) override {
    KsMutexGuard guard(mutex_.get());
    for (auto& [tid, ctx] : contexts_) {
      // Contexts without an apartment are passed over. The process lock is held through the
      // proxy's creation, which keeps the context from being removed from the table meanwhile.
      Apartment* ap = ctx->apartment();
      if (ap && ap->name() == name) return ap->createProxy(ap->rootCallQueue());
    }
    return nullptr;
  }

  ProcessArgs* args() override {
    KsMutexGuard guard(mutex_.get());
    // Null until setArgs is called; the record stays the caller's.
    return args_;
  }
  void setArgs(ProcessArgs* args) override {
    KsMutexGuard guard(mutex_.get());
    args_ = args;
  }

  void setProperty(const std::string& name, const std::string& value) override {
    KsMutexGuard guard(mutex_.get());
    properties_[name] = value;
  }
  bool getProperty(const std::string& name, std::string& value) override {
    KsMutexGuard guard(mutex_.get());
    auto it = properties_.find(name);
    if (it == properties_.end()) return false;
    value = it->second;
    return true;
  }

  void clearThreadAttributes(std::uint32_t threadId) override {
    ThreadContext* ctx = nullptr;
    {
      KsMutexGuard guard(mutex_.get());
      auto it = contexts_.find(threadId);
      if (it == contexts_.end()) return;
      ctx = it->second.get();
    }
    // Run without the process lock, so attribute destructors do not hold up other threads. The
    // context must not be removed until this returns, since only a plain pointer to it is kept.
    ctx->clearAttributes();
  }
  void clearCurrentThreadAttributes() override { clearThreadAttributes(win::GetCurrentThreadId()); }

  void addSystemEventListener(const std::string& name, SystemEventListener* listener) override {
    KsMutexGuard guard(mutex_.get());
    // A multimap entry is added even for a pair already present, so a listener registered twice
    // under one name gets each event twice.
    listeners_.emplace(name, listener);
  }

  void removeSystemEventListener(SystemEventListener* listener) override {
    // Dropped firings release their events after the lock is gone.
    Firings dropped;
    // Must come after `dropped`: locals die in reverse order, so the lock is released first and
    // the events after it.
    KsMutexGuard guard(mutex_.get());
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      it = it->second == listener ? listeners_.erase(it) : std::next(it);
    }
    // Plain pointers, not owners: the queue is split into kept and dropped entries in their old
    // order, and the swap leaves each with one owner. Null entries are kept.
    std::deque<SysEventFiring*> kept;
    for (SysEventFiring* f : firings_.items()) {
      if (f && f->listener == listener) {
        dropped.items().push_back(f);
      } else {
        kept.push_back(f);
      }
    }
    firings_.items().swap(kept);
  }

  void fireSystemEvent(const std::string& name, bool prefix, SystemEventRef event) override {
    {
      KsMutexGuard guard(mutex_.get());
      auto begin = prefix ? listeners_.lower_bound(name) : listeners_.equal_range(name).first;
      // Names compare byte by byte, so the prefix "net" takes in "net", "net.up" and "network" but
      // not "new". Without `prefix` only the equal names match.
      auto end = prefix ? listeners_.upper_bound(name + "~~") : listeners_.equal_range(name).second;
      for (auto it = begin; it != end; ++it) {
        firings_.append(std::make_unique<SysEventFiring>(event, it->second));
      }
    }
    // One entry is taken per locked step, so a listener may add or remove listeners or fire again.
    // A nested firing drains the same queue, including what is left of the outer one.
    for (;;) {
      std::unique_ptr<SysEventFiring> firing;
      {
        KsMutexGuard guard(mutex_.get());
        if (firings_.empty()) break;
        firing = firings_.takeFront();
      }
      // On an exception the firing is released here and the rest stay queued.
      if (firing) firing->listener->onSystemEvent(firing->event);
    }
  }

  KsMutex& mutex() override { return *mutex_; }

  void registerApartmentMonitor(const std::string& name, ApartmentMonitor* monitor) override {
    KsMutexGuard guard(mutex_.get());
    monitors_[name] = monitor;
  }
  void unregisterApartmentMonitor(ApartmentMonitor* monitor) override {
    KsMutexGuard guard(mutex_.get());
    // A monitor may stand under several names; all of them go.
    std::erase_if(monitors_, [monitor](const auto& e) { return e.second == monitor; });
  }
  ApartmentMonitor* findApartmentMonitor(const std::string& name) override {
    KsMutexGuard guard(mutex_.get());
    auto it = monitors_.find(name);
    return it == monitors_.end() ? nullptr : it->second;
  }

 private:
  // One pending delivery; deleting it gives back its event reference.
  struct SysEventFiring {
    SysEventFiring(SystemEventRef e, SystemEventListener* l) : event(std::move(e)), listener(l) {}
    SystemEventRef event;
    SystemEventListener* listener;
  };
  using Firings = OwnerContainerT<SysEventFiring, std::deque<SysEventFiring*>>;

  // Declared first so that it outlives the tables it guards.
  std::unique_ptr<KsMutex> mutex_;
  std::map<std::uint32_t, std::unique_ptr<ThreadContext>> contexts_;
  ProcessArgs* args_ = nullptr;
  std::map<std::string, std::string> properties_;
  std::multimap<std::string, SystemEventListener*> listeners_;
  Firings firings_;
  std::map<std::string, ApartmentMonitor*> monitors_;
};

// A constant initialiser sets this before any constructor runs, so instance() also works during
// static initialisation.
ProcessContext* g_instance = nullptr;

}  // namespace

std::unique_ptr<ProcessContext> newProcessContext() {
  auto ctx = std::make_unique<ProcessContextImpl>();
  // Done before the pointer is handed out, so lazyStatic never publishes a context that lacks its
  // mutex.
  ctx->init();
  return ctx;
}

// Never deleted: static destructors and logging may still reach it while the
// process ends.
ProcessContext& ProcessContext::instance() {
  return *lazyStatic(g_instance, [] { return newProcessContext().release(); });
}

ThreadContext& currentThreadContext() { return ProcessContext::instance().currentThreadContext(); }

// Any later request for the current context on this thread creates a fresh one, with no attributes
// and no slots set.
void dropCurrentThreadContext() {
  ProcessContext& pc = ProcessContext::instance();
  pc.clearCurrentThreadAttributes();
  pc.removeCurrentThreadContext();
}

}  // namespace ks
