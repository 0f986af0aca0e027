// Every record class and protocol of the recorder's vocabulary, for tools
// that resolve elements by name (ksxml, tests). Any thread.
#pragma once

namespace ks {

class XtagRegistrar;

// Protocols come before plain records, so a tag a protocol names resolves to
// the protocol's record class.
void registerDomainSchema(XtagRegistrar& registrar);

}  // namespace ks
