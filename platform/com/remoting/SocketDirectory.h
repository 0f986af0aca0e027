// Where local servers listen: one Unix socket per published class,
// "<folder>/<class id>.sock", in a folder only the user can enter
// ($XDG_RUNTIME_DIR/vantorel-com, or /tmp/vantorel-com-<uid> when that is
// unset). A folder that exists but is not the user's own, or is open to
// others, is refused rather than used. Any thread.
#pragma once

#include <string>

#include "platform/com/Com.h"

namespace ks::com::remoting {

// The folder, created when missing; E_ACCESSDENIED (with the reason as the
// thread's error information) when it cannot be made safe.
HRESULT socketDirectory(std::string* dir);
// The socket path of a class; E_INVALIDARG when it would not fit a socket
// address.
HRESULT classSocketPath(REFCLSID clsid, std::string* path);
// Whether the peer of a connected Unix socket runs as this user.
bool peerIsSameUser(int fd);

}  // namespace ks::com::remoting
