// The properties of an event object the control hands over, read through
// IDispatch alone: their values by DISPID (the order they were set), their
// names from the object's "Dump" text, each name checked by asking the
// object for its DISPID together with "Dump" (two names at once create
// nothing). Used on the client's thread, inside the event.
#pragma once

#include "tools/tavrel-cli/JsonCall.h"

namespace ks::cli {

// {"name": value, ...} in the order the properties were set; times are
// numbers. An object that answers nothing of this gives {}.
Json readEventProps(com::IDispatch* object);

}  // namespace ks::cli
