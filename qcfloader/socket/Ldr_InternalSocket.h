// The object behind an Ldr_Socket: the system socket, the message-only window
// its events are posted to, the send queue and the composer records are
// written through. It owns itself: it lives until its window's last message,
// which comes after the two-stage close (first the owner is told, from a
// fresh message, then the handle and the window go). Created, used and
// destroyed on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kscore/base/SharedObj.h"
#include "kscore/markup/QcfComposer.h"
#include "platform/base/AcceptBackoff.h"
#include "platform/net/Net.h"
#include "qcfloader/protocols/SocketRecords.gen.h"
#include "qcfloader/socket/Ldr_SocketTransport.h"

namespace ks {

class Ldr_InternalSocket;
class Ldr_InternalSocketSite;
class Ldr_ThreadSpecific;

// Letting go of an internal socket detaches it: it closes and goes with its
// window's last message, never at once.
struct Ldr_InternalSocketDetach {
  void operator()(Ldr_InternalSocket* socket) const;
};
// The owner's handle on an internal socket.
using Ldr_InternalSocketPtr = std::unique_ptr<Ldr_InternalSocket, Ldr_InternalSocketDetach>;

// The send queue, its offset and the composer: what every socket shares.
class Ldr_ActiveConnectivity : public QcfTransport, public QcfComposerCallback {
 public:
  std::size_t pendingBytes() const override;
  OutboundPacketQueue& sendQueue() override { return queue_; }
  void setMarker(sharedobj* marker) override;
  void dropSent() override;
  std::uint32_t sentOffset() const override { return sentOffset_; }
  void enqueue(std::unique_ptr<OutboundPacket> packet) override;
  QcfComposer& composer() override;

  // QcfComposerCallback: pieces go to the thread's output string; a flush
  // turns it into one packet and sends at once.
  void write(const char* data, std::size_t length) override;
  void flush() override;

 protected:
  Ldr_ActiveConnectivity();
  ~Ldr_ActiveConnectivity() override;
  void clearQueue();
  // Whether a flush may still queue data; a closing socket drops it.
  virtual bool acceptsPackets() const = 0;
  // With nothing queued, a record goes straight from the scratch string:
  // sends what the socket takes now and returns how much that was (all of
  // it when the socket closed on an error, which discards the rest).
  virtual std::size_t sendImmediately(const char* data, std::size_t length) = 0;
  // Tells the owner what a flush sent, once the flush is done with the
  // scratch string (the owner may write again).
  virtual void reportWritten(int bytes) = 0;
  // A packet joined the queue (the socket may close in it).
  virtual void onQueued() {}

  OutboundPacketQueue queue_;
  // Bytes of every packet in the queue, sent or not.
  std::size_t queuedBytes_ = 0;
  std::uint32_t sentOffset_ = 0;
  Ldr_ThreadSpecific* thread_;
  std::unique_ptr<QcfComposer> composer_;
  SharedRef<sharedobj> pendingMarker_;
};

class Ldr_InternalSocket final : public win::WindowProc, public Ldr_ActiveConnectivity {
 public:
  static constexpr win::UINT kSocketMessage = win::WM_USER + 11;
  static constexpr win::UINT kDestroyStage = win::WM_USER + 12;
  static constexpr win::UINT kResumeRead = win::WM_USER + 13;
  // The RemoteHost's Address is no dotted IPv4 address: the connect fails.
  static constexpr win::UINT kNotAnAddress = win::WM_USER + 14;
  static constexpr int kBufferSize = 204800;
  // Whole buffers read for one read notification (a few megabytes).
  static constexpr int kReadsPerRound = 16;

  // A socket that connects to `remote`; raises the creation failures and an
  // immediate connect error. The site is not owned.
  static Ldr_InternalSocketPtr connect(Ldr_InternalSocketSite* site, std::unique_ptr<SS_SocketConfigRec> config,
                                       std::unique_ptr<SS_RemoteHostRec> remote);
  static Ldr_InternalSocketPtr listen(Ldr_InternalSocketSite* site, std::unique_ptr<SS_SocketConfigRec> config,
                                      std::unique_ptr<SS_ListenToRec> listenTo);
  // A connection taken from a listening socket (`sock` is its result, which
  // may be invalid: that fails like a failed creation).
  static Ldr_InternalSocketPtr accepted(Ldr_InternalSocketSite* site, std::unique_ptr<SS_SocketConfigRec> config,
                                        win::SOCKET sock);

  // The owner goes: no notification reaches it any more, and the socket
  // closes (a listening one without a shutdown).
  void detach();
  // Closes and deletes at once, without telling the site: for the thread's
  // end, when no message will be processed any more.
  void destroyNow();

