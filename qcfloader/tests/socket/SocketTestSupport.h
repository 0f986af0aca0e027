// Helpers for the socket tests: waiting while the calling thread's messages
// are pumped (socket notifications and timers run inside), a plain system
// socket peer on loopback whose waits pump too, so a test drives both ends
// from one thread, and a recorder of shell events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kscore/protocols/XmlShell.h"
#include "kscore/records/QcfProtocol.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/TestApartment.h"

namespace ks::stest {

using test::pumpFor;
using test::pumpUntil;

// One end of a TCP connection made with the system's calls, non-blocking.
class RawConnection {
 public:
  explicit RawConnection(int fd) : fd_(fd) {}
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Connects to 127.0.0.1:port, pumping while it waits; null on failure.
  static std::unique_ptr<RawConnection> connectTo(int port, int timeoutMs = 5000);

  void send(const std::string& bytes);
  // Reads (pumping) until the received text holds `needle`; what was
  // received up to and including it is consumed and returned, or "" on
  // timeout.
  std::string readUntil(const std::string& needle, int timeoutMs = 10000);
  // Everything received so far, consumed.
  std::string takeReceived();
  // Reads until the peer has closed (true) or the time is up.
  bool waitClosed(int timeoutMs = 10000);
  // Ends the connection with a reset, as a killed process does.
  void reset();
  void close();
  int fd() const { return fd_; }

 private:
  void readAvailable();
  int fd_;
  bool peerClosed_ = false;
  std::string received_;
};

// A listening system socket on 127.0.0.1 and a free port.
class RawListener {
 public:
  RawListener();
  // On the port `held` keeps, which refuses again once this goes.
  explicit RawListener(const test::RefusingPort& held);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  int port() const { return port_; }
  // Accepts one connection, pumping while it waits; null on timeout.
  std::unique_ptr<RawConnection> accept(int timeoutMs = 10000);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The echo test's login from the settings, and the answer to a good login.
std::string echoUser();
std::string echoPassword();
inline constexpr char kOk[] = "<LoginResult Status='200' Message='OK'/>";

// Records the shell events that reach it, and optionally a reaction.
class EventRecorder : public QcfProtocolBase {
 public:
  bool handleEvent(QcfShellEvent& event) override;
  std::unique_ptr<XtagHandler> createRootXtagHandler() override { return std::make_unique<XtagHandler>(); }
  void collectDispatchTarget(ParseFrame&, DispatchEntry*, int&, bool) override {}
  std::vector<std::int32_t> types;
  std::vector<std::string> texts;
  std::function<bool(QcfShellEvent&)> react;
  std::string joined() const;
  int count(std::int32_t type) const;
};

}  // namespace ks::stest
