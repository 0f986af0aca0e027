// The serving side of a local server: a class object published on the
// class's socket. Connections are accepted and served on the thread that
// started the listener (the server's main loop), a few in each round of
// that loop, so clients that keep arriving never hold its other work; a
// peer running as another user is refused. When the process has too few
// descriptors for a connection, the connections whose clients went are
// ended first; failing them, the connection that goes at the descriptor
// limit (ServerBounds.h: the oldest whose client holds no object and has no
// call under way, whatever it sent or locked) is dropped to make room, and
// the waiting client is taken.
// When there is none, or accepting fails otherwise, accepting pauses for
// AcceptBackoffMs and the failure is logged at most once a pause; clients
// wait meanwhile. Start and stop on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/AcceptBackoff.h"
#include "platform/com/ClassFactory.h"

namespace ks::com::remoting {

class ClassListener {
 public:
  // CO_E_OBJISREG when a live server already listens for the class,
  // E_ACCESSDENIED when the socket folder is not safe.
  static HRESULT start(REFCLSID clsid, ComPtr<IClassFactory> classObject, std::unique_ptr<ClassListener>* out);
  ~ClassListener();
  ClassListener(const ClassListener&) = delete;
  ClassListener& operator=(const ClassListener&) = delete;

 private:
  ClassListener(const CLSID& clsid, ComPtr<IClassFactory> classObject, int fd, std::string path);
  void onAcceptable();
  void acceptFailed(int error);
  void resumeAccepting();

  CLSID clsid_;
  ComPtr<IClassFactory> classObject_;
  int fd_;
  int watch_ = 0;
  std::string path_;
  // The pause after a failed accept.
  int pauseFd_ = -1;
  int pauseWatch_ = 0;
  win::AcceptBackoff backoff_;
};

// Connects to the local server of `clsid`, starting the registered program
// with "-Embedding" when none listens, and gives its class object (bound to
// the calling thread). See CoGetClassObject for the errors.
HRESULT getLocalServerClassObject(REFCLSID clsid, REFIID iid, void** out);

}  // namespace ks::com::remoting
