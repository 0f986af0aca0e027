// What the generated sending proxies share: composing one record onto a
// shell's connection and flushing it. Used on the shell's apartment thread.
#pragma once

#include <memory>

#include "kscore/XtagHandler.h"

namespace ks {

class XmlShell;

// Sets the record's tag to `tag` (null keeps the record's own, as for the
// macro-invocation catch-all), composes it into the shell's current
// connection, flushes, and deletes it; on any failure it is deleted too.
void sendRecord(XmlShell& shell, std::unique_ptr<XtagHandler> rec, const char* tag);

}  // namespace ks
