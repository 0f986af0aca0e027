#include "qcfloader/apartments/Ldr_ApMon.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "kscore/logging/KsLog.h"
#include "kscore/execution/Apartment.h"
#include "kscore/execution/CallQueue.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {
namespace {

constexpr char kAutoStartValue[] = "IsAutoStart";
constexpr std::uint32_t kStopWaitMs = 10000;

// The one listener of lifecycle events for every monitor of the process. The
// process context may still be delivering an event to a listener it has just
// unregistered; this hub is never deleted, and a monitor leaves it under its
// lock, so no event reaches a monitor once its destructor has begun.
class ApMonEventHub final : public SystemEventListener {
 public:
  static ApMonEventHub& instance() {
    static ApMonEventHub* hub = new ApMonEventHub;  // outlives every monitor
    return *hub;
  }

  void add(Ldr_ApMon* monitor) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!registered_) {
      ProcessContext::instance().addSystemEventListener(kApartmentLifecycleEvent, this);
      registered_ = true;
    }
    monitors_.push_back(monitor);
  }

  void remove(Ldr_ApMon* monitor) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(monitors_, monitor);
  }

  void onSystemEvent(const SystemEventRef& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Ldr_ApMon* monitor : monitors_) monitor->onSystemEvent(event);
  }

 private:
  std::mutex mutex_;
  std::vector<Ldr_ApMon*> monitors_;
  bool registered_ = false;
};

}  // namespace

// One lifecycle event on its way to the monitor's thread. It lives in the
// monitor's own queue, which the monitor deletes with itself.
class Ldr_ApMon::AsyncExecBlock final : public ApartmentCall {
 public:
  AsyncExecBlock(Ldr_ApMon& monitor, std::string id) : monitor_(monitor), id_(std::move(id)) {}
  void execute(Apartment&, CallQueue&) override {
    // A failing block must not end the loop of the monitor's apartment.
    try {
      monitor_.onApartmentEvent(id_);
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(loaderLogger(), "Ldr_ApMon: " << id_ << ": " << assertionText(e));
    }
  }

 private:
  Ldr_ApMon& monitor_;
  std::string id_;
};

Ldr_ApMon::Ldr_ApMon(std::unique_ptr<OpenApartmentMonitorRec> rec, ExecutionContextRef context)
    : rec_(std::move(rec)), context_(std::move(context)) {
  KS_CHECK(rec_ && rec_->OpenApartment, "OpenApartment.get() && \"OpenApartmentMonitor needs an OpenApartment\"");
}

Ldr_ApMon::~Ldr_ApMon() {
  if (listening_) ApMonEventHub::instance().remove(this);
  checkTimer_.reset();
  if (key_) win::RegCloseKey(key_);
  key_ = nullptr;
  // Events still queued for this monitor go unexecuted with the queue.
  proxy_.reset();
  queue_.reset();
  context_ = {};
  rec_.reset();
}

const std::string& Ldr_ApMon::apartmentName() const { return rec_->OpenApartment->Name; }

void Ldr_ApMon::init() {
  if (!rec_->PersistKey.empty()) {
    win::HKEY key = nullptr;
    const win::REGSAM access =
        win::KEY_READ | win::KEY_CREATE_SUB_KEY | win::KEY_SET_VALUE | win::KEY_WOW64_32KEY;
    if (win::RegCreateKeyEx(win::hkeyLocalMachine(), rec_->PersistKey, access, &key) == 0) {
      key_ = key;
      win::DWORD value = 0;
      if (win::RegQueryDword(key_, kAutoStartValue, &value) == 0 && value != 0) autoStart_ = true;
    }
  }
  Apartment& ap = currentApartment();
  queue_ = ap.createCallQueue();
  proxy_ = ap.createProxy(queue_.get());
  const std::string& name = apartmentName();
  startingId_ = name + "/starting";
  stoppingId_ = name + "/stopping";
  readyId_ = name + "/ready";
  exitId_ = name + "/exit";
  ApMonEventHub::instance().add(this);
  listening_ = true;
  applyState();
}

