// What the generated sending proxies share: composing one record onto a
// shell's connection and flushing it. Used on the shell's apartment thread.
#pragma once

#include <memory>

#include "kscore/records/XtagHandler.h"

namespace ks {

class XmlShell;

// A sender's hold on its shell: the shell is not owned and may go first.
class ShellRef {
 public:
  explicit ShellRef(XmlShell* shell);
  // Raises "conn.get() && \"Not connected yet\"" once the shell is gone:
  // a sender whose shell was destroyed is no longer connected.
  XmlShell& get() const;
  XmlShell* raw() const { return shell_; }

 private:
  XmlShell* shell_;
  std::weak_ptr<void> alive_;
};

// Sets the record's tag to `tag` (null keeps the record's own, as for the
// macro-invocation catch-all), composes it into the shell's current
// connection, flushes, and deletes it; on any failure it is deleted too.
void sendRecord(const ShellRef& shell, std::unique_ptr<XtagHandler> rec, const char* tag);

}  // namespace ks
