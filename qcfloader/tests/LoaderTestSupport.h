// Helpers for the interpreter tests: loader apartments run on fresh threads
// with a test body, a probe service whose endpoints record what reaches them,
// a recorder of lifecycle events, and a bootstrap handler that serves
// embedded scripts from a table.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kscore/base/ProcessContext.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "kscore/services/QcfEndpoint.h"
#include "platform/msg/Msg.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/protocols/LoaderServices.gen.h"

namespace ks::ltest {

using Strings = std::vector<std::string>;

// One Echo that reached a probe endpoint.
struct ProbeHit {
  std::string endpoint;
  std::string message;
  win::DWORD thread = 0;
};

// Every probe endpoint of the process reports here.
class ProbeLog {
 public:
  static ProbeLog& instance();
  void add(ProbeHit hit);
  std::vector<ProbeHit> hits() const;
  Strings messages() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<ProbeHit> hits_;
};

// A BasicTest-protocol endpoint that records each Echo; a message
// "send:<text>" makes it send an Echo with <text> through its outbound, and
// "wait:<gate>" blocks its thread until the gate is opened.
class ProbeCtrl : public BasicTestCtrl_Base {
 public:
  using BasicTestCtrl_Base::BasicTestCtrl_Base;
  void Echo(std::unique_ptr<EchoRec> rec) override;
};

class ProbeSvc : public BasicTestSvc_Base {
 protected:
  std::unique_ptr<BasicTestCtrl_Base> createCtrl() override { return std::make_unique<ProbeCtrl>(this); }
  std::unique_ptr<BasicTestSvrCtrl_Base> createSvrCtrl() override { return nullptr; }
  std::unique_ptr<BasicTestClientCtrl_Base> createClientCtrl() override { return nullptr; }
};

// Gates that probe endpoints wait on; any thread.
void openGate(const std::string& gate);
void closeGates();

// Registers the class "Probe" in every loader and serves the scripts of
// its table as embedded script resources.
class TestBootstrap : public QcfBootstrapHandler {
 public:
  void registerServices(QcfLoader& loader) override;
  std::unique_ptr<std::string> loadScriptResource(const std::string& name) override;
  std::map<std::string, std::string> scripts;
  // registerServices calls that found the process's object manager.
  std::atomic<int> sawObjectManager{0};
};

// The process arguments every test loader sees (set in the process context
// by each run helper).
ProcessArgs& testArgs();
TestBootstrap& testBootstrap();

// Runs a loader apartment named `name` on a new thread; once the loader is
// set up, `body` runs there with its control endpoint. Returns the
// apartment's result (127 when `body` raised) after the thread has ended.
int runInLoader(const std::function<void(QcfLoaderCtrl&)>& body, const std::string& name = "T");

// Runs loader-language text on the control's shell in its current scope.
void exec(QcfLoaderCtrl& ctrl, const std::string& xml);
// The value of a property (or variable) visible from the current scope, or "<none>".
std::string prop(QcfLoaderCtrl& ctrl, const std::string& name);
std::string var(QcfLoaderCtrl& ctrl, const std::string& name);

// Records the ids of "apartment.lifecycle" events while it lives.
class LifecycleLog : public SystemEventListener {
 public:
  LifecycleLog();
  ~LifecycleLog() override;
  void onSystemEvent(const SystemEventRef& event) override;
  Strings ids() const;
  // The ids that start with `prefix`, in order.
  Strings of(const std::string& prefix) const;
  // Waits (up to 10 s) until `id` has been seen.
  bool waitFor(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  Strings ids_;
};

// A file that is removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& text, const std::string& suffix = ".xml");
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ks::ltest
