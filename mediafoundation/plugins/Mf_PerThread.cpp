/*
 * Ties COM initialisation to the lifetime of one object per thread, so each thread's initialise
 * call is paired with an uninitialise.
 */
#include "mediafoundation/plugins/Mf_PerThread.h"

#include "mediaplayer/common/ThreadObject.h"
#include "platform/com/Com.h"

namespace ks {

Mf_ThreadSpecific::Mf_ThreadSpecific() { com::CoInitialize(nullptr); }

Mf_ThreadSpecific::~Mf_ThreadSpecific() { com::CoUninitialize(); }

Mf_ThreadSpecific& Mf_ThreadSpecific::instance() { return threadObject<Mf_ThreadSpecific>("Mf_ThreadSpecific"); }

}  // namespace ks
