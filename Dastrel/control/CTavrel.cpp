#include "Dastrel/control/CTavrel.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "Dastrel/base/ArgumentBounds.h"
#include "Dastrel/base/DastrelLog.h"
#include "Dastrel/base/DastrelSettings.h"
#include "Dastrel/base/OptionWords.h"
#include "Dastrel/control/RetiredObjects.h"
#include "Dastrel/control/ScalarTime.h"
#include "Dastrel/control/TavrelMediaReceiver.h"
#include "Dastrel/script/Dsl_Dispatch.h"
#include "Dastrel/script/Dsl_InvokeContext.h"
#include "Dastrel/script/Dsl_InvokeMacro.h"
#include "kscore/base/AssertionException.h"
#include "kscore/base/SystemCallException.h"
#include "kscore/logging/LogText.h"
#include "platform/com/CallingPeer.h"
#include "platform/com/Costs.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/SharedCharge.h"
#include "platform/net/Net.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "rerevuver/conversations/Nm_StreamBase.h"
#include "rerevuver/events/Nm_EventContext.h"

namespace ks {

using namespace com;

namespace {

constexpr char kLocaleKey[] = "SOFTWARE\\Vantorel\\ZUR\\LocalConsole";
constexpr char kConsoleMacro[] = "i0.fvk.simple.console";

bool hasOption(const std::string& options, const char* word) { return options.find(word) != std::string::npos; }

// Without ":resolve:" the host goes on as given, and the socket layer
// connects to dotted addresses only; it cannot tell a page how to have a
// name resolved. Why the connection to a name fails, in the page's own
// words (only the log escapes them), or empty for an address.
std::string noteUnresolvedName(const char* method, const std::string& host) {
  if (std::uint32_t address = 0; win::parseIpv4(host, &address)) return {};
  const auto why = [&](const std::string& name) {
    return "RemoteHost " + name + " is not an IPv4 address and is not resolved without :resolve:";
  };
  LOG4CPLUS_WARN(dastrelLogger(), method << "(): " << why(logSafe(host)));
  return why(host);
}

// Host lookups whose threads run, in all and per client (a process, however
// many connections it makes: what its accounts pay from): a name server that
// never answers holds each one's thread until the resolver gives up. Never
// destroyed, as a lookup's thread may end while the process exits.
struct LookupsUnderWay {
  std::mutex mutex;
  std::size_t all = 0;
  std::map<std::weak_ptr<const void>, std::size_t, std::owner_less<>> perClient;
};

LookupsUnderWay& lookupsUnderWay() {
  static LookupsUnderWay* const lookups = new LookupsUnderWay;
  return *lookups;
}

// Counts one more lookup of `client` while held; null, with the bound it
// met in `past`, when that would pass either bound.
std::shared_ptr<void> holdLookup(const std::shared_ptr<Account>& client, const DastrelBound** past) {
  LookupsUnderWay& lookups = lookupsUnderWay();
  const std::size_t inAll = bounds::kHostLookups.get();
  const std::size_t perClient = bounds::kHostLookupsPerClient.get();
  const std::shared_ptr<const void> payer = client->payer();
  std::lock_guard<std::mutex> lock(lookups.mutex);
  std::size_t& mine = lookups.perClient[payer];
  *past = lookups.all >= inAll ? &bounds::kHostLookups : mine >= perClient ? &bounds::kHostLookupsPerClient : nullptr;
  if (*past) {
    if (mine == 0) lookups.perClient.erase(payer);
    return nullptr;
  }
  ++mine;
  ++lookups.all;
  return std::shared_ptr<void>(&lookups, [weak = std::weak_ptr<const void>(payer)](void*) {
    LookupsUnderWay& lookups = lookupsUnderWay();
    std::lock_guard<std::mutex> lock(lookups.mutex);
    --lookups.all;
    if (auto mine = lookups.perClient.find(weak); mine != lookups.perClient.end() && --mine->second == 0)
      lookups.perClient.erase(mine);
  });
}

// Whether `method` looks `host` up for `options`: one lookup under way held
// in `held`, or nothing held where a lookup is not asked for or the host is
// an address. Past a bound of lookups `method` is refused with a sentence
// telling the page when to open `what` again.
HRESULT holdLookupFor(const char* method, const char* what, const std::string& who,
                      const std::shared_ptr<Account>& client, const std::string& options, const std::string& host,
                      std::shared_ptr<void>* held) {
  if (std::uint32_t address = 0; !hasOption(options, option::kResolve) || win::parseIpv4(host, &address)) return S_OK;
  const DastrelBound* past = nullptr;
  if (std::shared_ptr<void> counted = holdLookup(client, &past)) {
    // Its thread and the resolver's socket are the client's until the
    // resolver lets them go, whether or not what asked is still open.
    Charge charge;
    if (const HRESULT hr = client->take(cost::kHostLookup, "a host lookup", &charge); FAILED(hr)) return hr;
    struct Held {
      std::shared_ptr<void> counted;
      Charge charge;
    };
    *held = std::make_shared<Held>(Held{std::move(counted), std::move(charge)});
    return S_OK;
  }
  const bool inAll = past == &bounds::kHostLookups;
  const std::string most = std::to_string(past->get());
  LOG4CPLUS_WARN(dastrelLogger(), who << ": " << method << "() refused: " << most << " host lookups are under way"
                                      << (inAll ? "" : " for this client") << ", the most " << past->setting.name
                                      << " allows");
  return refuse(E_OUTOFMEMORY, most + " host names are being looked up " +
                                   (inAll ? std::string("for the server's clients") : std::string("for this page")) +
                                   ", the most there may be at once (" + past->setting.name + "); open " + what +
                                   " once one of them is found or fails.");
}

// The address `host` was looked up as, or the host itself when the lookup
// failed, and then why in `failure`.
std::string lookedUp(const char* method, const std::string& host, bool found, const std::string& answer,
                     std::string* failure) {
  if (!found) {
    LOG4CPLUS_WARN(dastrelLogger(), method << "(): gethostbyname(): failed, hostName: " << logSafe(host));
    *failure = "RemoteHost " + host + " could not be resolved: " + answer;
    return host;
  }
  LOG4CPLUS_INFO(dastrelLogger(), method << "(): gethostbyname(): inet_ntoa(): hostName: " << logSafe(host)
                                         << ", ipaddr: " << answer);
  return answer;
}

// What a conversation or an event context was charged goes back once it
// has gone, not when it is retired: until the next round it still holds
// what it held.
template <typename T, typename Charges>
struct ChargedUntilGone {
  ChargedUntilGone(std::unique_ptr<T> o, Charges c) : charges(std::move(c)), object(std::move(o)) {}
  Charges charges;  // goes after the object
  std::unique_ptr<T> object;
};

template <typename T, typename Charges>
void retireCharged(std::unique_ptr<T> object, Charges charges) {
  retireLater(std::make_unique<ChargedUntilGone<T, Charges>>(std::move(object), std::move(charges)));
}

// Who the control's log lines are about: the client that made it.
std::string controlOf(const std::string& client) {
  return "Tavrel of " + (client.empty() ? std::string("a client in this process") : client);
}

std::string utf8(BSTR s) { return utf8FromBstr(s); }

// What every method does with a failure of the engine below it.
HRESULT failedAtBoundary(const char* method, const std::string& why) {
  LOG4CPLUS_ERROR(dastrelLogger(), method << "(): " << logSafe(why));
  return refuse(E_FAIL, std::string(method) + " failed in the live-view engine");
}

template <typename F>
HRESULT atBoundary(const char* method, F&& body) {
  try {
    return body();
  } catch (const AssertionException& e) {
    return failedAtBoundary(method, assertionText(e));
  } catch (const std::bad_alloc&) {
    LOG4CPLUS_ERROR(dastrelLogger(), method << "(): out of memory");
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    return failedAtBoundary(method, e.what());
  } catch (...) {
    return failedAtBoundary(method, "unknown exception");
  }
}

void setText(Dsl_DispatchImpl& object, const char* name, const std::string& value) {
  object.setStringProperty(name, value);
}

}  // namespace

// The sink the event managers of one event context report to: the control
// while it holds the context, nobody once the context is retired.
class CTavrel::EventRelay final : public Nm_EventManagerSite {
 public:
  explicit EventRelay(CTavrel* owner) : owner_(owner) {}
  void detach() { owner_ = nullptr; }
  void onEvent(std::unique_ptr<Nm_Event> event) override {
    if (owner_) owner_->onEvent(std::move(event));
  }
  std::shared_ptr<SharedCharge> newPictureCharge(Nm_Conv& player) override {
    if (owner_) return owner_->newPictureCharge(player);
    // A player of a retired context takes no pictures more: its stream may
    // still announce them while it waits to go, and nobody would see them.
    auto closed = std::make_shared<SharedCharge>(nullptr);
    closed->close("the player was closed");
    return closed;
  }
  void picturesRefused(Nm_Conv& player, const std::string& why) override {
    if (owner_) owner_->picturesRefused(player, why);
  }

