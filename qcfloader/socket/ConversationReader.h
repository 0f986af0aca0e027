// Turns the bytes a socket receives into parser calls: the stream is read as
// the content of a Conversation element that never ends, with a parser of
// its own made on the first bytes. An XML error or a failing handler is
// logged at ERROR (the owner's prefix, the exception, and the peer when the
// owner names one) and read() answers false: a stream cannot be resumed
// after an error, so the owner closes its connection. Owned by the object
// behind one connection and used on its socket's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ks {

class QcfParser;
class XmlShell;

class ConversationReader {
 public:
  // How the shell routes the conversation's children: as a script does, or
  // as a network stream, where an element whose receiver fails is logged and
  // dropped and the stream goes on with the next.
  enum class Routing { kConversation, kStream };

  // `errorPrefix` (static text) starts the ERROR line; `peer`, when given,
  // names the peer at its end.
  ConversationReader(Routing routing, const char* errorPrefix, std::function<std::string()> peer = nullptr);
  // Bytes after the current element of a parse running below belong to a
  // connection that is gone.
  ~ConversationReader();
  ConversationReader(const ConversationReader&) = delete;
  ConversationReader& operator=(const ConversationReader&) = delete;

  // Parses `data`; the first bytes start the parse with the conversation
  // handler of `shell` (none yet: the bytes are dropped). What the parse
  // delivers may delete the reader and its owner; read() then touches
  // neither. False when parsing or a handler failed (logged).
  bool read(XmlShell* shell, const char* data, int length);

  // The cap of one record's markup and text (see QcfParser), named in the
  // error when crossed; applies from the next byte on.
  void setElementLimit(std::size_t bytes, const char* name);
  // The cap of one record's binary body, likewise.
  void setBinaryLimit(std::size_t bytes, const char* name);

  // Judges what the parse holds of the record being read (in bytes) after
  // each read: an answer other than empty is why the peer may not make it
  // hold that much, logged at WARN with the peer, and read() answers false
  // as for a parse error. Called with less as the record goes.
  using HoldCheck = std::function<std::string(std::size_t heldBytes)>;
  void setHoldCheck(HoldCheck check) { holdCheck_ = std::move(check); }

  // Stops the parse after the element being ended, from inside a handler;
  // the rest of the bytes wait in the reader (the owner stops reading the
  // socket meanwhile) until resume(), which parses them as read() does.
  void pause();
  bool resume(XmlShell* shell);
  bool paused() const { return paused_; }

 private:
  bool parse(const char* data, std::size_t length);

  Routing routing_;
  const char* errorPrefix_;
  std::function<std::string()> peer_;
  std::shared_ptr<QcfParser> parser_;
  std::size_t elementLimit_ = 0;
  const char* limitName_ = "";
  std::size_t binaryLimit_ = 0;
  const char* binaryLimitName_ = "";
  HoldCheck holdCheck_;
  bool paused_ = false;
  std::string waiting_;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace ks
