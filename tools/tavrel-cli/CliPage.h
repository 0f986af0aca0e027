// The hosting page tavrel-cli plays for the control: a client site whose
// "Container" has a "Document" whose "Script" answers every function name,
// and the `_ITavrelEvents` sink. Each page call and each EventCallback
// prints one JSON line with the event object's properties. Used on the
// client's thread, where the control's calls arrive.
#pragma once

#include "platform/com/Dispatch.h"

namespace ks::cli {

// The site to give the control (IOleObject::SetClientSite).
com::ComPtr<com::IDispatch> newPageSite();
// The sink to advise on the control's `_ITavrelEvents` connection point.
com::ComPtr<com::IDispatch> newEventSink();

}  // namespace ks::cli
