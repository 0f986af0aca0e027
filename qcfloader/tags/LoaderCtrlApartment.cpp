// The command line, Activate and the tags that act on apartments.
#include <exception>
#include <set>
#include <sstream>

#include "kscore/logging/KsLog.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/execution/Apartment.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/interpreter/ScriptRunner.h"
#include "qcfloader/logging/LoaderLog.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {
namespace {

template <typename R>
std::string text(const R& rec) {
  std::ostringstream os;
  os << rec;
  return os.str();
}

std::string failureText(const AssertionException& e) {
  std::ostringstream os;
  writeAssertionException(os, e);
  return os.str();
}

// Replays a ConfigureApartment body into the loader of the apartment it
// runs on. A failing tag is logged and dropped: it must not end the target
// apartment's loop.
class ConfigureApartmentRequest final : public ApartmentCall {
 public:
  explicit ConfigureApartmentRequest(std::unique_ptr<ConfigureApartmentRec> rec) : rec_(std::move(rec)) {}
  void execute(Apartment&, CallQueue&) override {
    try {
      // Looked up when the call runs, not when it is built, because the answer depends on the
      // thread that asks: built on the sender's thread, it would find the sender's loader.
      QcfLoaderCtrl& ctrl = currentApartmentThread().loaderCtrl();
      if (QcfLoaderProtocolStgImpl* body = rec_->Body.get()) body->deliverAllTo(static_cast<QcfLoaderProtocol&>(ctrl));
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(loaderLogger(), "ConfigureApartment: failed: " << failureText(e));
    }
  }

 private:
  std::unique_ptr<ConfigureApartmentRec> rec_;
};

// Runs on the target apartment's thread while the origin waits: binds the
// origin's Local endpoint and the target's Remote endpoint to each other's
// synchronized forwarders. A failure is logged here and handed back to the
// origin, whose script fails with it; the target's loop goes on.
class Ldr_ApartmentConnect final : public ApartmentCall {
 public:
  // The failure slot is shared because the call object is handed over to the target; the origin
  // keeps its own reference and can read the slot after the call object is gone.
  Ldr_ApartmentConnect(std::unique_ptr<ApartmentConnectRec> rec, QcfLoaderCtrl& origin,
                       std::shared_ptr<std::exception_ptr> failure)
      : rec_(std::move(rec)), origin_(origin), failure_(std::move(failure)) {}
  void execute(Apartment&, CallQueue&) override {
    try {
      LOG4CPLUS_INFO(loaderLogger(), "Ldr_ApartmentConnect: connecting: " << *rec_);
      // This uses the origin's loader from the target's thread. That holds only because the origin
      // is blocked in sendCall meanwhile, so origin_ must not be used after execute returns.
      QcfEndpoint& local = origin_.resolveEndpoint(*rec_->Local);
      QcfEndpoint& remote = currentApartmentThread().loaderCtrl().resolveEndpoint(*rec_->Remote);
      // Comes before the connect, so that a remote endpoint failing this check leaves the local
      // one unbound.
      remote.checkApartmentFacility();
      local.apartmentConnect(remote);
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(loaderLogger(), "Ldr_ApartmentConnect: failed: " << failureText(e));
      *failure_ = std::current_exception();
    }
  }

 private:
  std::unique_ptr<ApartmentConnectRec> rec_;
  QcfLoaderCtrl& origin_;
  std::shared_ptr<std::exception_ptr> failure_;
};

}  // namespace

// Works through the arguments from left to right and acts on each at once, so their order matters:
// -d Host=a before -p run.xml defines Host before the script runs, the reverse order only
// afterwards. A known option takes two entries and an unknown word one. Without process arguments
// the tag does nothing.
void QcfLoaderCtrl::ParseProcessCmdLine(std::unique_ptr<ParseProcessCmdLineRec>) {
  ProcessArgs* args = svc_.processArgs();
  if (!args) return;
  const std::vector<std::string>& list = args->arguments;
  std::set<std::string> keptWarned;
  for (std::size_t i = 0; i < list.size();) {
    const std::string& arg = list[i];
    // Null when the option is the last argument, which the checks below turn into a failure.
    // Whatever follows is taken as the value, even if it looks like an option itself.
    const std::string* param = i + 1 < list.size() ? &list[i + 1] : nullptr;
    if (arg == "-p") {
      KS_CHECK(param, "param && \"Missing playback file name\"");
      LOG4CPLUS_INFO(loaderLogger(), "QcfMain_main_arg(): input XML script: " << *param);
      ExecutionContextRef scope = current_;
      executeCommandLineScript(connectedShell(), *parserCallback(), *param);
      i += 2;
    } else if (arg == "-m") {
      KS_CHECK(param, "param && \"Missing macro name\"");
      LOG4CPLUS_INFO(loaderLogger(), "QcfMain_main_arg(): executing macro: " << *param);
      std::unique_ptr<InvokeMacroRec> invoke = newInvokeMacroRec();
      invoke->Macro = *param;
      InvokeMacro(std::move(invoke));
      i += 2;
    } else if (arg == "-d") {
      KS_CHECK(param, "param && \"Missing property assignment\"");
      std::unique_ptr<PropertyRec> p = newPropertyRec();
      // Only the first equals sign separates: Url=a=b gives the name Url and the value a=b.
      // Verbose without a sign gets the value Y, while Verbose= gets an empty one.
      const std::string::size_type eq = param->find('=');
      p->Name = eq == std::string::npos ? *param : param->substr(0, eq);
      p->Value = eq == std::string::npos ? "Y" : param->substr(eq + 1);
      // The name alone decides whether the value is masked. Both messages below must respect this,
      // and the warning leaves out the earlier value of a secret too.
      const bool secret = isSecretName(p->Name);
      LOG4CPLUS_INFO(loaderLogger(), "QcfMain_main_arg(): defining property: " << (secret ? p->Name + "=***" : *param));
      // An earlier definition, most often the script's own, keeps its
      // value: the user meant to point the script elsewhere, and would
      // otherwise not know that it was not.
      const PropertyRec* earlier = current_->property(p->Name);
      // Repeating the same value stays silent, and a differing one is reported once per name. The
      // insert stands last in the condition, so a name is marked only when a warning is really
      // due.
      if (earlier && earlier->Value != p->Value && keptWarned.insert(p->Name).second)
        LOG4CPLUS_WARN(loaderLogger(), "QcfMain_main_arg(): -d " << (secret ? p->Name + "=***" : *param)
                                           << " is ignored: " << p->Name << " keeps its value"
                                           << (secret ? std::string() : " " + earlier->Value)
                                           << " (a property keeps its first value: give -d before the -p of "
                                              "the script it is for)");
      // Passed on even after a warning, through the same handler as a Property tag, so the rule
      // about which value stays lives in one place.
      Property(std::move(p));
      i += 2;
    } else {
      LOG4CPLUS_WARN(loaderLogger(), "Unknown argument: " << arg);
      // Only the unknown word is skipped; what follows it is examined as an option of its own.
      i += 1;
    }
  }
}

