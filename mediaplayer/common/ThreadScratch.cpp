/*
 * Gets the thread's scratch object through threadObject, which makes it on first use.
 */
#include "mediaplayer/common/ThreadScratch.h"

#include "mediaplayer/common/ThreadObject.h"

namespace ks {

Mx3_ThreadSpecific& Mx3_ThreadSpecific::instance() { return threadObject<Mx3_ThreadSpecific>("Mx3_ThreadSpecific"); }

}  // namespace ks
