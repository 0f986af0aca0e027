// A socket server on an apartment thread of its own, for the benchmarks
// that measure a client against it: one listener "L" on a free port, one
// pin served by one shell, whose application protocol the program makes on
// the server's thread. Construct and destroy on the benchmark's thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kscore/base/ProcessContext.h"
#include "kscore/execution/Apartment.h"
#include "kscore/protocols/XmlShell.h"
#include "platform/msg/Msg.h"
#include "qcfloader/LoaderInterfaces.h"
#include "qcfloader/socket/Ldr_SocketServer.h"

namespace ks::bench {

// A blocking system socket listening on 127.0.0.1 and a free port, for the
// bare baselines; `address` gets where to connect.
inline int listenOnLoopback(sockaddr_in* address) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(address), sizeof *address);
  ::listen(listener, 1);
  socklen_t len = sizeof *address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(address), &len);
  return listener;
}

class ServerThread {
 public:
  using ProtocolMaker = std::function<std::unique_ptr<QcfProtocolBase>()>;

  ServerThread(std::string pin, ProtocolMaker makeProtocol)
      : pin_(std::move(pin)), makeProtocol_(std::move(makeProtocol)) {
    win::StartThread([this] { run(); }, &thread_);
    while (port_.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServerThread() {
    if (Apartment* ap = apartment_.load()) ap->deactivate();
    win::WaitForSingleObject(thread_, win::INFINITE);
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  int port() const { return port_.load(); }

 private:
  struct OneShell final : Ldr_SocketServerSite {
    XmlShell* shell = nullptr;
    XmlShell& shellFor(const std::string&) override { return *shell; }
  };

  std::unique_ptr<OpenSocketServerRec> record() const {
    auto rec = newOpenSocketServerRec();
    rec->Name = "Bench";
    auto listen = newSS_ListenToRec();
    listen->Name = "L";
    rec->Body->ListenTo(std::move(listen));
    auto bind = newSS_BindInboundRec();
    bind->Shell = pin_;
    bind->Pin = pin_;
    rec->Body->BindInbound(std::move(bind));
    return rec;
  }

  void run() {
    std::unique_ptr<Apartment> ap = createApartment(newApartmentConfigRec());
    std::unique_ptr<XmlShell> shell = newDefaultXmlShell();
    std::unique_ptr<QcfProtocolBase> protocol = makeProtocol_();
    shell->addProtocol(protocol.get());
    OneShell site;
    site.shell = shell.get();
    auto server = std::make_unique<Ldr_SocketServer>(record(), site);
    server->open();
    apartment_ = ap.get();
    port_ = server->listenerPort("L");
    ap->run();
    server.reset();
    ap->runUntilIdle();
    shell->removeProtocol(protocol.get());
    shell.reset();
    protocol.reset();
    dropCurrentThreadContext();
    apartment_ = nullptr;
  }

  const std::string pin_;
  ProtocolMaker makeProtocol_;
  win::HTHREAD thread_;
  std::atomic<int> port_{0};
  std::atomic<Apartment*> apartment_{nullptr};
};

}  // namespace ks::bench
