// Recursive mutexes, their scope guards and the process-wide lock under which
// lazy singletons and record schemas are built once. Any thread.
#pragma once

#include <memory>
#include <mutex>

namespace ks {

class KsMutex {
 public:
  virtual ~KsMutex() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

// Recursive: the holder may lock again and must unlock as often.
class KsMutexImpl final : public KsMutex {
 public:
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

std::unique_ptr<KsMutex> newMutex();

class KsMutexGuard {
 public:
  explicit KsMutexGuard(KsMutex& m) : m_(&m) { m_->lock(); }
  // The optional form: a null mutex makes the guard do nothing.
  explicit KsMutexGuard(KsMutex* m) : m_(m) {
    if (m_) m_->lock();
  }
  ~KsMutexGuard() {
    if (m_) m_->unlock();
  }
  KsMutexGuard(const KsMutexGuard&) = delete;
  KsMutexGuard& operator=(const KsMutexGuard&) = delete;

 private:
  KsMutex* m_;
};

void lockStaticInit();
void unlockStaticInit();

// Builds the object once under the static-initialisation lock: test, lock,
// test again. A failed creation leaves the slot empty so the next call retries.
// The object lives until the end of the process.
template <typename T, typename Make>
T* lazyStatic(T*& slot, Make&& make) {
  T* p = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
  if (p) return p;
  lockStaticInit();
  try {
    p = slot;
    if (!p) {
      p = make();
      __atomic_store_n(&slot, p, __ATOMIC_RELEASE);
    }
  } catch (...) {
    unlockStaticInit();
    throw;
  }
  unlockStaticInit();
  return p;
}

}  // namespace ks
