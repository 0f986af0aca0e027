/*
 * Gives live-view tests two surroundings: a recorder running as a child process, and a loader
 * apartment in which a test body runs scripts. The recorder is followed through files in a
 * temporary folder: the constructor polls for its port there, and each transcript query reads the
 * file afresh. For the loader, the process arguments carry a bootstrap handler that registers a
 * factory, and the factory notes the service it makes so that a test can look into it. That note
 * is shared between threads and cleared before and after each run.
 */
#include "rerevuver/tests/LiveViewTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kscore/base/ProcessContext.h"
#include "kscore/execution/Apartment.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "platform/msg/Msg.h"
#include "platform/time/FileTime.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "rerevuver/service/RerEvuverSvc.h"

namespace ks::lvtest {
namespace {

using Clock = std::chrono::steady_clock;

// Written on the loader's thread and readable from the test's, hence atomic. It does not own the
// service, so the pointer must not be kept beyond the run.
std::atomic<RerEvuverSvc*> g_service{nullptr};

// Remembers the service it makes, for the test to look into.
class RecordingFactory final : public QcfServiceFactory {
 public:
  std::unique_ptr<QcfService> createService(const std::string& className, QcfLoader& loader) override {
    std::unique_ptr<QcfService> made = RerEvuverServiceFactory().createService(className, loader);
    // The cast is unchecked: it relies on the wrapped factory making a RerEvuverSvc for this class
    // name. Ownership goes on to the caller.
    g_service = static_cast<RerEvuverSvc*>(made.get());
    return made;
  }
};

class Bootstrap final : public QcfBootstrapHandler {
 public:
  void registerServices(QcfLoader& loader) override {
    loader.registerServiceFactory("RerEvuver", std::make_unique<RecordingFactory>());
  }
};

class BodyHandler final : public ApartmentThreadHandler {
 public:
  explicit BodyHandler(const std::function<void(QcfLoaderCtrl&)>& body) : body_(body) {}
  void onStarted(ApartmentThread& thread) override { body_(thread.loaderCtrl()); }

 private:
  // A reference to the caller's function, not a copy; it stays valid because runLoader does not
  // return before the thread has ended.
  const std::function<void(QcfLoaderCtrl&)>& body_;
};

ProcessArgs& args() {
  // Made on first use and never deleted, so the pointers handed to the process context hold across
  // all runs of the test program.
  static ProcessArgs* a = [] {
    static Bootstrap bootstrap;
    auto* p = new ProcessArgs;
    p->programName = "rerevuver_tests";
    p->bootstrapHandler = &bootstrap;
    return p;
  }();
  return *a;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

RecorderUnderTest::RecorderUnderTest(const std::vector<std::string>& extra) {
  dir_ = tmp_.dir().string();
  std::vector<std::string> argv = {"--port",  "0",        "--port-file", dir_ + "/port", "--channels", "1",
                                   "--size",  "64x48",    "--fps",       "5",            "--user",     kUser,
                                   "--password", kPassword, "--event-interval", "0", "--transcript",
                                   dir_ + "/transcript"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  program_ = std::make_unique<test::ChildProgram>(test::besideTestProgram("tools/zur-recorder"), argv,
                                                  dir_ + "/log");
  const auto end = Clock::now() + std::chrono::seconds(30);
  // Until the recorder has written its port the file reads as empty, atoi gives 0 and the loop
  // sleeps again. After 30 seconds the expectation below fails with the log, but construction
  // still completes.
  while (Clock::now() < end && port_ <= 0) {
    port_ = std::atoi(readFile(dir_ + "/port").c_str());
    if (port_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(port_, 0) << "zur-recorder did not start: " << log();
  upAt_ = win::currentFileTime();
}

RecorderUnderTest::~RecorderUnderTest() {
  program_.reset();
}

std::string RecorderUnderTest::transcript() const { return readFile(dir_ + "/transcript"); }

std::vector<std::string> RecorderUnderTest::lines(const std::string& text) const {
  std::vector<std::string> out;
  std::istringstream in(transcript());
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

int RecorderUnderTest::count(const std::string& text) const { return static_cast<int>(lines(text).size()); }

// These are environment variables of the whole process; they overwrite earlier values and are not
// restored, so later tests in the same program see them too.
void useFastPins() {
  ::setenv("ZUR_KEEPALIVE_MS", "100", 1);
  ::setenv("ZUR_RECONNECT_MS", "100", 1);
  // Short enough to notice a dead peer within a test, long enough that a
  // sanitized recorder on a loaded machine is not taken for one.
  ::setenv("ZUR_SILENCE_MS", "4000", 1);
}

void runLoader(const std::function<void(QcfLoaderCtrl&)>& body) {
  ProcessContext::instance().setArgs(&args());
  g_service = nullptr;
  win::HTHREAD handle;
  win::StartThread(
      [&] {
        std::unique_ptr<OpenApartmentRec> rec = newOpenApartmentRec();
        rec->Name = "T";
        runApartmentOnCallingThread(std::move(rec), std::make_unique<BodyHandler>(body));
      },
      &handle);
  // The thread's lambda uses `body` by reference, so the wait has no limit: returning earlier
  // would leave it with a dangling reference.
  win::WaitForSingleObject(handle, win::INFINITE);
  g_service = nullptr;
}

RerEvuverSvc* lastService() { return g_service.load(); }

void exec(QcfLoaderCtrl& ctrl, const std::string& xml) {
  ctrl.executeFragment(xml, XtagInfo("test", "test", 1), ctrl.connectedShell());
}

}  // namespace ks::lvtest
