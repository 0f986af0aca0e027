// The live-view control: the COM object a page or any COM client creates
// from the Tavrel server. Through `ITavrel` it opens a simple console (a
// macro of the start-up script in an apartment of its own), controls (event
// managers logged in to a recorder, reporting to the page), live players on
// a control's recorder and stored-event queries; it sends device commands
// and converts scalar times. Events reach the page's script function named
// by the caller and every `_ITavrelEvents` sink.
//
// Reference counted; it locks its module for its life. Every call, every
// engine object it owns and every event it delivers runs on the thread
// that made it (the server's main loop); events go out one at a time
// through its ControlEventQueue, which never waits on a page or a sink.
// Engine failures never leave a method as an exception: they are logged at
// ERROR and give E_FAIL. What a page's calls can make it hold is bounded by
// the settings of DastrelSettings.h (the table in Dastrel/README.md); past a
// bound the call is refused with a sentence and a WARN naming the setting.
// What each thing it keeps costs the server is charged to the account of the
// client that made it (platform/com/Costs.h), and when that client goes the control
// closes everything it holds, so nothing it refers to keeps it alive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <utility>

#include "Dastrel/control/ControlEventQueue.h"
#include "Dastrel/control/ControlWindow.h"
#include "Dastrel/interfaces/ITavrel.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Costs.h"
#include "platform/com/Ledger.h"
#include "platform/net/Net.h"
#include "rerevuver/events/Nm_Event.h"

