#include "rerevuver/events/Nm_MetadataQuery.h"

#include "kscore/base/AssertionException.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/events/Nm_EventManager.h"

namespace ks {
namespace {

constexpr std::uint32_t kRunQuery = 1;

}  // namespace

Nm_MetadataQueryImpl::Nm_MetadataQueryImpl() = default;

Nm_MetadataQueryImpl::~Nm_MetadataQueryImpl() { queue_.clear(); }

void Nm_MetadataQueryImpl::open(std::unique_ptr<NMStreamRec> rec, MediaQueryProtocol& receiver) {
  receiver_ = &receiver;
  setStream(std::move(rec));
}

void Nm_MetadataQueryImpl::enqueueQuery(std::unique_ptr<MQ_MediaQueryRec> rec) { queue_.push_back(std::move(rec)); }

void Nm_MetadataQueryImpl::queryDone() {
  queryInFlight_ = false;
  requestUpdate(kRunQuery);
}

bool Nm_MetadataQueryImpl::dispatchPending(Apartment&, CallQueue&) {
  if (takeRequest(kRunQuery)) runQuery();
  return false;
}

void Nm_MetadataQueryImpl::runQuery() {
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << " runQuery(), sz: " << queue_.size());
  if (!connected_ || queryInFlight_ || queue_.empty()) return;
  std::unique_ptr<MQ_MediaQueryRec> query = std::move(queue_.front());
  queue_.pop_front();
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << " runQuery(): firing: " << *query);
  mediaQuerySender()->MediaQuery(std::move(query));
  queryInFlight_ = true;
}

MediaQueryProtocol& Nm_MetadataQueryImpl::mediaSender() {
  KS_CHECK(mediaQuerySender(), "auto_protocol.get()");
  return *mediaQuerySender();
}

bool Nm_MetadataQueryImpl::recorderLetUserIn() const {
  // The query follows the control it was opened on; once that control is
  // gone (or replaced under its name) it has none.
  const auto* control = dynamic_cast<const Nm_EventManager*>(recorder());
  return control && control->userLoggedIn();
}

bool Nm_MetadataQueryImpl::onMediaEvent(QcfShellEvent& event) {
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << " handleEvent: " << event.type());
  if (event.type() == kShellConnected) {
    connected_ = true;
    runQuery();
  } else if (event.type() == kShellDisconnected) {
    connected_ = false;
  }
  return false;
}

void Nm_MetadataQueryImpl::QueryResult(std::unique_ptr<MQ_QueryResultRec> rec) {
  if (receiver_) receiver_->QueryResult(std::move(rec));
}

void Nm_MetadataQueryImpl::MediaMetadata(std::unique_ptr<MQ_MediaMetadataRec> rec) {
  if (receiver_) receiver_->MediaMetadata(std::move(rec));
}

}  // namespace ks