 private:
  CTavrel* owner_;
};

// The context goes before the relay its managers point to.
struct CTavrel::OwnedContext {
  explicit OwnedContext(CTavrel* owner) : relay(owner), context(createEventContext()) { context->setOwner(&relay); }
  EventRelay relay;
  std::unique_ptr<Nm_EventContext> context;
};

struct CTavrel::HostLookup {
  Nm_EventManager* manager = nullptr;
  std::unique_ptr<NMRecorderRec> recorder;
  std::unique_ptr<win::Ipv4Lookup> lookup;
};

CTavrel::CTavrel(ModuleLock& module, Charge charge)
    : hold_(module), who_(controlOf(callingPeer())), account_(callingAccount()), charge_(std::move(charge)) {
  if (charge_.cost().bytes == 0) charge_ = account_->force(kCost);
  events_ = std::make_unique<ControlEventQueue>(static_cast<ControlEventQueue::Owner&>(*this), who_,
                                                bounds::kControlEventsWaiting.get(), account_);
  window_ = std::make_unique<ControlWindow>(static_cast<ControlWindow::Owner&>(*this));
  closing_ = account_->onClientGone([this] { clientWent(); });
  LOG4CPLUS_INFO(dastrelLogger(), static_cast<const void*>(this) << " CTavrel(), window " << hwnd());
}

CTavrel::~CTavrel() {
  LOG4CPLUS_INFO(dastrelLogger(), static_cast<const void*>(this) << " ~CTavrel()...");
  closing_.end();
  // Before the conversations go, so that the events still waiting for
  // them are counted as lost with the control.
  events_.reset();
  retireEventContext("the control went");
  invokeContext_.reset();
  retireConsole();
  eventPoint_.clear();
  site_.reset();
  window_.reset();
}

void CTavrel::onWindowDestroy() { retireConsole(); }

void CTavrel::retireConsole() {
  // Its apartment was opened to be asked to quit and end on its own
  // thread: a page's call never waits for it, nor does anyone the server's
  // thread serves. The process's exit waits for every apartment still
  // ending.
  consoleLookup_.reset();
  consoleMacro_.reset();
  consoleCharge_.giveBack();
}

bool CTavrel::charge(const Cost& cost, std::string_view what, Charge* out) {
  return SUCCEEDED(account_->take(cost, what, out));
}

void CTavrel::clientWent() {
  // Whatever lets go of the control's last reference below, it goes only
  // once this is done.
  ComPtr<ITavrel> self(this);
  LOG4CPLUS_INFO(dastrelLogger(), who_ << ": its client went; the control closes what it holds");
  // Before the conversations go, so that the events still waiting for
  // them are counted as lost with the client.
  events_.reset();
  retireEventContext("its client went");
  retireConsole();
  invokeContext_.reset();
  eventPoint_.clear();
  site_.reset();
}

Nm_EventContext* CTavrel::eventContext() const { return eventContext_ ? eventContext_->context.get() : nullptr; }

bool CTavrel::hasConv(const std::string& name, const char* className) const {
  Nm_EventContext* context = eventContext();
  return context && context->hasConvOfClass(name, className);
}

void CTavrel::retireEventContext(const char* why) {
  std::map<std::string, Named> names = std::exchange(opened_, {});
  if (!eventContext_) return;
  // Its metadata queries go with it, and what waits in them; their
  // receivers are of no use after.
  std::map<std::string, std::size_t> notRun;
  // What the names are charged stays charged until the context goes.
  std::map<std::string, Charge> charged;
  for (auto& [query, entry] : names) {
    charged.emplace(query, std::move(entry.charge));
    if (!entry.receiver) continue;
    if (hasConv(query, "MetadataQuery"))
      if (const std::size_t n = eventContext()->metadataQuery(query).queued())
        notRun["query queue " + logSafe(query)] = n;
    retireReceiver(std::move(entry.receiver));
  }
  names.clear();
  sayQueriesNotRun(why, notRun);
  eventContext_->relay.detach();
  retireCharged(std::move(eventContext_), std::move(charged));
}

void CTavrel::retireConversation(const std::string& name) {
  Nm_EventContext* context = eventContext();
  if (!context) return;
  Named entry;
  if (auto found = opened_.extract(name)) entry = std::move(found.mapped());
  std::unique_ptr<Nm_Conv> conv = context->takeConversation(name);
  if (auto* query = dynamic_cast<const Nm_MetadataQuery*>(conv.get()); query && query->queued() > 0)
    sayQueriesNotRun("its name was opened again", {{"query queue " + logSafe(name), query->queued()}});
  // A query's receiver goes with it: a batch its page answers later must
  // not reach the query, whatever now holds the name.
  retireReceiver(std::move(entry.receiver));
  retireCharged(std::move(conv), std::move(entry.charge));
}

std::shared_ptr<SharedCharge> CTavrel::newPictureCharge(Nm_Conv&) { return std::make_shared<SharedCharge>(account_); }

void CTavrel::picturesRefused(Nm_Conv& player, const std::string& why) {
  // A player the page already retired, whose records may still be read
  // until it goes, is gone for the page, and its name may be another's now.
  auto* registry = dynamic_cast<Nm_ConvSite*>(eventContext());
  if (!registry || registry->findConvOrNull(player.name()) != &player) return;
  const std::string name = player.name();
  const auto* stream = dynamic_cast<const Nm_StreamBase*>(&player);
  const std::string control = stream && stream->streamRec() ? stream->streamRec()->Recorder : std::string();
  LOG4CPLUS_WARN(dastrelLogger(), who_ << ": player " << logSafe(name) << " of control " << logSafe(control)
                                       << " closed: " << logSafe(why));
  // Its page hears it as it hears its control's connection.
  if (hasConv(control, "EventManager")) {
    Nm_EventManager& manager = eventContext()->eventManager(control);
    if (hasOption(manager.options(), option::kConnEvents)) {
      auto event = std::make_unique<Nm_Event>();
      event->source = &manager;
      event->eventName = "PlayerClosed";
      event->tag1 = name;
      event->tag2 = "Player \"" + name + "\" was closed: " + why;
      onEvent(std::move(event));
    }
  }
  // Its code may be running below: it goes on the next round.
  retireConversation(name);
}

void CTavrel::retireReceiver(std::unique_ptr<MediaReceiver> receiver) {
  if (!receiver) return;
  receiver->retire();
  retireLater(std::move(receiver));
}

int CTavrel::processorCount() {
  if (processorCount_ == 0) {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    processorCount_ = n > 0 ? static_cast<int>(n) : 1;
  }
  return processorCount_;
}

std::unique_ptr<win::Ipv4Lookup> CTavrel::lookUp(const char* method, const std::string& host,
                                                 std::shared_ptr<void> held, LookedUp then) {
  return std::make_unique<win::Ipv4Lookup>(
      host,
      [method, host, then = std::move(then)](bool found, const std::string& answer) {
        std::string unresolved;
        const std::string address = lookedUp(method, host, found, answer, &unresolved);
        then(address, std::move(unresolved));
      },
      std::move(held), hostResolver());
}

void CTavrel::connectOnceLookedUp(const std::string& control, Nm_EventManager& manager,
                                  std::unique_ptr<NMRecorderRec> recorder, std::shared_ptr<void> held) {
  auto pending = std::make_unique<HostLookup>();
  pending->manager = &manager;
  pending->recorder = std::move(recorder);
  const std::string host = pending->recorder->Address;
  pending->lookup = lookUp("OpenControl", host, std::move(held), [this, control](const std::string& address,
                                                                                 std::string unresolved) {
    const auto it = opened_.find(control);
    if (it == opened_.end() || !it->second.lookup) return;
    const std::unique_ptr<HostLookup> done = std::move(it->second.lookup);
    // The manager went with its control, and the entry with it.
    if (!eventContext()) return;
    try {
      done->recorder->Address = address;
      done->manager->setUnresolvedReason(std::move(unresolved));
      done->manager->connect(std::move(done->recorder));
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(dastrelLogger(), who_ << ": control " << logSafe(control)
                                            << " could not connect once its host was looked up: "
                                            << logSafe(e.what()));
    }
  });
  opened_[control].lookup = std::move(pending);
}

void CTavrel::startConsole(const std::string& host) {
  if (!invokeContext_) return;
  invokeContext_->setTextProperty("fvk.p.RemoteHost", host);
  // What its apartment keeps (its player's pictures, the records its
  // connections read) is the page's to pay for, though no call of the page
  // runs there, and what the console was charged stays charged until that
  // apartment lets it go.
  consoleMacro_ = newDslInvokeMacro(win::utf8ToUtf16(kConsoleMacro), hwnd(), invokeContext_.get(),
                                    kDslQuitWithoutWait, account_, &consoleCharge_);
}

HRESULT CTavrel::SetLanguage(BSTR Lang) {
  return atBoundary("SetLanguage", [&] {
    const std::string lang = utf8(Lang);
    if (lang != "Cht" && lang != "En") return S_OK;
    win::HKEY key = nullptr;
    const win::REGSAM access = win::KEY_QUERY_VALUE | win::KEY_SET_VALUE | win::KEY_CREATE_SUB_KEY |
                               win::KEY_ENUMERATE_SUB_KEYS | win::KEY_WOW64_32KEY;
    if (win::RegCreateKeyEx(win::hkeyCurrentUser(), kLocaleKey, access, &key) == 0) {
      win::RegSetString(key, "ActiveLocale", lang);
      win::RegCloseKey(key);
    }
    return S_OK;
  });
}

HRESULT CTavrel::OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                                   BSTR Options) {
  return atBoundary("OpenSimpleConsole", [&] {
    Charge console;
    if (!charge(cost::kConsole, "a simple console", &console)) return E_OUTOFMEMORY;
    const std::string options = utf8(Options);
    const std::string host = utf8(RemoteHost);
    // A name is looked up off the server's thread, which answers every
    // other client meanwhile, and the console starts once it is found.
    std::shared_ptr<void> lookup;
    if (const HRESULT refused =
            holdLookupFor("OpenSimpleConsole", "the console", who_, account_, options, host, &lookup);
        FAILED(refused))
      return refused;
    retireEventContext("a simple console took the controls' place");
    if (!invokeContext_) invokeContext_ = newDslInvokeContext(hwnd());
    invokeContext_->clearProperties();
    if (hasOption(options, option::kEmbed)) {
      const win::RECT client = window_ ? window_->clientRect() : win::RECT{};
      invokeContext_->setTextProperty("lcon.Parent", "global.hwnd.activex");
      invokeContext_->setTextProperty("lcon.TopLevel", "N");
      invokeContext_->setTextProperty("lcon.WsThickFrame", "N");
      invokeContext_->setIntProperty("lcon.Width", client.right - client.left);
      invokeContext_->setIntProperty("lcon.Height", client.bottom - client.top);
    }
    if (!hasOption(options, option::kResolve)) noteUnresolvedName("OpenSimpleConsole", host);
    invokeContext_->setIntProperty("fvk.p.Port", Port);
    invokeContext_->setProperty(u"fvk.p.UserName", bstrView(UserName), u"");
    invokeContext_->setProperty(u"fvk.p.Password", bstrView(Password), u"");
    invokeContext_->setProperty(u"fvk.p.Channel", bstrView(Channel), u"");
    invokeContext_->setTextProperty("fvk.p.Options", options);
    retireConsole();
    consoleCharge_ = std::move(console);
    if (!lookup) {
      startConsole(host);
      return S_OK;
    }
    // A name not found is given to the console as it is, as it always was.
    consoleLookup_ = lookUp("OpenSimpleConsole", host, std::move(lookup),
                            [this](const std::string& address, std::string) {
                              const std::unique_ptr<win::Ipv4Lookup> done = std::move(consoleLookup_);
                              startConsole(address);
                            });
    return S_OK;
  });
}

