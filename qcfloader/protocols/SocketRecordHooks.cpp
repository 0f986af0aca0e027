// Hand-written behaviour of the socket records.
#include "qcfloader/protocols/SocketRecords.gen.h"

namespace ks {

// Each address keeps the name it carries: a parsed one says "Addr", one the
// socket layer builds from the host's interface list says "SS_TcpIpAddress".
void SS_TcpIpInfoRec_Impl::composeChildren(QcfComposer& composer) {
  for (SS_TcpIpAddressRec* addr : AddrList)
    if (addr) addr->compose(composer);
}

}  // namespace ks