  // The owner stops reading while it cannot take more input; what arrives
  // meanwhile waits in the system's buffer.
  void pauseReading(bool paused) { setReadPaused(kByOwner, paused); }
  // A listening socket whose accept failed: it stops accepting for the
  // back-off and logs the failure, at most once per back-off.
  void acceptFailed(int error);

  // While reading is stopped because the peer does not take what is sent
  // (the send queue passed its high-water mark): since when, on the steady
  // clock in milliseconds; 0 otherwise.
  std::int64_t stalledSinceMs() const { return stalledSinceMs_; }
  // When reading last went on after such a stop; 0 when it never stopped.
  std::int64_t readingSinceMs() const { return readingSinceMs_; }
  std::size_t sendQueueHigh() const { return sendQueueHigh_; }

  win::SOCKET handle() const { return sock_; }
  // Whom the socket's lines are about (platform/base/LogSource.h): the
  // source its maker logged for (the client that opened a control), else
  // its peer ("peer 127.0.0.1:3557"; an accepted one by its address alone).
  const std::string& logSource() const { return logSource_; }
  // The source of lines about a peer at `address` that nobody else speaks
  // for.
  static std::string peerSource(const std::string& address);
  const SS_ListenToRec* listenRecord() const { return listenTo_.get(); }
  const SS_RemoteHostRec* remoteHost() const { return remote_.get(); }
  bool closing() const { return closing_; }

  // QcfTransport
  void sendNow() override;
  const std::string& peerName() const override { return peer_; }
  // Why the last connect failed ("Connection refused", or that the address
  // is a name); empty before a connect has failed.
  const std::string& connectError() const { return connectError_; }

  // WindowProc
  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;
  void onFinalMessage(win::HWND hwnd) override;

 protected:
  bool acceptsPackets() const override { return site_ && !closing_; }
  void onQueued() override;
  std::size_t sendImmediately(const char* data, std::size_t length) override;
  void reportWritten(int bytes) override;

 private:
  // Only the window's last message (or a creation that fails) deletes it.
  friend struct std::default_delete<Ldr_InternalSocket>;
  Ldr_InternalSocket(Ldr_InternalSocketSite* site, std::unique_ptr<SS_SocketConfigRec> config);
  ~Ldr_InternalSocket() override;

  // Checks the system socket, creates the window, selects the events and
  // runs the kind's own `setup`; the window owns the object from the window's
  // creation on, so a failure after it closes the socket and lets the window
  // take the object with it.
  static Ldr_InternalSocketPtr create(std::unique_ptr<Ldr_InternalSocket> self, long events, bool setBuffers,
                                      const std::function<void(Ldr_InternalSocket&)>& setup);
  // A listening socket's setup: the address of its ListenTo record (or the
  // first free port from it, with Automatic), then the backlog.
  void bindAndListen();
  template <typename F>
  void guarded(const char* what, F&& f);
  void onSocketEvent(long event, int error);
  enum class SendResult { kSent, kWouldBlock, kClosed };
  // One system send; on an error other than "would block" the socket is
  // aborted or closed as the error asks.
  SendResult sendRange(const char* data, int length, int* sent);
  void receive();
  void send();
  void connectCompleted(int error);
  // Tells the owner, which hears of the close at once.
  void connectFailed(std::string reason);
  void acceptConnection();
  void close();
  void abort();
  void enterClosing();
  void destroyStage();
  void recordPeer();
  void postDestroyStage();
  // Reads the limits of the send queue and the accept back-off.
  void loadLimits();
  void sendWithoutDelay();
  void setReadPaused(unsigned reason, bool paused);
  void resumeAccepting();

  static constexpr unsigned kByOwner = 1;
  static constexpr unsigned kByQueue = 2;
  static constexpr std::uintptr_t kAcceptTimer = 1;

  win::HWND hwnd_ = 0;
  win::SOCKET sock_ = win::INVALID_SOCKET;
  Ldr_InternalSocketSite* site_;
  std::unique_ptr<SS_ListenToRec> listenTo_;
  std::unique_ptr<SS_RemoteHostRec> remote_;
  std::unique_ptr<SS_SocketConfigRec> config_;
  bool peerClosed_ = false;
  bool shutdownSent_ = false;
  bool closing_ = false;
  std::string peer_ = "(uncon)";
  std::string logSource_;
  std::string connectError_;
  unsigned readPausedBy_ = 0;
  // A read notification came while reading was paused.
  bool readDeferred_ = false;
  std::int64_t stalledSinceMs_ = 0;
  std::int64_t readingSinceMs_ = 0;
  std::size_t sendQueueHigh_ = 0;
  std::size_t sendQueueMax_ = 0;
  std::uint32_t acceptBackoffMs_ = 0;
  win::AcceptBackoff acceptBackoff_;
};

}  // namespace ks
