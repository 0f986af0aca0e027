// The object manager of the process: named objects that outlive the calls
// that made them, and objects whose deletion waits until they say they may
// go (checked every 3000 ms on the apartment that created the manager). One
// per process while the Primary apartment runs; put, take and destroyLater
// may be called from any thread, the check runs on the Primary thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kscore/base/ExecutionModel.h"
#include "kscore/base/KsMutex.h"
#include "kscore/base/VariantAttribute.h"
#include "kscore/execution/UpdateLater.h"

namespace ks {

class ObjectManager;

// An object handed to destroyLater: deleted at the first check at which it
// answers true.
class DestroyLaterObject {
 public:
  virtual ~DestroyLaterObject() = default;
  virtual bool canDestroy(ObjectManager& manager) = 0;
};

class ObjectManager {
 public:
  virtual ~ObjectManager() = default;
  virtual void init() = 0;
  // Stores the object and hands back the one the name held before.
  virtual std::unique_ptr<VABase> put(const std::string& name, std::unique_ptr<VABase> object) = 0;
  virtual std::unique_ptr<VABase> take(const std::string& name) = 0;
  virtual void destroyLater(std::unique_ptr<DestroyLaterObject> object) = 0;
};

class ObjectManagerImpl final : public ObjectManager, public KsTimerCallback, public UpdateLater {
 public:
  // The process's manager, made once (and initialised) on the calling
  // thread's apartment.
  static ObjectManager& instance();
  // The process's manager, or null.
  static ObjectManager* current();
  // Deletes the process's manager; on the thread that made it.
  static void destroyInstance();

  explicit ObjectManagerImpl(std::uint32_t checkMs = 3000);
  ~ObjectManagerImpl() override;

  void init() override;
  std::unique_ptr<VABase> put(const std::string& name, std::unique_ptr<VABase> object) override;
  std::unique_ptr<VABase> take(const std::string& name) override;
  void destroyLater(std::unique_ptr<DestroyLaterObject> object) override;

  // The deferred dispatch: starts the check timer for new objects.
  bool dispatchPending(Apartment& ap, CallQueue& queue) override;
  // One check: deletes what may go, keeps the rest for the next one.
  void onTimer(KsTimer& timer) override;

  bool checking() const { return timer_ != nullptr; }
  // Deletes the named objects and every object waiting for deletion.
  void releaseObjects();

 private:
  using List = std::vector<std::unique_ptr<DestroyLaterObject>>;

  const std::uint32_t checkMs_;
  std::unique_ptr<KsMutex> mutex_;
  std::unique_ptr<KsTimer> timer_;
  VariantAttributeMap objects_;
  std::unique_ptr<List> list_;
};

}  // namespace ks
