// A small name-query server for the IP-scan tests, on a loopback port: it
// accepts the engine's client pin, answers its Login, echoes keep-alives,
// keeps every element it receives, and answers each CxDnsQuery whose IP has
// a hardware address in its table. It works only while the test's thread
// calls poll (the pumping helpers do), so both ends run on that thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ks::scantest {

class NameQueryResponder {
 public:
  // `macs`: the answer's MAC per IP; an IP missing from it gets no answer.
  explicit NameQueryResponder(std::map<std::string, std::string> macs);
  ~NameQueryResponder();
  NameQueryResponder(const NameQueryResponder&) = delete;
  NameQueryResponder& operator=(const NameQueryResponder&) = delete;

  int port() const { return port_; }
  // Accepts, reads and answers what is there; never blocks.
  void poll();
  bool loggedIn() const { return loggedIn_; }
  // The elements received after the Login, keep-alives left out, as sent.
  const std::vector<std::string>& received() const { return received_; }
  // Writes bytes as they are (what the socket does not take yet goes out
  // on later polls).
  void sendRaw(const std::string& bytes);
  bool allSent() const { return output_.empty(); }
  // Ends the connection like a peer that vanishes.
  void disconnect();

 private:
  void takeElements();
  void answer(const std::string& element);
  void flushOutput();

  std::map<std::string, std::string> macs_;
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  bool loggedIn_ = false;
  std::string input_;
  std::string output_;
  std::vector<std::string> received_;
};

}  // namespace ks::scantest
