/*
 * Runs queued queries one at a time over a media connection and passes the answers to the
 * receiver. A query starts from runQuery(), reached directly, on connecting, or through the update
 * that queryDone() requests. Answers do not advance the queue; queryDone() or a lost connection
 * ends the current query and gives its charge back.
 */
#include "rerevuver/events/Nm_MetadataQuery.h"

#include <utility>

#include "kscore/base/AssertionException.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "rerevuver/base/RerEvuverLog.h"

namespace ks {
namespace {

constexpr std::uint32_t kRunQuery = 1;

}  // namespace

Nm_MetadataQueryImpl::Nm_MetadataQueryImpl() = default;

Nm_MetadataQueryImpl::~Nm_MetadataQueryImpl() {
  // The connection closes after this part is gone; the receiver may go
  // first.
  receiver_ = nullptr;
  queue_.clear();
}

// The receiver is stored before the stream is set, so it is in place for anything the connection
// delivers.
void Nm_MetadataQueryImpl::open(std::unique_ptr<NMStreamRec> rec, Nm_QueryReceiver& receiver) {
  receiver_ = &receiver;
  setStream(std::move(rec));
}

bool Nm_MetadataQueryImpl::enqueueQuery(std::unique_ptr<MQ_MediaQueryRec> rec, std::size_t most,
                                        com::Charge charge) {
  // The query in flight is not counted: with `most` 2, one running and two waiting, a further
  // query is refused and freed.
  if (queue_.size() >= most) return false;
  queue_.push_back(Waiting{std::move(rec), std::move(charge)});
  return true;
}

// The flag must be cleared first, since runQuery() returns while it is set. The next query is only
// requested here, so it is not sent from inside the receiver's own call.
void Nm_MetadataQueryImpl::queryDone() {
  queryInFlight_ = false;
  inFlightCharge_.giveBack();
  requestUpdate(kRunQuery);
}

bool Nm_MetadataQueryImpl::dispatchPending(Apartment&, CallQueue&) {
  if (takeRequest(kRunQuery)) runQuery();
  return false;
}

void Nm_MetadataQueryImpl::runQuery() {
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << " runQuery(), sz: " << queue_.size());
  // These conditions make an extra call harmless: it sends nothing and leaves the queue as it is.
  if (!connected_ || queryInFlight_ || queue_.empty()) return;
  // Record and charge are both moved out before pop_front() destroys the entry. The charge is then
  // held until the query ends.
  std::unique_ptr<MQ_MediaQueryRec> query = std::move(queue_.front().rec);
  inFlightCharge_ = std::move(queue_.front().charge);
  queue_.pop_front();
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << " runQuery(): firing: " << *query);
  // Copied now because the record is moved away by the send; the cookie is needed to name the
  // query if the connection is lost.
  std::string cookie = query->Cookie;
  mediaQuerySender()->MediaQuery(std::move(query));
  queryInFlight_ = true;
  inFlightCookie_ = std::move(cookie);
}

MediaQueryProtocol& Nm_MetadataQueryImpl::mediaSender() {
  KS_CHECK(mediaQuerySender(), "auto_protocol.get()");
  return *mediaQuerySender();
}

bool Nm_MetadataQueryImpl::onMediaEvent(QcfShellEvent& event) {
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << " handleEvent: " << event.type());
  if (event.type() == kShellConnected) {
    connected_ = true;
    runQuery();
  } else if (event.type() == kShellDisconnected) {
    // Waiting queries stay queued through a disconnect; only the one in flight is cut, and it is
    // not sent again.
    connected_ = false;
    if (queryInFlight_) {
      queryInFlight_ = false;
      inFlightCharge_.giveBack();
      const std::string cookie = std::exchange(inFlightCookie_, {});
      LOG4CPLUS_WARN(rerevuverLogger(), logName() << ": the query with cookie " << logSafe(cookie)
                                                  << " was cut by the loss of its connection; it ends for its page, "
                                                     "and the next query runs once the connection is back");
      // The in-flight state is already reset here, so a receiver may enqueue or call queryDone()
      // from this call; runQuery() still holds back until connected_ is true again.
      if (receiver_) receiver_->queryCut(cookie);
    }
  }
  return false;
}

void Nm_MetadataQueryImpl::QueryResult(std::unique_ptr<MQ_QueryResultRec> rec) {
  // Before open() has set a receiver, the record is just freed.
  if (receiver_) receiver_->QueryResult(std::move(rec));
}

void Nm_MetadataQueryImpl::MediaMetadata(std::unique_ptr<MQ_MediaMetadataRec> rec) {
  if (receiver_) receiver_->MediaMetadata(std::move(rec));
}

}  // namespace ks