HRESULT CTavrel::OpenControl(BSTR Control, BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Options,
                             BSTR CallbackFunc, BSTR EventOptions) {
  return atBoundary("OpenControl", [&] {
    const std::string control = utf8(Control);
    if (!roomToOpen("OpenControl", control)) return E_OUTOFMEMORY;
    Charge opened;
    if (!charge(cost::kControl, "a control", &opened)) return E_OUTOFMEMORY;
    const std::string options = utf8(Options);
    const std::string host = utf8(RemoteHost);
    // A name is looked up off the server's thread, which answers every
    // other client meanwhile, and the control connects once it is found.
    std::shared_ptr<void> lookup;
    if (const HRESULT refused = holdLookupFor("OpenControl", "this control", who_, account_, options, host, &lookup);
        FAILED(refused))
      return refused;
    retireConsole();
    // A name that stays one fails every connect: the page hears why.
    std::string unresolved;
    if (!hasOption(options, option::kResolve)) unresolved = noteUnresolvedName("OpenControl", host);
    if (!eventContext_) eventContext_ = std::make_unique<OwnedContext>(this);
    retireConversation(control);
    Nm_EventManager& manager = eventContext()->createEventManager(control);
    Named& entry = opened_[control];
    entry.manager = &manager;
    if (SysStringLen(CallbackFunc) > 0)
      entry.callback = std::make_shared<const ControlEventQueue::Source>(
          ControlEventQueue::Source{"control " + logSafe(control), std::u16string(bstrView(CallbackFunc))});
    manager.setSite(&eventContext_->relay, utf8(EventOptions));
    std::unique_ptr<NMRecorderRec> recorder = newNMRecorderRec();
    recorder->Address = host;
    recorder->Port = Port;
    recorder->UserName = utf8(UserName);
    recorder->Password = utf8(Password);
    try {
      if (lookup) {
        connectOnceLookedUp(control, manager, std::move(recorder), std::move(lookup));
      } else {
        manager.setUnresolvedReason(std::move(unresolved));
        manager.connect(std::move(recorder));
      }
    } catch (const SystemCallException& e) {
      return notOpenedForSocket("OpenControl", "Control", control, e);
    }
    opened_[control].charge = std::move(opened);
    return S_OK;
  });
}