void Ldr_ApMon::onSystemEvent(const SystemEventRef& event) {
  std::string id;
  if (!event || !event->get("event.id", id)) return;
  try {
    // A proxy of its own: this may be any thread, and proxies belong to one.
    std::unique_ptr<ApartmentProxy> proxy = proxy_->clone();
    proxy->postCall(std::make_unique<AsyncExecBlock>(*this, std::move(id)));
  } catch (const AssertionException&) {
    // The monitor's apartment is ending; the monitor goes with it.
  }
}

void Ldr_ApMon::onApartmentEvent(const std::string& id) {
  LOG4CPLUS_DEBUG(loaderLogger(), "onApartmentEvent: " << id);
  if (id == startingId_) {
    running_ = true;
    runBlock(rec_->OnStarting.get());
  } else if (id == stoppingId_) {
    runBlock(rec_->OnStopping.get());
  } else if (id == readyId_) {
    applyState();
  } else if (id == exitId_) {
    running_ = false;
    applyState();
  }
}

bool Ldr_ApMon::runBlock(const LoaderBlockRec* block) {
  if (!block) return true;
  std::weak_ptr<int> alive = alive_;
  context_->executeBody(*block, nullptr);
  return !alive.expired();
}

void Ldr_ApMon::applyState() {
  if (!autoStart_) {
    runBlock(running_ ? rec_->OnReady.get() : rec_->OnExit.get());
    return;
  }
  if (running_) {
    runBlock(rec_->OnAutoStartReady.get());
    return;
  }
  if (!runBlock(rec_->OnAutoStartExit.get())) return;
  if (!checkTimer_) {
    checkTimer_ = createTimerInCurrentApartment();
    checkTimer_->start(this, static_cast<std::uint32_t>(std::max(rec_->CheckMs, 0)));
  }
}

void Ldr_ApMon::onTimer(KsTimer&) {
  // The check is one-shot.
  checkTimer_.reset();
  try {
    activate();
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(loaderLogger(), "Ldr_ApMon: auto-start of " << apartmentName() << " failed: " << assertionText(e));
  }
}

void Ldr_ApMon::activate() {
  if (running_) return;
  running_ = true;
  std::weak_ptr<int> alive = alive_;
  try {
    std::unique_ptr<ApartmentProxy> started =
        startApartmentThread(rec_->OpenApartment->clone(), nullptr, nullptr, context_);
    started.reset();
  } catch (...) {
    // An apartment that never started will send no "/exit" to clear it.
    if (!alive.expired()) running_ = false;
    throw;
  }
}

void Ldr_ApMon::deactivate() {
  std::unique_ptr<ApartmentProxy> target = ProcessContext::instance().createProxyByName(apartmentName());
  if (target) target->quit();
}

void Ldr_ApMon::stopApartment() {
  std::unique_ptr<ApartmentProxy> target = ProcessContext::instance().createProxyByName(apartmentName());
  if (target) target->quitAndWait(kStopWaitMs);
}

void Ldr_ApMon::setAutoStart(bool on) {
  autoStart_ = on;
  // Without a key the choice holds for this run only.
  if (key_) win::RegSetDword(key_, kAutoStartValue, on ? 1 : 0);
  applyState();
}

void Ldr_ApMon::configure(std::unique_ptr<ConfigureApartmentMonitorRec> rec) {
  const std::string action = rec->Action;
  rec.reset();
  if (action == "Activate")
    activate();
  else if (action == "Deactivate")
    deactivate();
  else if (action == "AutoStartEnable")
    setAutoStart(true);
  else if (action == "AutoStartDisable")
    setAutoStart(false);
}

void stopMonitoredApartments(VariantAttributeMap& table) {
  // Collected first: stopping an apartment may run code that changes the table.
  std::vector<Ldr_ApMon*> monitors;
  for (VariantAttributeRange r = table.prefixRange("ApMon:"); r.valid(); r.next())
    if (auto* holder = dynamic_cast<VariantAttributeT<Ldr_ApMon>*>(r.value()))
      if (holder->value()) monitors.push_back(holder->value());
  for (Ldr_ApMon* monitor : monitors) monitor->stopApartment();
}

}  // namespace ks
