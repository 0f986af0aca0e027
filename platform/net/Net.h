// Non-blocking IPv4 TCP sockets in the shape the socket layer expects of the
// Windows socket services, with an asynchronous-select stand-in that posts
// socket events to a window, and the list of the machine's IPv4 interfaces.
//
// Sockets are handles of their own, not file descriptors: a closed handle is
// not handed out again for a long time, so a late call or a stale message
// naming it can never reach a newer socket. Every socket call sets the
// calling thread's last error (WSAGetLastError, the same slot as
// GetLastError) to a socket error number below, 0 on success. The calls keep
// the system's names; code in this namespace that wants the system's own
// calls writes ::socket, ::send and so on.
//
// Threading: a socket without selected events may be used from any thread,
// one thread at a time. Once WSAAsyncSelect has chosen a window, every call
// for that socket belongs to the thread that owns the window, since receives,
// sends and accepts re-arm notifications in that thread's wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinBase.h"
#include "platform/msg/Msg.h"

namespace ks::win {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;  // what "(SOCKET)(~0)" is for a 32-bit handle
constexpr int SOCKET_ERROR = -1;

// Socket error numbers, as callers branch on them and as logs show them.
constexpr int WSAEINTR = 10004;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;  // also a connect that is in progress
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;  // also a handle that was closed
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;

int WSAGetLastError();
void WSASetLastError(int code);

// "N(message)": the number and a short English message; unknown numbers get
// "Unknown error". socketErrorMessage gives the message alone.
std::string socketErrorText(int code);
std::string socketErrorMessage(int code);

// For tests: the calling thread's next `count` socket() calls fail with
// `code` as the system fails them (WSAEMFILE at the descriptor limit),
// without taking every descriptor of the process from everything else.
void FailSocketsForTests(int count, int code);

// Address family, socket types and protocols (the numbers are the same on
// both systems). Only IPv4 stream sockets over TCP are offered.
constexpr int kAfInet = 2;
constexpr int kSockStream = 1;
constexpr int kIpProtoTcp = 6;

// Option levels and names of setsockopt, with the numbers the Windows calls use.
constexpr int kSolSocket = 0xFFFF;
constexpr int kSoReuseAddr = 0x0004;
constexpr int kSoKeepAlive = 0x0008;
constexpr int kSoSndBuf = 0x1001;
constexpr int kSoRcvBuf = 0x1002;
constexpr int kTcpNoDelay = 0x0001;  // at level kIpProtoTcp

// shutdown directions.
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// An IPv4 address and port. `addr` is in network byte order, as inet_addr
// returns it; `port` is in host order.
struct InetAddress {
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
};
constexpr std::uint32_t kInaddrAny = 0;
constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;

// A strict dotted IPv4 address ("a.b.c.d", decimal, no names resolved) in
// network byte order, or kInaddrNone for anything else. parseIpv4 tells the
// broadcast address 255.255.255.255 apart from a failure.
std::uint32_t inet_addr(std::string_view text);
bool parseIpv4(std::string_view text, std::uint32_t* addr);
// "a.b.c.d" of an address in network byte order.
std::string formatIpv4(std::uint32_t addr);
// The dotted IPv4 address a host name stands for (the first the system's
// resolver gives; a dotted address stands for itself). Blocks while the
// resolver works. False, with the resolver's reason in `error`, when the
// name has no IPv4 address.
bool resolveIpv4(const std::string& host, std::string* address, std::string* error);

// A host looked up with resolveIpv4 (or `resolver`, which has its shape) on
// a thread of its own, so the calling thread serves its loop meanwhile: a
// resolver that never answers holds nothing but that thread. `done` runs on
// the calling thread's loop with the address, or false and the resolver's
// reason, unless the lookup went first: going drops the answer and never
// waits for the thread, which the resolver alone can end. `held` is let go
// on the lookup's thread as soon as the resolver returns, before `done`
// runs, so what counts lookups under way counts threads, not waiting
// answers. Throws std::system_error when no thread can be started.
class Ipv4Lookup {
 public:
  using Resolver = std::function<bool(const std::string&, std::string*, std::string*)>;
  using Done = std::function<void(bool found, const std::string& addressOrError)>;
  Ipv4Lookup(const std::string& host, Done done, std::shared_ptr<void> held = {}, Resolver resolver = resolveIpv4);
  ~Ipv4Lookup();
  Ipv4Lookup(const Ipv4Lookup&) = delete;
  Ipv4Lookup& operator=(const Ipv4Lookup&) = delete;