HRESULT CTavrel::OpenLivePlayer(BSTR Control, BSTR Player, BSTR Channel, LONG x, LONG y, LONG width, LONG height,
                                BSTR Options) {
  return atBoundary("OpenLivePlayer", [&] {
    LOG4CPLUS_INFO(dastrelLogger(), static_cast<const void*>(this) << " OpenLivePlayer...");
    const std::string control = utf8(Control);
    if (!hasConv(control, "EventManager")) return notOpen(control, "a control");
    // The player would take the place of the control it plays from.
    if (utf8(Player) == control) return nameTaken("Player", control);
    if (!roomToOpen("OpenLivePlayer", utf8(Player))) return E_OUTOFMEMORY;
    const std::string options = utf8(Options);
    std::string parent;
    if (hasOption(options, option::kEmbed)) {
      parent = "hwnd:" + std::to_string(hwnd());
      if (hasOption(options, option::kAutoFit)) {
        const win::RECT client = window_ ? window_->clientRect() : win::RECT{};
        x = 0;
        y = 0;
        width = client.right - client.left;
        height = client.bottom - client.top;
      }
    }
    const bool fast = hasOption(options, option::kFast);
    Charge opened;
    if (!charge(cost::player(width, height, fast),
                "a player of " + std::to_string(width) + " x " + std::to_string(height) + " pixels", &opened))
      return E_OUTOFMEMORY;
    auto conversation = newNMConversationRec();
    conversation->Name = utf8(Player);
    conversation->Type = "Open";
    conversation->Class = fast ? "MatrixViewer2" : "MatrixViewer3";
    auto window = newNMWindowRec();
    window->Left = x;
    window->Top = y;
    window->Width = width;
    window->Height = height;
    window->Options = options;
    window->Parent = parent;
    if (fast) {
      window->Apartment = "Ap" + std::to_string(nextApartmentIndex_ + 1);
      nextApartmentIndex_ = (nextApartmentIndex_ + 1) % static_cast<std::uint32_t>(processorCount());
    } else {
      window->Apartment = "Ap1";
    }
    conversation->Calls->Window(std::move(window));
    auto stream = newNMStreamRec();
    stream->Recorder = control;
    stream->Channel = utf8(Channel);
    if (hasOption(options, option::kLowSpeed)) stream->Options = option::kLowSpeed;
    conversation->Calls->Stream(std::move(stream));
    const std::string player = conversation->Name;
    retireConversation(player);
    try {
      eventContext()->dispatchConversation(std::move(conversation));
    } catch (const SystemCallException& e) {
      return notOpenedForSocket("OpenLivePlayer", "Player", player, e);
    }
    opened_[player].charge = std::move(opened);
    return S_OK;
  });
}

