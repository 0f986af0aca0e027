#include "kscore/base/KsMutex.h"

namespace ks {
namespace {
// Created before main (and guarded by the language on first use), so the
// first lock taken by two threads at once cannot create it twice.
KsMutex& staticInitMutex() {
  static KsMutexImpl* m = new KsMutexImpl;
  return *m;
}
[[maybe_unused]] KsMutex& eagerStaticInit = staticInitMutex();
}  // namespace

std::unique_ptr<KsMutex> newMutex() { return std::make_unique<KsMutexImpl>(); }

void lockStaticInit() { staticInitMutex().lock(); }
void unlockStaticInit() { staticInitMutex().unlock(); }

}  // namespace ks
