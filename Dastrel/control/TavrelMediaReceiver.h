// The receiver of one stored-event query queue of a control: it turns the
// recorder's answers into events for the page (BeginQuery, one Query.Event
// per stored event, EndQuery), fetches batch after batch, each once the
// page is done with the one before, and tells the metadata query when each
// query is done. Owned by its control with the rest of what it keeps
// under the queue's name and used on the control's thread. The page
// function it calls may replace the queue or close the control: the
// receiver is then retired, and a handler in progress stops at its next
// check without touching anything.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Dastrel/control/CTavrel.h"
#include "domainschema/MediaQuery.gen.h"
#include "platform/com/Variant.h"
#include "rerevuver/events/Nm_QueryReceiver.h"

namespace ks {

class Nm_MetadataQuery;

class CTavrel::MediaReceiver final : public Nm_QueryReceiver, public MediaMetadataProtocol {
 public:
  // `owner` is not owned; it outlives the receiver until `retire`.
  MediaReceiver(CTavrel& owner, std::u16string callbackName, std::string queryName);
  ~MediaReceiver() override;

  // Kept for the queue's life; the context owns it.
  void setQuery(Nm_MetadataQuery& query) { query_ = &query; }
  // From now on the receiver calls nothing and drops what it gets.
  void retire() { source_.reset(); }
  bool retired() const { return !source_; }

  // MediaQueryProtocol
  void QueryResult(std::unique_ptr<MQ_QueryResultRec> rec) override;
  void MediaMetadata(std::unique_ptr<MQ_MediaMetadataRec> rec) override;
  void MediaQuery(std::unique_ptr<MQ_MediaQueryRec>) override {}
  void MediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec>) override {}
  void MRQInfo(std::unique_ptr<MQ_MRQInfoRec>) override {}
  // Nothing a recorder may send on a query connection beyond the above is
  // wanted here: a WARN line, and the record goes.
  void Fetch(std::unique_ptr<MQ_FetchRec> rec) override { drop(rec->tag()); }
  void FetchAck(std::unique_ptr<MQ_FetchAckRec> rec) override { drop(rec->tag()); }
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { drop(rec->tag()); }
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override { drop(rec->tag()); }
  void ResetQuery(std::unique_ptr<MQ_ResetQueryRec> rec) override { drop(rec->tag()); }
  // The query of `cookie` was cut by the loss of its connection: it ends
  // for the page, and no batch of it is fetched on the next connection.
  void queryCut(const std::string& cookie) override;

  // MediaMetadataProtocol
  void Event(std::unique_ptr<MQ_EventRec> rec) override;
  void ClipIndex(std::unique_ptr<MQ_ClipIndexRec> rec) override { drop(rec->tag()); }
  void StgMap(std::unique_ptr<MQ_StgMapRec> rec) override { drop(rec->tag()); }
  void Entry(std::unique_ptr<MQ_EntryRec> rec) override { drop(rec->tag()); }

 private:
  // A new event object with Cookie, Type "Query" and Event.
  com::ComPtr<Dsl_DispatchImpl> startEvent(const char* eventName);
  void fetch(const std::string& id);
  // One of the query's events is done with (ControlEventQueue.h).
  void delivered();
  void drop(const std::string& tag) const;

  // The query's cookie, as the recorder gave it back: sent with each Fetch,
  // and kept once for all the query's event objects, which share it.
  void setCookie(const std::string& cookie);

  CTavrel& owner_;
  const std::string queryName_;
  std::string cookie_;
  std::shared_ptr<const com::Variant> cookieValue_;
  Nm_MetadataQuery* query_ = nullptr;
  // The query's events not yet done with, and the batch to fetch once they
  // are.
  int undelivered_ = 0;
  std::optional<std::string> nextBatch_;
  // The page function, kept once for all the queue's events. Reset when
  // the receiver is retired; handlers watch it across callbacks, and its
  // events still waiting for the page go with it.
  std::shared_ptr<const ControlEventQueue::Source> source_;
};

}  // namespace ks