HRESULT CTavrel::sendDeviceControl(BSTR Control, BSTR Channel, std::unique_ptr<DeviceControlRec> request) {
  const std::string control = utf8(Control);
  if (!hasConv(control, "EventManager")) return notOpen(control, "a control");
  request->Name = utf8(Channel);
  if (eventContext()->eventManager(control).sendPacket(std::move(request))) return S_OK;
  // Dropped, not sent: the caller must not take it for done.
  return notLoggedIn(control, "the device command was not sent");
}

HRESULT CTavrel::notOpenedForSocket(const char* method, const char* what, const std::string& name,
                                    const SystemCallException& e) {
  // The page is told it is not open: nothing stays under its name to count
  // against its bounds or answer its calls.
  retireConversation(name);
  const std::string why =
      "its connection to the recorder could not be made (" + e.reason() + "): " +
      (e.code() == win::WSAEMFILE
           ? "the server holds as many sockets and files as the system lets it; close a control or player that this "
             "page or another no longer needs, or try again later"
           : "the system refused the server a socket for it");
  LOG4CPLUS_ERROR(dastrelLogger(), who_ << ": " << method << "() failed: " << what << " " << logSafe(name)
                                        << " was not opened: " << why << "; " << assertionText(e));
  return refuse(E_FAIL, std::string(what) + " \"" + name + "\" was not opened: " + why + ".");
}