 private:
  struct State;
  void startLookupThread(const std::string& host, std::shared_ptr<void> held, Resolver resolver);
  std::shared_ptr<State> state_;
  int watch_ = 0;
};

// Every socket is non-blocking, closed on exec, and has urgent data inline
// (it reads as ordinary data, so a peer cannot stall the read notifications).
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);

// kSoReuseAddr lets a listener take a port whose old connections are still
// in TIME_WAIT. It never lets a second socket take a port another socket is
// listening on: that bind (or listen) fails with WSAEADDRINUSE.
int setsockopt(SOCKET s, int level, int optname, const void* value, int length);

int bind(SOCKET s, const InetAddress& local);
int listen(SOCKET s, int backlog);
// The new socket is independent of the listening one: it has no selected
// events. `peer` may be null. A failed accept re-arms FD_ACCEPT all the same.
// It fails with WSAEMFILE, leaving the connection waiting, while taking it
// would leave the process fewer than a small reserve of descriptors for its
// own files.
SOCKET accept(SOCKET s, InetAddress* peer);
// Always completes asynchronously: SOCKET_ERROR with WSAEWOULDBLOCK when the
// connect has started, and the outcome arrives as FD_CONNECT (0 or the error,
// e.g. WSAECONNREFUSED). Only an invalid call fails at once with another error.
int connect(SOCKET s, const InetAddress& remote);

// Bytes sent or received, or SOCKET_ERROR (WSAEWOULDBLOCK when nothing could
// be done now). recv returns 0 at the peer's orderly close. `flags` must be 0.
// A send never raises SIGPIPE: a connection that is gone gives
// WSAECONNRESET, or WSAESHUTDOWN after this side's own shutdown for sending.
int send(SOCKET s, const void* data, int length, int flags);
int recv(SOCKET s, void* buffer, int length, int flags);
int shutdown(SOCKET s, int how);

int getsockname(SOCKET s, InetAddress* local);
int getpeername(SOCKET s, InetAddress* peer);

// Socket events of WSAAsyncSelect.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;  // accepted, never posted: urgent data is inline
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr LPARAM WSAMAKESELECTREPLY(long event, int error) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(error) << 16) |
                             (static_cast<std::uint32_t>(event) & 0xFFFFu));
}
constexpr long WSAGETSELECTEVENT(LPARAM lParam) { return static_cast<long>(lParam & 0xFFFF); }
constexpr int WSAGETSELECTERROR(LPARAM lParam) { return static_cast<int>((lParam >> 16) & 0xFFFF); }

// Posts `message` to `hwnd` (wParam: the socket, lParam: WSAMAKESELECTREPLY)
// for each selected event; call it on the thread that owns the window.
// Events 0 cancels (messages already queued stay queued). A new call replaces
// the previous selection. The events are posted as follows:
// - FD_READ while data waits, once per recv call: the next one only after a
//   recv, whatever that recv took.
// - FD_ACCEPT while a connection waits, once per accept call.
// - FD_CONNECT when a connect ends, with 0 or the error; on success FD_WRITE
//   follows.
// - FD_WRITE only after a connect, or after a send failed with
//   WSAEWOULDBLOCK and room came free (an accepted socket gets none at first).
// - FD_CLOSE once, when the peer closed: with 0 after every byte before the
//   close has been received (so after the last FD_READ), or at once with the
//   error (WSAECONNRESET) when the connection was reset.
// Closing the socket stops its notifications; a socket whose window is gone
// stops notifying too.
int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events);

// Flags of an interface, with the numbers the interface record uses.
constexpr std::uint32_t IffUp = 1;
constexpr std::uint32_t IffBroadcast = 2;
constexpr std::uint32_t IffLoopback = 4;
constexpr std::uint32_t IffPointToPoint = 8;
constexpr std::uint32_t IffMulticast = 16;

// One IPv4 address of an interface; addresses are dotted texts. An interface
// without a broadcast address (loopback, point-to-point) shows "0.0.0.0".
struct InterfaceAddress {
  std::string address;
  std::string broadcastAddress;
  std::string netmask;
  std::uint32_t flags = 0;
};

// Every IPv4 address of every interface, in the order the system reports
// them, however many there are. False (and the error set) when the system
// cannot list them.
bool GetInterfaceList(std::vector<InterfaceAddress>* out);

}  // namespace ks::win
