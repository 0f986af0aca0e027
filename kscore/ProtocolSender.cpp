/*
 * Gives a record its tag where that differs, composes it and flushes the connection; a null record
 * sends nothing.
 */
#include "kscore/ProtocolSender.h"

#include "kscore/XmlShell.h"
#include "kscore/xml/XmlComposer.h"

namespace ks {

void sendRecord(XmlShell& shell, std::unique_ptr<XtagHandler> rec, const char* tag) {
  if (!rec) return;
  if (tag && rec->tag() != tag) rec->setTag(tag);
  rec->compose(shell.connection().composer());
  shell.connection().composer().flush();
}

}  // namespace ks