HRESULT CTavrel::notLoggedIn(const std::string& name, const char* consequence) {
  LOG4CPLUS_WARN(dastrelLogger(), logSafe(name) << ": the control's connection is not logged in; " << consequence);
  return refuse(E_FAIL, "The control's connection to its recorder is not logged in.");
}

// The caller's own name comes back as it gave it; only the log escapes.
HRESULT CTavrel::notOpen(const std::string& name, const char* what) {
  return refuse(E_INVALIDARG, "\"" + name + "\" is not " + what + " open on this Tavrel.");
}

HRESULT CTavrel::nameTaken(const char* argument, const std::string& control) {
  return refuse(E_INVALIDARG, std::string(argument) + " \"" + control +
                                  "\" is the name of the control it is opened on; it needs a name of its own.");
}

HRESULT CTavrel::checkArguments(const DispMethod& method, std::span<const VARIANT> args) {
  const TavrelMethod* described = nullptr;
  for (const TavrelMethod& m : kTavrelMethodDescriptions)
    if (m.dispatch.dispid == method.dispid) described = &m;
  if (!described) return S_OK;
  const std::string name = win::utf16ToUtf8(method.name);
  return atBoundary(name.c_str(), [&] {
    for (std::size_t p = 0; p < args.size(); ++p) {
      const TavrelParam& param = described->params[p];
      const ArgumentBound held = argumentBound(param.kind);
      if (!held.bound) continue;
      const DastrelBound& bound = *held.bound;
      if (param.kind == TavrelArg::Side) {
        if (args[p].vt != VT_I4) continue;
        const std::size_t most = bound.get();
        const LONG pixels = args[p].lVal;
        // A side below zero is an empty window: it sizes nothing.
        if (pixels <= 0 || static_cast<std::size_t>(pixels) <= most) continue;
        LOG4CPLUS_WARN(dastrelLogger(), who_ << ": " << name << "() refused: " << param.name << " is " << pixels
                                             << " pixels, past " << bound.setting.name << " " << most);
        return refuse(E_INVALIDARG, bound.refusal(param.name, pixels, most));
      }
      if (args[p].vt != VT_BSTR) continue;
      const std::optional<TextPast> past = bound.past(bstrView(args[p].bstrVal));
      if (!past) continue;
      LOG4CPLUS_WARN(dastrelLogger(), who_ << ": " << name << "() refused: " << param.name << " is "
                                           << past->length << " characters long, past " << bound.setting.name << " "
                                           << past->most);
      return refuse(E_INVALIDARG, bound.refusal(param.name, held.word, *past));
    }
    return S_OK;
  });
}

bool CTavrel::roomToOpen(const char* method, const std::string& name) {
  Nm_EventContext* context = eventContext();
  // What opens under a name already open takes its place.
  if (!context || context->hasConv(name)) return true;
  const std::size_t most = bounds::kControlNamesOpen.get();
  if (context->conversationCount() < most) return true;
  LOG4CPLUS_WARN(dastrelLogger(), who_ << ": " << method << "() refused: " << most
                                       << " controls, players and query queues are open, the most "
                                       << bounds::kControlNamesOpen.setting.name << " allows");
  refuse(E_OUTOFMEMORY, "This Tavrel holds " + std::to_string(most) +
                            " controls, players and query queues open, the most it may (" +
                            bounds::kControlNamesOpen.setting.name +
                            "); open this one under a name already open, or on another Tavrel.");
  return false;
}