namespace ks {

class DeviceControlRec;
class Dsl_DispatchImpl;
class Dsl_InvokeContextImpl;
class Dsl_InvokeMacroImpl;
class Nm_EventContext;
class SystemCallException;
class Nm_Conv;
class Nm_EventManager;
class NMRecorderRec;

class CTavrel : public com::ComObject<com::DispatchImpl<ITavrel, kTavrelTable>, com::IConnectionPointContainer,
                                      com::IOleObject, com::IOleWindow>,
                public Nm_EventManagerSite,
                private ControlWindow::Owner,
                private ControlEventQueue::Owner {
 public:
  class MediaReceiver;

  // What the class object charges the calling client for a control.
  static constexpr com::Cost kCost = com::cost::kTavrel;
  static constexpr const char* kChargedAs = "a Tavrel";

  // Locks `module` until the control is gone. `charge` is what the control
  // itself was charged; without one it is charged now to the calling
  // client's account, whatever its limits (a control made in this process).
  explicit CTavrel(com::ModuleLock& module, com::Charge charge = {});

  // ITavrel
  HRESULT SetLanguage(BSTR Lang) override;
  HRESULT OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                            BSTR Options) override;
  HRESULT OpenControl(BSTR Control, BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Options,
                      BSTR CallbackFunc, BSTR EventOptions) override;
  HRESULT OpenLivePlayer(BSTR Control, BSTR Player, BSTR Channel, LONG x, LONG y, LONG width, LONG height,
                         BSTR Options) override;
  HRESULT PtzControl(BSTR Control, BSTR Channel, BSTR Command, LONG Value, LONG dx, LONG dy) override;
  HRESULT DriverControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) override;
  HRESULT ChannelControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) override;
  HRESULT ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                          VARIANT* pv) override;
  HRESULT FormatScalarTime(double pv, VARIANT* pstr) override;
  HRESULT OpenQueryQueue(BSTR Control, BSTR Query, BSTR CallbackFunc, BSTR Options) override;
  HRESULT QueryEvent(BSTR Query, BSTR Cookie, BSTR Channel, double StartTime, double EndTime) override;

  // The number of processors, at least 1; cached.
  virtual int processorCount();
  // What looks a host name up for ":resolve:", on a thread of its own.
  virtual win::Ipv4Lookup::Resolver hostResolver() { return win::resolveIpv4; }

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(com::IEnumConnectionPoints** out) override;
  HRESULT FindConnectionPoint(com::REFIID iid, com::IConnectionPoint** out) override;
  // IOleObject
  HRESULT SetClientSite(com::IDispatch* site) override;
  HRESULT GetClientSite(com::IDispatch** site) override;
  // IOleWindow: the control's own window, which a host places and closes.
  HRESULT GetWindow(win::HWND* window) override;

  // Nm_EventManagerSite: one event of a control, owned from here on.
  void onEvent(std::unique_ptr<Nm_Event> event) override;
  // A player's pictures are charged to the control's client, wherever
  // they are decoded; past its account or the server's total the player
  // is closed, with a WARN and (with ":conn:") "PlayerClosed" to its
  // control's page.
  std::shared_ptr<com::SharedCharge> newPictureCharge(Nm_Conv& player) override;
  void picturesRefused(Nm_Conv& player, const std::string& why) override;
  // Calls the page function of `source` with the event object, then fires
  // EventCallback to every sink, after the events before it
  // (ControlEventQueue.h); nothing once `source` is gone. `after` runs once
  // the event is done with.
  void invokeCallback(com::ComPtr<Dsl_DispatchImpl> eventObject, std::weak_ptr<const ControlEventQueue::Source> source,
                      std::function<void()> after = {});
  // The source of a query queue's events: its page function, under the
  // queue's name.
  static std::shared_ptr<const ControlEventQueue::Source> querySource(const std::string& query,
                                                                      std::u16string function);
  // Events waiting for the page and the sinks.
  std::size_t eventsWaiting() const { return events_ ? events_->waiting() : 0; }

  win::HWND hwnd() const { return window_ ? window_->hwnd() : 0; }

 protected:
  ~CTavrel() override;

  // Every text and every side argument of every method called through
  // Invoke, checked against the description table (ITavrel.h) before the
  // method runs and before anything is made, kept or let go: a name past
  // PageNameChars, any other text past PageTextChars, or a window's width
  // or height past PageSidePixels, is refused with E_INVALIDARG, a sentence
  // and a WARN naming the setting.
  HRESULT checkArguments(const com::DispMethod& method, std::span<const com::VARIANT> args) override;

 private:
  void onWindowDestroy() override;
  com::ComPtr<com::IDispatch> clientSite() override { return site_; }
  std::vector<com::ComPtr<com::IDispatch>> eventSinks() override { return eventPoint_.sinks(); }

  class EventRelay;
  struct OwnedContext;

  Nm_EventContext* eventContext() const;
  // The check every method on a name makes: whether the event context
  // holds `name` as a conversation of `className`.
  bool hasConv(const std::string& name, const char* className) const;
  HRESULT sendDeviceControl(BSTR Control, BSTR Channel, std::unique_ptr<DeviceControlRec> request);
  // What a call on `name` answers when the control's connection is not
  // logged in and nothing went out: a WARN with `consequence`, and E_FAIL
  // with the reason for the caller.
  HRESULT notLoggedIn(const std::string& name, const char* consequence);
  // What `method` answers when the system refused a socket for the recorder
  // connection of what it opens under `name` (`what`: "Control", "Player",
  // "Query queue"): that goes, and E_FAIL says why in the system's words.
  HRESULT notOpenedForSocket(const char* method, const char* what, const std::string& name,
                             const SystemCallException& e);
  // What a call on `name` answers when it is not open as `what` (a control,
  // a query queue): E_INVALIDARG, saying which name.
  HRESULT notOpen(const std::string& name, const char* what);
  // E_INVALIDARG for a player or query given the name of the control it is
  // opened on, which it would replace.
  HRESULT nameTaken(const char* argument, const std::string& control);
  // Whether `method` may open `name`: the name is open already (what opens
  // takes its place), or fewer than ControlNamesOpen are. When not, a WARN
  // and the caller's error information say so.
  bool roomToOpen(const char* method, const std::string& name);
  // One WARN for the queries that waited in query queues that went (each
  // "query queue Q" with its count), saying `why` they went.
  void sayQueriesNotRun(const char* why, const std::map<std::string, std::size_t>& notRun) const;
  // What a lookup for ":resolve:" ends with: the address found, or the
  // host as given and why it was not found.
  using LookedUp = std::function<void(const std::string& address, std::string unresolved)>;
  // Looks `host` up for `method` off the server's thread, with
  // hostResolver(); `then` runs on the server's thread once it is done,
  // unless the lookup went first. `held` counts it.
  std::unique_ptr<win::Ipv4Lookup> lookUp(const char* method, const std::string& host, std::shared_ptr<void> held,
                                          LookedUp then);
  // Looks the host of `recorder` up off the server's thread and then has
  // `manager`, the control `control`, connect to what it found, unless the
  // control went or was opened again meanwhile. `held` counts the lookup.
  void connectOnceLookedUp(const std::string& control, Nm_EventManager& manager,
                           std::unique_ptr<NMRecorderRec> recorder, std::shared_ptr<void> held);
  // What the control lets go of is kept until the next round of the loop
  // (RetiredObjects.h): the page function that made it go may have been
  // called from inside its handlers.
  void retireEventContext(const char* why);
  void retireConversation(const std::string& name);
  void retireReceiver(std::unique_ptr<MediaReceiver> receiver);
  void retireConsole();
  // Starts the console's macro on `host`, with what the page gave it.
  void startConsole(const std::string& host);

  // Charges `cost` for `what` to the control's client; false, with the
  // refusal as the caller's error information, past its account or the
  // server's total.
  bool charge(const com::Cost& cost, std::string_view what, com::Charge* out);
  // The client that made the control went: everything the control holds is
  // closed and let go (its controls, players, queries, console, events
  // waiting, sinks and site), even what refers back to the control.
  void clientWent();

  com::ModuleLock::Hold hold_;
  // Who the control's log lines are about: the client that made it.
  const std::string who_;
  // That client's account: what its page's calls make the control keep is
  // charged there.
  const std::shared_ptr<com::Account> account_;
  com::Charge charge_;
  // What the control keeps for each control, player and query queue open
  // under a name; it goes with its name, whatever closes it.
  struct HostLookup;
  struct Named {
    // What it is charged.
    com::Charge charge;
    // A control's event manager and the page function its events go to.
    // The entry goes as its manager leaves the context, so none names a
    // manager that is gone, whose address a new one may take; its events
    // still waiting go with the entry.
    const Nm_EventProcessor* manager = nullptr;
    std::shared_ptr<const ControlEventQueue::Source> callback;
    // A query queue's receiver.
    std::unique_ptr<MediaReceiver> receiver;
    // A control's host lookup still under way.
    std::unique_ptr<HostLookup> lookup;
  };
  std::map<std::string, Named> opened_;
  com::Charge consoleCharge_;
  std::unique_ptr<Dsl_InvokeMacroImpl> consoleMacro_;
  // The console's host lookup still under way: the console starts once it
  // is done, and goes with the console.
  std::unique_ptr<win::Ipv4Lookup> consoleLookup_;
  std::unique_ptr<Dsl_InvokeContextImpl> invokeContext_;
  int processorCount_ = 0;
  std::uint32_t nextApartmentIndex_ = 0;
  // The event context with the sink its event managers report to.
  std::unique_ptr<OwnedContext> eventContext_;
  com::ComPtr<com::IDispatch> site_;
  com::ConnectionPoint eventPoint_{kTavrelEventsIid, this};
  std::unique_ptr<ControlEventQueue> events_;
  std::unique_ptr<ControlWindow> window_;
  // Ended first as the control goes.
  com::Account::Closing closing_;
};

// The control's class object: each instance locks `module`.
com::ComPtr<com::IClassFactory> newTavrelClassFactory(com::ModuleLock& module);

}  // namespace ks
