// Where one end of a conversation writes: the connection a shell holds, its
// composer and recorder.
// Owned by the shell it is installed on; used on that shell's thread.
#pragma once

#include <memory>
#include <string>

namespace ks {

class ConversationRecorder;
class QcfComposer;
class XmlShell;
// The send side of a network connection; defined by the socket layer.
class QcfTransport;

class QcfConnection {
 public:
  virtual ~QcfConnection() = default;
  virtual void setShell(XmlShell* shell) = 0;
  // The previous recorder is closed and deleted.
  virtual void setRecorder(std::unique_ptr<ConversationRecorder> recorder) = 0;
  virtual QcfComposer& composer() = 0;
  // The underlying socket connection; null for local connections.
  virtual QcfTransport* transport() { return nullptr; }
  // A request to the connection itself; ignored unless a connection knows it.
  virtual void control(const std::string& /*request*/) {}
};

}  // namespace ks
