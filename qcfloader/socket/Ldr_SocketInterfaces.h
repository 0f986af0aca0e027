// The machine's IPv4 interfaces as a record, for the log of a socket server
// that opens. Any thread.
#pragma once

#include <memory>

#include "qcfloader/protocols/SocketRecords.gen.h"

namespace ks {

// One "Addr" per IPv4 address of every interface, in the order the system
// reports them. Raises when the system cannot list them.
std::unique_ptr<SS_TcpIpInfoRec> listInterfaces();

}  // namespace ks
