/*
 * Plays the serving end of the name-query protocol over one non-blocking loopback connection at a
 * time. Each poll accepts if no connection is open, sends leftover output, and reads until the
 * socket is empty. The bytes collect in input_, from which takeElements cuts whole elements for
 * answer, and replies go out through output_. A connection_ of -1 means no peer, and the next poll
 * then tries to accept one.
 */
#include "rerevuver/tests/scan/NameQueryResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "kscore/markup/XmlComposer.h"

namespace ks::scantest {
namespace {

void makeNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// One pass from left to right, so a decoded character is never decoded again: "&amp;lt;" gives
// "&lt;", not "<".
std::string unescape(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {{"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'},
                                                          {"&gt;", '>'},    {"&#10;", '\n'}, {"&#13;", '\r'},
                                                          {"&amp;", '&'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
        out += c;
        i += std::char_traits<char>::length(entity);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string attribute(const std::string& element, const std::string& name) {
  // The leading whitespace keeps a name from matching the tail of a longer one. The value may stop
  // at the first apostrophe because one inside it arrives as "&apos;".
  const std::regex re("\\s" + name + "='([^']*)'");
  std::smatch m;
  return std::regex_search(element, m, re) ? unescape(m[1].str()) : std::string();
}

std::string quotedValue(const std::string& text) {
  std::string out = "'";
  appendEscaped(out, text);
  return out + "'";
}

}  // namespace

NameQueryResponder::NameQueryResponder(std::map<std::string, std::string> macs) : macs_(std::move(macs)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the system pick a free port, which getsockname reads back. On failure port_ stays
  // 0, which a test can check.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  makeNonBlocking(listener_);
  port_ = ntohs(addr.sin_port);
}

NameQueryResponder::~NameQueryResponder() {
  disconnect();
  if (listener_ >= 0) ::close(listener_);
}

void NameQueryResponder::poll() {
  if (connection_ < 0 && listener_ >= 0) {
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) return;
    makeNonBlocking(connection_);
  }
  if (connection_ < 0) return;
  flushOutput();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
    if (n > 0) {
      input_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // Zero means the peer closed; EAGAIN only means nothing more is there yet. Elements that came
    // before a close are still taken below.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) disconnect();
    break;
  }
  takeElements();
}

// The engine writes only empty elements, so each one ends at the first ">"
// (a ">" inside a value is escaped).
void NameQueryResponder::takeElements() {
  for (;;) {
    const std::size_t start = input_.find('<');
    if (start == std::string::npos) return;
    const std::size_t end = input_.find('>', start);
    // The rest of a split element comes with a later poll, so the part stays in input_.
    if (end == std::string::npos) return;
    const std::string element = input_.substr(start, end - start + 1);
    input_.erase(0, end + 1);
    answer(element);
  }
}

void NameQueryResponder::answer(const std::string& element) {
  if (element.rfind("<Login ", 0) == 0) {
    loggedIn_ = true;
    sendRaw("<LoginResult Status='200' Message='OK'/>");
  } else if (element.rfind("<Sx0Ack", 0) == 0) {
    sendRaw("<Sx0Ack/>");
  } else if (element.rfind("<Conversation", 0) != 0) {
    // Recorded before the lookup, so queries that get no answer show up in received() too.
    received_.push_back(element);
    if (element.rfind("<CxDnsQuery ", 0) != 0) return;
    const auto found = macs_.find(attribute(element, "IP"));
    if (found == macs_.end()) return;
    sendRaw("<CxDnsQueryResult Id=" + quotedValue(attribute(element, "Id")) + " IP=" + quotedValue(found->first) +
            " MAC=" + quotedValue(found->second) + "/>");
  }
}

void NameQueryResponder::sendRaw(const std::string& bytes) {
  output_ += bytes;
  flushOutput();
}

// What the socket does not take now waits for the next poll: the engine
// reads only while the same thread pumps.
void NameQueryResponder::flushOutput() {
  while (connection_ >= 0 && !output_.empty()) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(connection_, output_.data(), output_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      output_.erase(0, static_cast<std::size_t>(n));
    } else {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) disconnect();
      return;
    }
  }
}

void NameQueryResponder::disconnect() {
  if (connection_ >= 0) ::close(connection_);
  connection_ = -1;
  // Unsent bytes are dropped, so allSent must hold first if the peer is to get them.
  output_.clear();
}

}  // namespace ks::scantest
