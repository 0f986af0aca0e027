/*
 * Asks the platform layer for the interface list and copies the entries into child records,
 * splitting the flag word into separate booleans. The caller owns the finished record tree, which
 * no longer depends on the system's list and can be streamed straight into a log line.
 */
#include "qcfloader/socket/Ldr_SocketInterfaces.h"

#include <vector>

#include "kscore/logging/KsLog.h"
#include "platform/net/Net.h"

namespace ks {

std::unique_ptr<SS_TcpIpInfoRec> listInterfaces() {
  std::unique_ptr<SS_TcpIpInfoRec> info = newSS_TcpIpInfoRec();
  std::vector<win::InterfaceAddress> list;
  if (!win::GetInterfaceList(&list))
    KS_FAIL_LOG(loaderLogger(),
                "WSAIoctl(sd, (0x40000000|(((long)sizeof(u_long)&0x7f)<<16)|(('t')<<8)|(127)), 0, 0, &InterfaceList, "
                "sizeof(InterfaceList), &nBytesReturned, 0, 0) != (-1)",
                win::socketErrorText(win::WSAGetLastError()));
  for (const win::InterfaceAddress& a : list) {
    std::unique_ptr<SS_TcpIpAddressRec> addr = newSS_TcpIpAddressRec();
    addr->setTag("Addr");
    addr->Address = a.address;
    addr->BroadcastAddress = a.broadcastAddress;
    addr->Netmask = a.netmask;
    // The flags are independent bits, so one address can be up, broadcast and multicast at once.
    // Comparing the masked word with zero gives a bool whatever the bit's position.
    addr->IffUp = (a.flags & win::IffUp) != 0;
    addr->IffBroadcast = (a.flags & win::IffBroadcast) != 0;
    addr->IffLoopback = (a.flags & win::IffLoopback) != 0;
    addr->IffPointToPoint = (a.flags & win::IffPointToPoint) != 0;
    addr->IffMulticast = (a.flags & win::IffMulticast) != 0;
    info->AddrList.append(std::move(addr));
  }
  return info;
}

}  // namespace ks
