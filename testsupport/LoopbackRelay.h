// A relay on 127.0.0.1 between a client a test runs and its server: it
// passes bytes both ways unchanged and counts a text in what the server
// sends (a keep-alive's answer, say), so that a test waits for the count the
// peers reached rather than for a time. Each connection it accepts gets a
// connection of its own to the server; either side closing closes both.
// On a port the test holds, it stands for a server that comes and goes: a
// client that reconnects while it is gone is refused, and never meets
// another program's server there.
// Made and read on the test's thread; it relays on a thread of its own,
// stopped with the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace ks::test {

class RefusingPort;

class LoopbackRelay {
 public:
  // On a port of its own, or on `held` while it lives.
  LoopbackRelay(int serverPort, std::string counted, const RefusingPort* held = nullptr);
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  // Where the client connects; 0 when no port could be had.
  int port() const { return port_; }
  // How often the server sent `counted`, over every connection so far.
  std::uint64_t counted() const { return counted_.load(); }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void run();

  int serverPort_;
  std::string text_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<std::uint64_t> counted_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace ks::test
