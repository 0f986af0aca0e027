#include "platform/com/remoting/RemotingLog.h"

namespace ks::com::remoting {

log4cplus::Logger& remotingLogger() {
  // Never destroyed: a connection may still end while the program exits.
  static log4cplus::Logger* logger = new log4cplus::Logger(log4cplus::Logger::getInstance("Kestrin.Platform.Com"));
  return *logger;
}

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace ks::com::remoting