void QcfLoaderCtrl::Activate(std::unique_ptr<ActivateRec>) { currentApartmentThread().activate(); }

void QcfLoaderCtrl::Deactivate(std::unique_ptr<DeactivateRec>) { currentApartment().deactivate(); }

void QcfLoaderCtrl::SetApartmentReady(std::unique_ptr<SetApartmentReadyRec>) {
  currentApartmentThread().signalStarted();
}

void QcfLoaderCtrl::OpenApartment(std::unique_ptr<OpenApartmentRec> rec) {
  std::unique_ptr<ApartmentProxy> proxy = startApartmentThread(std::move(rec), nullptr, nullptr, current_);
  // No proxy is kept. Later tags find the apartment again by its name through createProxyByName.
  proxy.reset();
}

void QcfLoaderCtrl::ConfigureApartment(std::unique_ptr<ConfigureApartmentRec> rec) {
  // Rendered up front, because the record is moved into the request before a failed post can be
  // reported.
  const std::string logText = text(*rec);
  std::unique_ptr<ApartmentProxy> target = ProcessContext::instance().createProxyByName(rec->Name);
  // A missing apartment and a post that raises both end at the warning below; only a successful
  // post returns early. Failures while the body is applied do not come back here: the request logs
  // them on the target's side.
  try {
    if (target) {
      target->postCall(std::make_unique<ConfigureApartmentRequest>(std::move(rec)));
      return;
    }
  } catch (const AssertionException&) {
    // The apartment ended between the look-up and the post.
  }
  LOG4CPLUS_WARN(loaderLogger(), "Apartment not exist or already terminated: " << logText);
}

void QcfLoaderCtrl::ApartmentConnect(std::unique_ptr<ApartmentConnectRec> rec) {
  LOG4CPLUS_INFO(loaderLogger(), "entered" << *rec);
  // The record itself goes into the call, so a clone is kept for the closing log line.
  std::unique_ptr<ApartmentConnectRec> copy = rec->clone();
  if (!rec->Local || !rec->Remote)
    KS_FAIL_LOG(loaderLogger(), "Local.get() && Remote.get() && \"ApartmentConnect needs Local and Remote\"", *rec);
  // Resolved and checked on this side first, so that an unusable local endpoint fails before the
  // target is even looked up. The reference is not passed on: the call resolves the endpoint again
  // from the record.
  QcfEndpoint& local = resolveEndpoint(*rec->Local);
  local.checkApartmentFacility();
  std::unique_ptr<ApartmentProxy> target = ProcessContext::instance().createProxyByName(rec->Target);
  if (!target) KS_FAIL_LOG(loaderLogger(), "target.get() && \"Apartment not found\"", *rec);
  // To this apartment itself the call runs inline, on this thread.
  auto failure = std::make_shared<std::exception_ptr>();
  // When sendCall returns the call has run, so the slot can be read without a lock. Rethrowing the
  // stored exception makes this tag fail on the origin's thread with the target's own error.
  target->sendCall(std::make_unique<Ldr_ApartmentConnect>(std::move(rec), *this, failure));
  if (*failure) std::rethrow_exception(*failure);
  LOG4CPLUS_INFO(loaderLogger(), "exited" << *copy);
}

void QcfLoaderCtrl::WaitApartmentDeactivate(std::unique_ptr<WaitApartmentDeactivateRec> rec) {
  std::unique_ptr<ApartmentProxy> target = ProcessContext::instance().createProxyByName(rec->Name);
  // Only a warning, not a failure: an apartment that has already ended leaves nothing to wait for.
  if (!target) {
    LOG4CPLUS_WARN(loaderLogger(), "Apartment not exist or already terminated: " << *rec);
    return;
  }
  // The cast makes the wait unsigned, so a WaitMs of -1 would be passed on as 4294967295.
  target->quitAndWait(static_cast<std::uint32_t>(rec->WaitMs));
}

void QcfLoaderCtrl::IndicateApartmentLifecycle(std::unique_ptr<IndicateApartmentLifecycleRec> rec) {
  // The event is qualified with the apartment the tag runs in: Ready raised in apartment Main
  // becomes "Main/Ready".
  fireApartmentLifecycle(currentApartment().name() + "/" + rec->Event);
}

}  // namespace ks
