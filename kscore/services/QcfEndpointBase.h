// The machinery behind the generated endpoint bases. An endpoint
// speaks one protocol P, connects once (to a peer endpoint in its apartment,
// to a peer in another apartment through that peer's forwarder, or to a
// shell through a sending proxy), and receives calls from other apartments
// through its own forwarder, replayed on its service's apartment thread.
//
// The endpoint's service (QcfServiceBase.h) is bound to the apartment of its
// first endpoint that prepared cross-apartment delivery. Endpoints live on
// that apartment's thread; only the forwarders and
// DispatchPendingProtocol::dispatchPending are called from other threads.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "kscore/base/ExecutionModel.h"
#include "kscore/logging/KsLog.h"
#include "kscore/base/KsMutex.h"
#include "kscore/base/VariantAttribute.h"
#include "kscore/protocols/XmlShell.h"
#include "kscore/services/QcfEndpoint.h"
#include "kscore/services/QcfLoader.h"
#include "kscore/services/QcfServiceBase.h"

namespace ks {

// What every endpoint base has regardless of its protocol.
class QcfEndpointCommon : public QcfEndpoint, public DispatchPendingProtocol, public ExternalQueue {
 public:
  explicit QcfEndpointCommon(QcfServiceBase* service) : service_(service) {}
  ~QcfEndpointCommon() override;

  virtual void onCreated() {}
  virtual void onConnected() {}
  virtual void onDisconnected() {}

  const std::string& name() const { return name_; }
  const std::string& instance() const { return instance_; }
  QcfServiceBase* service() const { return service_; }
  // Set by the service when it creates the endpoint.
  void setIdentity(const std::string& name, const std::string& instance) {
    name_ = name;
    instance_ = instance;
  }

  // On the calling thread: schedules this endpoint on its service's queue,
  // unless a schedule is already outstanding.
  void dispatchPending(QcfProtocolBase* forwarder, XtagHandler* record) override;
  // The queue's replay, defined by the endpoint bases, is still seen here.
  using ExternalQueue::dispatchPending;

 protected:
  void checkNotConnected(const void* outbound) const;
  // Logs the exception being handled, for a stored call that failed.
  void logFailedCall() const;
  // Takes the sending proxy off a shell that still exists.
  void detachFromShell(QcfProtocolBase* sendProxy);
  void rememberShell(XmlShell& shell, const std::string& bindingName);

  QcfServiceBase* service_;
  // Set when the endpoint has been scheduled and has not yet taken its
  // pending calls: later calls ride on that schedule instead of cloning a
  // proxy each (the forwarder announces every call under the service's lock).
  std::atomic<bool> scheduled_{false};
  XmlShell* shell_ = nullptr;
  std::weak_ptr<void> shellAlive_;
  std::string bindingName_;
  std::string name_;
  std::string instance_;
};

// The generated endpoint bases are this template over the protocol, its
// forwarder and its sending proxy.
template <typename P, typename SyncImpl, typename Sender>
class QcfEndpointBaseT : public QcfEndpointCommon, public P {
 public:
  using QcfEndpointCommon::QcfEndpointCommon;
  using QcfEndpointCommon::dispatchPending;

  ~QcfEndpointBaseT() override {
    sync_.reset();
    if (sendProxy_) detachFromShell(sendProxy_.get());
    sendProxy_.reset();
  }

  QcfProtocolBase* getProtocolHandler() override { return static_cast<P*>(this); }

  void internalDirectConnect(QcfEndpoint& peer) override { connectTo(peer.getProtocolHandler(), peer); }

  void internalApartmentConnect(QcfEndpoint& peer) override { connectTo(peer.getSynchronizedQueue(), peer); }

  void shellConnect(XmlShell& shell, const std::string& name) override {
    checkNotConnected(outbound_);
    rememberShell(shell, name);
    if (sendProxy_) detachFromShell(sendProxy_.get());
    sendProxy_ = createSendProxy(shell, name);
    shell.addProtocol(sendProxy_.get());
    outbound_ = sendProxy_.get();
  }

  QcfProtocolBase* getSynchronizedQueue() override {
    KS_CHECK(sync_, "epSyncProtocol.get() && \"checkApartmentFacility() has not yet called\"");
    return sync_.get();
  }

  void checkApartmentFacility() override;

  virtual std::unique_ptr<P> createSendProxy(XmlShell& shell, const std::string& name) {
    return std::make_unique<Sender>(&shell, static_cast<P*>(this), name);
  }

  virtual P* outbound() const {
    KS_CHECK(outbound_, "outbound");
    return outbound_;
  }

  bool handleEvent(QcfShellEvent& event) override {
    switch (event.type()) {
      case kShellConnected:
        onConnected();
        return true;
      case kShellDisconnected:
        onDisconnected();
        return true;
      default:
        return false;
    }
  }

  // On the service's apartment thread: replays what the forwarder stored.
  // A call that fails is logged and the rest of the batch still runs, so one
  // bad record never costs the calls stored after it.
  bool dispatchPending(Apartment&, CallQueue&) override {
    if (!sync_) return false;
    // Cleared before the storage is taken, so a call stored after the take
    // schedules the endpoint again.
    scheduled_ = false;
    auto pending = sync_->takePending();
    if (!pending) return false;
    pending->deliverEachTo(*static_cast<P*>(this), [this] { logFailedCall(); });
    return false;
  }

 private:
  void connectTo(QcfProtocolBase* handler, QcfEndpoint& peer) {
    checkNotConnected(outbound_);
    outbound_ = dynamic_cast<P*>(handler);
    if (!outbound_) {
      // A peer of another protocol: the endpoint stays unconnected rather
      // than reporting a connection it does not have.
      LOG4CPLUS_WARN(coreLogger(), "endpoint " << name_ << ": peer speaks another protocol, not connected");
      (void)peer;
      return;
    }
    onConnected();
  }

  P* outbound_ = nullptr;
  std::unique_ptr<P> sendProxy_;
  std::unique_ptr<SyncImpl> sync_;
};

template <typename P, typename SyncImpl, typename Sender>
void QcfEndpointBaseT<P, SyncImpl, Sender>::checkApartmentFacility() {
  service_->bindToApartment();
  if (!sync_) sync_ = std::make_unique<SyncImpl>(service_->mutex(), this);
}

}  // namespace ks
