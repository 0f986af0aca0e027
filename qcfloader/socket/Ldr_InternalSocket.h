// The object behind an Ldr_Socket: the system socket, the message-only window
// its events are posted to, the send queue and the composer records are
// written through. It owns itself: it lives until its window's last message,
// which comes after the two-stage close (first the owner is told, from a
// fresh message, then the handle and the window go). Created, used and
// destroyed on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kscore/base/SharedObj.h"
#include "kscore/conversation/xml/XmlComposer.h"
#include "platform/net/Net.h"
#include "qcfloader/socket/Ldr_SocketTransport.h"
#include "qcfloader/protocols/SocketRecords.gen.h"

namespace ks {

class Ldr_InternalSocketSite;
class Ldr_ThreadSpecific;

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

  OutboundPacketQueue queue_;
  std::uint32_t sentOffset_ = 0;
  Ldr_ThreadSpecific* thread_;
  std::unique_ptr<QcfComposer> composer_;
  SharedRef<sharedobj> pendingMarker_;
};

class Ldr_InternalSocket final : public win::WindowProc, public Ldr_ActiveConnectivity {
 public:
  static constexpr win::UINT kSocketMessage = win::WM_USER + 11;
  static constexpr win::UINT kDestroyStage = win::WM_USER + 12;
  static constexpr int kBufferSize = 204800;

  // A socket that connects to `remote`; raises the creation failures and an
  // immediate connect error. The site is not owned.
  static Ldr_InternalSocket* connect(Ldr_InternalSocketSite* site, std::unique_ptr<SS_SocketConfigRec> config,
                                     std::unique_ptr<SS_RemoteHostRec> remote);
  static Ldr_InternalSocket* listen(Ldr_InternalSocketSite* site, std::unique_ptr<SS_SocketConfigRec> config,
                                    std::unique_ptr<SS_ListenToRec> listenTo);
  // A connection taken from a listening socket (`sock` is its result, which
  // may be invalid: that fails like a failed creation).
  static Ldr_InternalSocket* accepted(Ldr_InternalSocketSite* site, std::unique_ptr<SS_SocketConfigRec> config,
                                      win::SOCKET sock);

  // The owner goes: no notification reaches it any more, and the socket
  // closes (a listening one without a shutdown).
  void detach();
  // Closes and deletes at once, without telling the site: for the thread's
  // end, when no message will be processed any more.
  void destroyNow();

  win::SOCKET handle() const { return sock_; }
  const SS_ListenToRec* listenRecord() const { return listenTo_.get(); }
  const SS_RemoteHostRec* remoteHost() const { return remote_.get(); }
  bool closing() const { return closing_; }

  // QcfTransport
  void sendNow() override;
  const std::string& peerName() const override { return peer_; }

  // WindowProc
  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;
  void onFinalMessage(win::HWND hwnd) override;

 protected:
  bool acceptsPackets() const override { return site_ && !closing_; }
  std::size_t sendImmediately(const char* data, std::size_t length) override;
  void reportWritten(int bytes) override;

 private:
  // Only the window's last message (or a creation that fails) deletes it.
  friend struct std::default_delete<Ldr_InternalSocket>;
  Ldr_InternalSocket(Ldr_InternalSocketSite* site, std::unique_ptr<SS_SocketConfigRec> config);
  ~Ldr_InternalSocket() override;

  // Creates the system socket unless one is given, the window and the event
  // selection; the window owns the object from then on.
  static Ldr_InternalSocket* create(std::unique_ptr<Ldr_InternalSocket> self, long events, bool setBuffers);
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
  void acceptConnection();
  void close();
  void abort();
  void enterClosing();
  void destroyStage();
  void recordPeer();
  void postDestroyStage();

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
};

}  // namespace ks