void CTavrel::sayQueriesNotRun(const char* why, const std::map<std::string, std::size_t>& notRun) const {
  std::size_t total = 0;
  std::string whose;
  for (const auto& [queue, n] : notRun) {
    total += n;
    whose += (whose.empty() ? ": " : ", ") + queue + " " + std::to_string(n);
  }
  if (total == 0) return;
  LOG4CPLUS_WARN(dastrelLogger(), who_ << " queries: " << why << " before " << total
                                       << " queries waiting had run; they were not run" << whose);
}

HRESULT CTavrel::PtzControl(BSTR Control, BSTR Channel, BSTR Command, LONG Value, LONG dx, LONG dy) {
  return atBoundary("PtzControl", [&] {
    auto request = newDeviceControlRec();
    auto ptz = newDC_PtzControlRec();
    ptz->Command = utf8(Command);
    ptz->Value = Value;
    ptz->dx = dx;
    ptz->dy = dy;
    request->PtzControl.reset(std::move(ptz));
    return sendDeviceControl(Control, Channel, std::move(request));
  });
}

HRESULT CTavrel::DriverControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) {
  return atBoundary("DriverControl", [&] {
    auto request = newDeviceControlRec();
    auto driver = newDC_DriverControlRec();
    driver->Command = utf8(Command);
    driver->Value = utf8(Value);
    request->DriverControl.reset(std::move(driver));
    return sendDeviceControl(Control, Channel, std::move(request));
  });
}

HRESULT CTavrel::ChannelControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) {
  return atBoundary("ChannelControl", [&] {
    auto request = newDeviceControlRec();
    auto channel = newDC_ChannelControlRec();
    channel->Command = utf8(Command);
    channel->Value = utf8(Value);
    request->ChannelControl.reset(std::move(channel));
    return sendDeviceControl(Control, Channel, std::move(request));
  });
}

HRESULT CTavrel::ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second, VARIANT* pv) {
  return atBoundary("ParseScalarTime", [&] {
    if (!pv) return E_POINTER;
    VariantClear(pv);
    const std::optional<std::int64_t> count = scalarTimeFromLocalFields(year, month, day, hour, minute, second);
    if (!count) return E_INVALIDARG;
    pv->vt = VT_R8;
    pv->dblVal = static_cast<double>(*count);
    return S_OK;
  });
}

HRESULT CTavrel::FormatScalarTime(double pv, VARIANT* pstr) {
  return atBoundary("FormatScalarTime", [&] {
    if (!pstr) return E_POINTER;
    VariantClear(pstr);
    const std::optional<std::string> text = formatScalarTime(pv);
    if (!text) return E_INVALIDARG;
    BSTR s = bstrFromUtf8(*text);
    if (!s) return E_OUTOFMEMORY;
    pstr->vt = VT_BSTR;
    pstr->bstrVal = s;
    return S_OK;
  });
}

HRESULT CTavrel::OpenQueryQueue(BSTR Control, BSTR Query, BSTR CallbackFunc, BSTR Options) {
  (void)Options;
  return atBoundary("OpenQueryQueue", [&] {
    const std::string control = utf8(Control);
    if (!hasConv(control, "EventManager")) return notOpen(control, "a control");
    if (SysStringLen(CallbackFunc) == 0) {
      return refuse(E_INVALIDARG, "OpenQueryQueue needs the name of the page function its events go to.");
    }
    const std::string query = utf8(Query);
    // Checked before anything is retired: the query would take the place
    // of the control it runs on.
    if (query == control) return nameTaken("Query", control);
    if (!roomToOpen("OpenQueryQueue", query)) return E_OUTOFMEMORY;
    Charge opened;
    if (!charge(cost::kQueryQueue, "a query queue", &opened)) return E_OUTOFMEMORY;
    retireConversation(query);
    Nm_MetadataQuery& metadataQuery = eventContext()->createMetadataQuery(query);
    auto receiver = std::make_unique<MediaReceiver>(*this, std::u16string(bstrView(CallbackFunc)), query);
    receiver->setQuery(metadataQuery);
    MediaReceiver& kept = *receiver;
    opened_[query].receiver = std::move(receiver);
    auto stream = newNMStreamRec();
    stream->Recorder = control;
    stream->Channel = "temp";
    try {
      metadataQuery.open(std::move(stream), kept);
    } catch (const SystemCallException& e) {
      return notOpenedForSocket("OpenQueryQueue", "Query queue", query, e);
    }
    opened_[query].charge = std::move(opened);
    return S_OK;
  });
}

