// The metadata query: stored-event queries of the control run against a
// recorder over a media connection of their own, one at a time. The control
// opens it with a Stream record naming an event manager of the same context
// as its recorder and a receiver that gets the recorder's answers, then
// appends queries; the next query is fired only after the receiver has
// declared the current one done, or once the connection that carried it
// was lost: a new connection knows nothing of it, so it is cut, its
// receiver told, and the next one goes once the connection is back.
//
// Owned by the control's event context and used on the control's thread;
// the receiver is not owned and must outlive the query. What a query costs
// the server (platform/com/Ledger.h) is given back once it has ended.
#pragma once

#include <deque>
#include <memory>

#include "kscore/execution/UpdateLater.h"
#include "platform/com/Ledger.h"
#include "rerevuver/conversations/Nm_StreamBase.h"
#include "rerevuver/events/Nm_Event.h"
#include "rerevuver/events/Nm_QueryReceiver.h"

namespace ks {

class Nm_MetadataQuery : public Nm_EventProcessor {
 public:
  // Keeps the receiver, then links to the record's recorder as a stream does.
  virtual void open(std::unique_ptr<NMStreamRec> rec, Nm_QueryReceiver& receiver) = 0;
  // Appends the query, with what it is charged, unless `most` wait already
  // (then both go, and the answer is false); fires nothing.
  [[nodiscard]] virtual bool enqueueQuery(std::unique_ptr<MQ_MediaQueryRec> rec, std::size_t most,
                                          com::Charge charge = {}) = 0;
  // The queries waiting, the one in flight not counted.
  virtual std::size_t queued() const = 0;
  // The current query has ended: the next one is fired in the next dispatch
  // round of this thread.
  virtual void queryDone() = 0;
  // Fires the next query when the connection is up and none is in flight.
  virtual void runQuery() = 0;
  // The sender of the query connection, for the receiver's Fetch requests;
  // raises "auto_protocol.get()" before the first binding.
  virtual MediaQueryProtocol& mediaSender() = 0;
};

class Nm_MetadataQueryImpl final : public Nm_StreamBase, public Nm_MetadataQuery, public UpdateLater {
 public:
  Nm_MetadataQueryImpl();
  // The queued queries and the deferred update go before the connection.
  ~Nm_MetadataQueryImpl() override;

  void open(std::unique_ptr<NMStreamRec> rec, Nm_QueryReceiver& receiver) override;
  bool enqueueQuery(std::unique_ptr<MQ_MediaQueryRec> rec, std::size_t most, com::Charge charge = {}) override;
  std::size_t queued() const override { return queue_.size(); }
  void queryDone() override;
  void runQuery() override;
  MediaQueryProtocol& mediaSender() override;

  // The query connection: "connected" fires the next query, "disconnected"
  // cuts the one in flight.
  bool onMediaEvent(QcfShellEvent& event) override;
  void QueryResult(std::unique_ptr<MQ_QueryResultRec> rec) override;
  void MediaMetadata(std::unique_ptr<MQ_MediaMetadataRec> rec) override;
  // The deferred runQuery of queryDone.
  bool dispatchPending(Apartment& ap, CallQueue& queue) override;

  bool connected() const { return connected_; }
  bool queryInFlight() const { return queryInFlight_; }

 private:
  Nm_QueryReceiver* receiver_ = nullptr;
  bool connected_ = false;
  bool queryInFlight_ = false;
  // The page's cookie of the query in flight, for its end should its
  // connection go first.
  std::string inFlightCookie_;
  com::Charge inFlightCharge_;
  struct Waiting {
    std::unique_ptr<MQ_MediaQueryRec> rec;
    com::Charge charge;
  };
  std::deque<Waiting> queue_;
};

}  // namespace ks
