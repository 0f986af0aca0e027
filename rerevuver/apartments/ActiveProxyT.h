// The caller half of a worker apartment over a protocol P: it starts the
// worker's thread, reaches the worker through the worker's inbound channel
// and receives what the worker sends back on a channel of its own, replayed
// on the creator's thread.
//
// Owned by its creator and used on the creator's thread; the channels are
// shared with the worker (see Nm_ActiveChannel.h), so a worker that does not
// end in time at shutdown keeps what it still uses instead of finding it
// freed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kscore/base/ExecutionModel.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "rerevuver/apartments/ActiveObjectT.h"
#include "rerevuver/apartments/Nm_ActiveChannel.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/base/RerEvuverSettings.h"

namespace ks {

template <typename P, typename SyncImpl, typename Stg>
class ActiveProxyT : public P, public Nm_ChannelReceiverT<P> {
 public:
  using Channel = Nm_ActiveChannelT<P, SyncImpl, Stg>;
  using Worker = ActiveObjectT<P, SyncImpl, Stg>;

  ActiveProxyT() = default;
  ~ActiveProxyT() override { shutdown(); }

  // On the creator's thread: opens the back channel here, makes the worker
  // (createThreadHandler) and starts its thread, waiting for its start
  // signal. The worker's inbound channel exists before the wait, so a
  // worker that is late to start still takes what is sent meanwhile.
  void startApartment() {
    backChannel_ = std::make_shared<Channel>();
    backChannel_->open(*this);
    std::unique_ptr<Worker> worker = createThreadHandler();
    inbound_ = worker->inboundChannel();
    std::unique_ptr<OpenApartmentRec> record = newOpenApartmentRec();
    record->Name = apartmentName();
    const std::string name = record->Name;
    workerProxy_ = openApartment(std::move(record), std::move(worker), backChannel_->queue());
    if (!inbound_->isOpen())
      LOG4CPLUS_WARN(rerevuverLogger(), name << " did not start in time; requests wait for it");
  }

  // Quits the worker and waits for it (the setting ApartmentQuitWaitMs,
  // 10000 ms), or not at all once told to leave its end to it, then stops
  // taking what it sends back. Called again, nothing.
  void shutdown() {
    if (workerProxy_) {
      if (!awaitEnd_) {
        workerProxy_->quit();
      } else {
        workerProxy_->quitAndWait(apartmentQuitWaitMs());
        if (inbound_ && inbound_->isOpen())
          LOG4CPLUS_WARN(rerevuverLogger(), apartmentNameForLog()
                                                << " did not end in time; its channels are left to it");
      }
      workerProxy_.reset();
    }
    if (backChannel_) backChannel_->close();
    backChannel_.reset();
    inbound_.reset();
  }

  // For an owner whose thread serves others meanwhile (a control's, which
  // serves every client of the server): its end asks the worker to quit
  // and leaves the rest to the worker's thread, which keeps the channels it
  // shares; the process's exit waits for it. Creator's thread.
  void leaveEndToWorker() { awaitEnd_ = false; }

  // Any thread: where requests to the worker go. Valid while this object
  // lives; after the worker ended, records sent there are dropped with the
  // channel.
  P& workerEntry() { return inbound_->forwarder(); }

  // The back channel's forwarder, for the worker; shared with it.
  std::shared_ptr<P> backChannelForwarder() {
    return std::shared_ptr<P>(backChannel_, &backChannel_->forwarder());
  }

  P& channelTarget() override { return *this; }
  const std::string& channelName() const override { return apartmentNameForLog(); }

 protected:
  virtual std::string apartmentName() = 0;
  virtual const std::string& apartmentNameForLog() const = 0;
  virtual std::unique_ptr<Worker> createThreadHandler() = 0;

 private:
  std::unique_ptr<ApartmentProxy> workerProxy_;
  std::shared_ptr<Channel> backChannel_;
  std::shared_ptr<Channel> inbound_;
  bool awaitEnd_ = true;
};

}  // namespace ks
