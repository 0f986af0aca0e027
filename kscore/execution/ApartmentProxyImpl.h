// Proxies: handles on one queue of one apartment, bound to the thread that
// attached them, and the lists through which an apartment and a queue tell
// their proxies that they are gone. A proxy is owned by its creator; see
// ApartmentProxy for which of its operations other threads may use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kscore/base/KsMutex.h"
#include "kscore/execution/Apartment.h"

namespace ks {

// The proxies bound to an apartment or to one queue, not owned. Every
// operation takes the owner's mutex. Owned by that apartment or queue.
class ProxyList {
 public:
  enum class Kind { kApartment, kQueue };
  ProxyList(KsMutex* mutex, Kind kind) : mutex_(mutex), kind_(kind) {}

  void add(ApartmentProxy* proxy);
  // Every occurrence.
  void remove(ApartmentProxy* proxy);
  // Each proxy forgets what this list's owner is (apartment or queue).
  void detachAll();

 private:
  std::vector<ApartmentProxy*> proxies_;
  KsMutex* mutex_;
  Kind kind_;
};

class ApartmentImpl::ProxyImpl final : public ApartmentProxy {
 public:
  ProxyImpl(ApartmentImpl* apartment, std::shared_ptr<KsMutex> apartmentMutex, CallQueue* queue)
      : apartment_(apartment), queue_(queue), apartmentMutex_(std::move(apartmentMutex)) {}
  ~ProxyImpl() override;
  ProxyImpl(const ProxyImpl&) = delete;
  ProxyImpl& operator=(const ProxyImpl&) = delete;

  void attach() override;
  void postCall(std::unique_ptr<ApartmentCall> call) override;
  void detach(bool apartmentGone) override;
  std::unique_ptr<ApartmentProxy> createProxy(CallQueue* queue) override;
  std::unique_ptr<ApartmentProxy> clone() override;
  void quitAndWait(std::uint32_t ms) override;
  void sendCall(std::unique_ptr<ApartmentCall> call) override;
  void schedulePending(ExternalQueue* dispatcher) override;
  void quit() override;

 private:
  void checkThread() const;

  ApartmentImpl* apartment_;
  CallQueue* queue_;
  std::uint32_t threadId_ = 0;
  // Both pointers above are read and cleared only under this mutex, which
  // stays alive as long as any proxy of the apartment does.
  std::shared_ptr<KsMutex> apartmentMutex_;
  bool registered_ = false;
};

}  // namespace ks
