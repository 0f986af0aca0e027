// Who made the request this thread is serving: the process at the other
// end of a local server's connection, so that what a server object logs
// about its client (what went with it) names that client. Per thread.
#pragma once

#include <string>

namespace ks::com {

// "client 4242 (tavrel-cli)" while a request of that client is served on
// this thread; empty when the caller is in this process.
const std::string& callingPeer();

// Names `peer` as the caller for the life of the object; requests served
// inside another's wait nest, and the outer caller is named again after.
class ServingPeer {
 public:
  explicit ServingPeer(const std::string& peer);
  ~ServingPeer();
  ServingPeer(const ServingPeer&) = delete;
  ServingPeer& operator=(const ServingPeer&) = delete;

 private:
  const std::string* previous_;
};

}  // namespace ks::com
