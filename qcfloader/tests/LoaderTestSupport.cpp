/*
 * Runs test bodies inside loader apartments and records what comes out of them. runInLoader
 * installs the shared process arguments, starts a fresh thread and waits for it; the bootstrap
 * handler in those arguments registers the "Probe" factory, whose endpoints write to one
 * process-wide log. Gates hold a probe's thread at a chosen message until the test opens them. The
 * log, the open gates and the script table outlive a single test, so a test that needs them empty
 * must clear them itself.
 */
#include "qcfloader/tests/LoaderTestSupport.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "kscore/KsCoreProtocols.gen.h"
#include "qcfloader/services/ObjectManager.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks::ltest {
namespace {

class ProbeFactory final : public QcfServiceFactory {
 public:
  std::unique_ptr<QcfService> createService(const std::string&, QcfLoader&) override {
    return std::make_unique<ProbeSvc>();
  }
};

class BodyHandler final : public ApartmentThreadHandler {
 public:
  explicit BodyHandler(const std::function<void(QcfLoaderCtrl&)>& body) : body_(body) {}
  void onStarted(ApartmentThread& thread) override { body_(thread.loaderCtrl()); }

 private:
  // A reference, not a copy: the function must outlive the handler. runInLoader keeps to this by
  // waiting for the thread before it returns.
  const std::function<void(QcfLoaderCtrl&)>& body_;
};

std::mutex g_gateMutex;
std::condition_variable g_gateChanged;
std::set<std::string> g_openGates;

void waitGate(const std::string& gate) {
  std::unique_lock<std::mutex> lock(g_gateMutex);
  // The predicate is tested first, so a gate opened earlier does not block at all. The result is
  // ignored: after 20 seconds the thread goes on even if the gate is still closed, and a forgotten
  // gate delays a test but does not hang it.
  g_gateChanged.wait_for(lock, std::chrono::seconds(20), [&] { return g_openGates.count(gate) > 0; });
}

}  // namespace

void openGate(const std::string& gate) {
  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_openGates.insert(gate);
  }
  // Wakes all waiters because the gates share one condition variable, and each waiter checks for
  // its own gate. The lock is already released, so they do not run straight into it.
  g_gateChanged.notify_all();
}

void closeGates() {
  std::lock_guard<std::mutex> lock(g_gateMutex);
  g_openGates.clear();
}

ProbeLog& ProbeLog::instance() {
  // Never deleted, so threads and static destructors that still run at process exit find it valid.
  static ProbeLog* log = new ProbeLog;
  return *log;
}

void ProbeLog::add(ProbeHit hit) {
  std::lock_guard<std::mutex> lock(mutex_);
  hits_.push_back(std::move(hit));
}

std::vector<ProbeHit> ProbeLog::hits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hits_;
}

Strings ProbeLog::messages() const {
  Strings out;
  // Works on the copy that hits() takes under the lock. Locking here as well would deadlock, since
  // the mutex is not recursive.
  for (const ProbeHit& h : hits()) out.push_back(h.message);
  return out;
}

void ProbeLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  hits_.clear();
}

void ProbeCtrl::Echo(std::unique_ptr<EchoRec> rec) {
  // Recorded whole and before any waiting, so a test can see that "wait:go" has arrived while the
  // endpoint is still blocked on the gate "go".
  ProbeLog::instance().add({name(), rec->Message, win::GetCurrentThreadId()});
  if (rec->Message.rfind("wait:", 0) == 0) waitGate(rec->Message.substr(5));
  if (rec->Message.rfind("send:", 0) == 0) {
    std::unique_ptr<EchoRec> out = newEchoRec();
    out->Message = rec->Message.substr(5);
    outbound()->Echo(std::move(out));
  }
}

void TestBootstrap::registerServices(QcfLoader& loader) {
  if (ObjectManagerImpl::current()) ++sawObjectManager;
  loader.registerServiceFactory("Probe", std::make_unique<ProbeFactory>());
}

std::unique_ptr<std::string> TestBootstrap::loadScriptResource(const std::string& name) {
  auto it = scripts.find(name);
  // Hands out a copy, so the table keeps its text; an unknown name gives null.
  return it == scripts.end() ? nullptr : std::make_unique<std::string>(it->second);
}

TestBootstrap& testBootstrap() {
  static TestBootstrap* b = new TestBootstrap;
  return *b;
}

ProcessArgs& testArgs() {
  static ProcessArgs* a = [] {
    auto* args = new ProcessArgs;
    args->programName = "qcfloader_tests";
    args->bootstrapHandler = &testBootstrap();
    return args;
  }();
  return *a;
}

int runInLoader(const std::function<void(QcfLoaderCtrl&)>& body, const std::string& name) {
  ProcessContext::instance().setArgs(&testArgs());
  int result = -1;
  win::HTHREAD handle;
  win::StartThread(
      [&] {
        std::unique_ptr<OpenApartmentRec> rec = newOpenApartmentRec();
        rec->Name = name;
        result = runApartmentOnCallingThread(std::move(rec), std::make_unique<BodyHandler>(body));
      },
      &handle);
  // The thread works on this function's locals by reference, so returning earlier would leave it
  // with dangling ones. The wait also makes the result safe to read; it stays -1 if the apartment
  // never delivered one.
  win::WaitForSingleObject(handle, win::INFINITE);
  return result;
}

void exec(QcfLoaderCtrl& ctrl, const std::string& xml) {
  ctrl.executeFragment(xml, XtagInfo("test", "test", 1), ctrl.connectedShell());
}

std::string prop(QcfLoaderCtrl& ctrl, const std::string& name) {
  PropertyRec* p = ctrl.currentContext()->property(name);
  return p ? p->Value : "<none>";
}

std::string var(QcfLoaderCtrl& ctrl, const std::string& name) {
  VariableRec* v = ctrl.currentContext()->variable(name);
  return v ? v->Value : "<none>";
}

LifecycleLog::LifecycleLog() { ProcessContext::instance().addSystemEventListener("apartment.lifecycle", this); }

// Unregisters while the mutex and the list still exist, since members are destroyed only after
// this body.
LifecycleLog::~LifecycleLog() { ProcessContext::instance().removeSystemEventListener(this); }

void LifecycleLog::onSystemEvent(const SystemEventRef& event) {
  std::string id;
  event->get("event.id", id);
  std::lock_guard<std::mutex> lock(mutex_);
  ids_.push_back(id);
}

Strings LifecycleLog::ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ids_;
}

Strings LifecycleLog::of(const std::string& prefix) const {
  Strings out;
  for (const std::string& id : ids())
    if (id.rfind(prefix, 0) == 0) out.push_back(id);
  return out;
}

bool LifecycleLog::waitFor(const std::string& id) const {
  // 1000 rounds of 10 ms make up the 10 seconds. Each round looks through a fresh copy, so the
  // lock is not held during the sleep.
  for (int i = 0; i < 1000; ++i) {
    for (const std::string& seen : ids())
      if (seen == id) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TempFile::TempFile(const std::string& text, const std::string& suffix) {
  static std::atomic<int> counter{0};
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps parallel test runs apart and the counter keeps files of one run apart, as
  // in "/tmp/qcfloader_test_4242_0.xml". An empty TMPDIR counts as unset.
  path_ = std::string(dir && *dir ? dir : "/tmp") + "/qcfloader_test_" + std::to_string(::getpid()) + "_" +
          std::to_string(counter++) + suffix;
  // The temporary stream closes at the end of the statement, so the text is on file before anyone
  // uses the path.
  std::ofstream(path_, std::ios::binary) << text;
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

}  // namespace ks::ltest