HRESULT CTavrel::QueryEvent(BSTR Query, BSTR Cookie, BSTR Channel, double StartTime, double EndTime) {
  return atBoundary("QueryEvent", [&] {
    const std::string query = utf8(Query);
    if (!hasConv(query, "MetadataQuery")) return notOpen(query, "a query queue");
    const std::optional<std::int64_t> start = scalarTimeCount(StartTime), end = scalarTimeCount(EndTime);
    if (!start || !end) return E_INVALIDARG;
    auto rec = newMQ_MediaQueryRec();
    rec->Id = "QR";
    rec->Type = "Event2";
    rec->Cookie = utf8(Cookie);
    rec->Channel = utf8(Channel);
    rec->Time = *start;
    rec->EndTime = *end;
    // A query given before the login, or after a refused one, waits for
    // the user to be let in: the query's connection is made only then.
    Nm_MetadataQuery& metadataQuery = eventContext()->metadataQuery(query);
    const std::size_t most = bounds::kQueriesWaiting.get();
    Charge waiting;
    if (metadataQuery.queued() < most &&
        !charge(cost::query(rec->Cookie, rec->Channel), "a query", &waiting))
      return E_OUTOFMEMORY;
    if (!metadataQuery.enqueueQuery(std::move(rec), most, std::move(waiting))) {
      LOG4CPLUS_WARN(dastrelLogger(), who_ << ": QueryEvent() refused: query queue " << logSafe(query) << " has "
                                           << most << " queries waiting, the most "
                                           << bounds::kQueriesWaiting.setting.name << " allows");
      return refuse(E_OUTOFMEMORY, "Query queue \"" + query + "\" has " + std::to_string(most) +
                                       " queries waiting, the most it may (" + bounds::kQueriesWaiting.setting.name +
                                       "); give this one once one of them has run.");
    }
    metadataQuery.runQuery();
    return S_OK;
  });
}

HRESULT CTavrel::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CTavrel::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  ConnectionPoint* points[] = {&eventPoint_};
  return findConnectionPoint(points, iid, out);
}

HRESULT CTavrel::SetClientSite(IDispatch* site) {
  site_ = ComPtr<IDispatch>(site);
  return S_OK;
}

HRESULT CTavrel::GetClientSite(IDispatch** site) {
  if (!site) return E_POINTER;
  *site = ComPtr<IDispatch>(site_).detach();
  return *site ? S_OK : E_FAIL;
}

HRESULT CTavrel::GetWindow(win::HWND* window) {
  if (!window) return E_POINTER;
  *window = hwnd();
  return *window ? S_OK : E_FAIL;
}

void CTavrel::onEvent(std::unique_ptr<Nm_Event> event) {
  // The page may release the control from inside its function.
  ComPtr<ITavrel> self(this);
  LOG4CPLUS_INFO(dastrelLogger(), "onEvent: " << event->eventName << ", " << logSafe(event->tag1) << ", "
                                              << logSafe(event->tag2) << ", " << logSafe(event->tag3));
  const auto found = std::find_if(opened_.begin(), opened_.end(),
                                  [&](const auto& entry) { return entry.second.manager == event->source; });
  if (found == opened_.end() || !found->second.callback) return;
  // Watched, not held: a page that closes the control inside its function
  // drops what the control raised and is still waiting.
  const std::weak_ptr<const ControlEventQueue::Source> source = found->second.callback;
  // An object of its own: an event raised while the page still reads an
  // earlier one must not change what it reads.
  ComPtr<Dsl_DispatchImpl> held = newDslDispatch();
  Dsl_DispatchImpl& object = *held.get();
  if (!event->dataEntry) {
    setText(object, "Type", "Event");
    setText(object, "Event", event->eventName);
    setText(object, "Tag1", event->tag1);
    setText(object, "Tag2", event->tag2);
    setText(object, "Tag3", event->tag3);
  } else {
    const Com_DataEntryRec& entry = *event->dataEntry;
    setText(object, "Type", "DataEntry");
    setText(object, "EntryType", entry.Header ? entry.Header->Type : std::string());
    setText(object, "Key", entry.Header ? entry.Header->Key2 : std::string());
    if (const UserlogRec* log = entry.Userlog.get()) {
      setText(object, "UserlogType", log->Type);
      if (log->Type == "Alarm") {
        setText(object, "AlarmTypes", log->AlarmTypes);
        object.setProperty("AlarmState", Variant(static_cast<LONG>(log->AlarmState)));
      }
      object.setProperty("Time", Variant(static_cast<double>(log->Time)));
      if (const Com_EventDescriptionRec* description = log->Com_EventDescription.get()) {
        setText(object, "MessageRid", description->MessageRid);
        for (const Com_ReplaceStrRec* parameter : description->Com_ReplaceStr)
          if (parameter) setText(object, ("s_" + parameter->Name).c_str(), parameter->Value);
      }
    }
  }
  event.reset();
  invokeCallback(std::move(held), source);
}

void CTavrel::invokeCallback(ComPtr<Dsl_DispatchImpl> eventObject, std::weak_ptr<const ControlEventQueue::Source> source,
                             std::function<void()> after) {
  if (events_) events_->post(std::move(eventObject), std::move(source), std::move(after));
}

std::shared_ptr<const ControlEventQueue::Source> CTavrel::querySource(const std::string& query,
                                                                      std::u16string function) {
  return std::make_shared<const ControlEventQueue::Source>(
      ControlEventQueue::Source{"query queue " + logSafe(query), std::move(function)});
}

ComPtr<IClassFactory> newTavrelClassFactory(ModuleLock& module) {
  return makeObject<IClassFactory, ClassFactoryOf<CTavrel>>(module);
}

}  // namespace ks
