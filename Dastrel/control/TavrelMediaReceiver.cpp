/*
 * Runs a stored-event query as a chain of fetches. QueryResult stores the cookie, announces the
 * query and fetches the first batch; MediaMetadata replays a batch's stored calls into Event, then
 * ends the query or arranges the next fetch. Event counts what the page has yet to finish, and
 * delivered() sends a held fetch when that count reaches zero. A callback may retire the receiver,
 * so handlers that go on afterwards first test a weak reference to source_.
 */
#include "Dastrel/control/TavrelMediaReceiver.h"

#include "Dastrel/base/DastrelLog.h"
#include "Dastrel/script/Dsl_Dispatch.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "rerevuver/events/Nm_MetadataQuery.h"

namespace ks {

using namespace com;

// source_ is built from the member queryName_, since the parameter has been moved from by then;
// this relies on queryName_ being declared first.
CTavrel::MediaReceiver::MediaReceiver(CTavrel& owner, std::u16string callbackName, std::string queryName)
    : owner_(owner),
      queryName_(std::move(queryName)),
      cookieValue_(std::make_shared<const Variant>(Variant::fromUtf8(""))),
      source_(querySource(queryName_, std::move(callbackName))) {}

CTavrel::MediaReceiver::~MediaReceiver() = default;

ComPtr<Dsl_DispatchImpl> CTavrel::MediaReceiver::startEvent(const char* eventName) {
  ComPtr<Dsl_DispatchImpl> object = newDslDispatch();
  object->setSharedProperty("Cookie", cookieValue_);
  object->setStringProperty("Type", "Query");
  object->setStringProperty("Event", eventName);
  return object;
}

// A new Variant replaces the shared one, so event objects already made keep the cookie they were
// given.
void CTavrel::MediaReceiver::setCookie(const std::string& cookie) {
  cookie_ = cookie;
  cookieValue_ = std::make_shared<const Variant>(Variant::fromUtf8(cookie));
}

void CTavrel::MediaReceiver::fetch(const std::string& id) {
  auto f = newMQ_FetchRec();
  f->Id = id;
  f->Cookie = cookie_;
  query_->mediaSender().Fetch(std::move(f));
}

void CTavrel::MediaReceiver::drop(const std::string& tag) const {
  // The query's name is the page's text.
  LOG4CPLUS_WARN(dastrelLogger(), "MR:" << logSafe(queryName_) << ": dropping " << tag
                                        << " from the recorder: not expected on a query");
}

void CTavrel::MediaReceiver::QueryResult(std::unique_ptr<MQ_QueryResultRec> rec) {
  if (retired()) return;
  LOG4CPLUS_INFO(dastrelLogger(), *rec);
  const std::weak_ptr<const ControlEventQueue::Source> alive = source_;
  // The query has ended already; the next one may run while this one's
  // answer is still being told.
  if (!rec->Valid && query_) query_->queryDone();
  setCookie(rec->Cookie);
  owner_.invokeCallback(startEvent("BeginQuery"), source_);
  if (alive.expired()) return;
  if (query_) fetch(rec->Id);
}

void CTavrel::MediaReceiver::MediaMetadata(std::unique_ptr<MQ_MediaMetadataRec> rec) {
  if (retired()) return;
  const std::weak_ptr<const ControlEventQueue::Source> alive = source_;
  if (rec->Body.get()) {
    for (const auto& call : rec->Body->storedCalls()) {
      if (call) call->deliverTo(static_cast<MediaMetadataProtocol&>(*this));
      if (alive.expired()) return;
    }
  }
  if (!query_) return;
  if (rec->IsEOF) {
    // query_ is told before the page, because the callback may retire the receiver and nothing may
    // be touched after it.
    query_->queryDone();
    owner_.invokeCallback(startEvent("EndQuery"), source_);
  } else if (undelivered_ == 0) {
    fetch(rec->Id);
  } else {
    // The next batch once the page has this one: a page slower than the
    // recorder paces the query instead of losing its oldest events.
    nextBatch_ = rec->Id;
  }
}

void CTavrel::MediaReceiver::delivered() {
  // With three events out, the first two calls return here and the third fetches. If all finish
  // before MediaMetadata has set nextBatch_, this does nothing and MediaMetadata fetches by
  // itself.
  if (--undelivered_ > 0 || !nextBatch_) return;
  const std::string id = std::move(*nextBatch_);
  nextBatch_.reset();
  if (query_) fetch(id);
}

void CTavrel::MediaReceiver::Event(std::unique_ptr<MQ_EventRec> rec) {
  if (retired()) return;
  ComPtr<Dsl_DispatchImpl> object = startEvent("Query.Event");
  object->setStringProperty("EventType", rec->T);
  object->setStringProperty("Id", rec->Id);
  object->setStringProperty("F1", rec->F1);
  object->setStringProperty("F2", rec->F2);
  object->setStringProperty("F3", rec->F3);
  object->setProperty("StartTime", Variant(static_cast<double>(rec->S)));
  object->setProperty("EndTime", Variant(static_cast<double>(rec->E)));
  rec.reset();
  // Counted before the callback is invoked, so a completion that runs within the call finds its
  // event in the count.
  ++undelivered_;
  owner_.invokeCallback(std::move(object), source_,
                        [this, alive = std::weak_ptr<const ControlEventQueue::Source>(source_)] {
                          if (!alive.expired()) delivered();
                        });
}

void CTavrel::MediaReceiver::queryCut(const std::string& cookie) {
  if (retired()) return;
  // Its next batch would be asked of a connection that never heard of it.
  nextBatch_.reset();
  // undelivered_ keeps its value: events already handed over still report to delivered(), which
  // finds no batch held from this query.
  setCookie(cookie);
  owner_.invokeCallback(startEvent("EndQuery"), source_);
}

}  // namespace ks
