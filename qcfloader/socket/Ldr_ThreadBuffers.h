// What the sockets of one thread share: the scratch string every socket
// composer writes a record into until its flush, and one receive buffer.
// Kept in the thread's attributes under "Ldr_ThreadSpecific" and owned by
// the thread context; used only on its thread.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

namespace ks {

class Ldr_InternalSocket;

class Ldr_ThreadSpecific {
 public:
  static constexpr std::size_t kReceiveBufferSize = 204800;

  // The calling thread's, created on first use.
  static Ldr_ThreadSpecific& current();

  Ldr_ThreadSpecific();
  // Sockets still open when their thread goes are closed and deleted here:
  // their windows would otherwise never see their last message.
  ~Ldr_ThreadSpecific();
  Ldr_ThreadSpecific(const Ldr_ThreadSpecific&) = delete;
  Ldr_ThreadSpecific& operator=(const Ldr_ThreadSpecific&) = delete;

  std::string output;
  std::string receiveBuffer;
  // Which socket's record the output string holds: a record whose compose
  // failed half-way must not end up in another socket's packet.
  const void* outputOwner = nullptr;

  // The receive buffer while no receive of this thread is using it, else
  // null: a handler that runs a nested message loop must not overwrite
  // bytes the outer receive is still parsing.
  char* borrowReceiveBuffer();
  void returnReceiveBuffer() { receiving_ = false; }

  void add(Ldr_InternalSocket* socket) { sockets_.insert(socket); }
  void remove(Ldr_InternalSocket* socket) { sockets_.erase(socket); }
  std::size_t socketCount() const { return sockets_.size(); }

 private:
  bool receiving_ = false;
  std::unordered_set<Ldr_InternalSocket*> sockets_;
};

}  // namespace ks
