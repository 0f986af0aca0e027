/*
 * Composes one record onto the connection of a shell the sender does not own, asking the shell's
 * lifetime token first whether it still exists.
 */
#include "kscore/protocols/ProtocolSender.h"

#include "kscore/base/AssertionException.h"
#include "kscore/markup/QcfComposer.h"
#include "kscore/protocols/XmlShell.h"

namespace ks {

ShellRef::ShellRef(XmlShell* shell) : shell_(shell) {
  if (shell_) alive_ = shell_->lifetime();
}

XmlShell& ShellRef::get() const {
  // A null shell never sets alive_, so it fails here too.
  KS_CHECK(shell_ && !alive_.expired(), "conn.get() && \"Not connected yet\"");
  return *shell_;
}

void sendRecord(const ShellRef& shell, std::unique_ptr<XtagHandler> rec, const char* tag) {
  if (!rec) return;
  if (tag && rec->tag() != tag) rec->setTag(tag);
  XmlShell& s = shell.get();
  rec->compose(s.connection().composer());
  s.connection().composer().flush();
}

}  // namespace ks
