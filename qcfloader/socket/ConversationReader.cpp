/*
 * Feeds one parser, made late and then kept, from runs of bytes that may end anywhere in a record.
 * read() makes the parser if needed, then parses the bytes or, while paused, appends them to
 * waiting_; resume() sends those through read() again. Handlers run inside parse() and may pause
 * or delete the reader, so parse() works on locals and asks the alive_ token before it touches a
 * member.
 */
#include "qcfloader/socket/ConversationReader.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/protocols/XmlShell.h"

namespace ks {

ConversationReader::ConversationReader(Routing routing, const char* errorPrefix, std::function<std::string()> peer)
    : routing_(routing), errorPrefix_(errorPrefix), peer_(std::move(peer)) {}

ConversationReader::~ConversationReader() {
  // A parse() further down the stack holds its own reference to the parser, which therefore
  // survives this and has to be told to stop.
  if (parser_) parser_->setRunning(false);
}

bool ConversationReader::read(XmlShell* shell, const char* data, int length) {
  if (!parser_) {
    if (!shell) return true;
    parser_ = newQcfParser(
        routing_ == Routing::kStream ? shell->newStreamConversationHandler() : shell->newConversationHandler(), nullptr);
    // The element is left open, so the parser keeps its state between reads and takes record after
    // record as its children.
    parser_->parseText("<Conversation>");
    parser_->setElementLimit(elementLimit_, limitName_);
    parser_->setBinaryLimit(binaryLimit_, binaryLimitName_);
  }
  if (paused_) {
    waiting_.append(data, static_cast<std::size_t>(length));
    return true;
  }
  return parse(data, static_cast<std::size_t>(length));
}

void ConversationReader::setElementLimit(std::size_t bytes, const char* name) {
  elementLimit_ = bytes;
  limitName_ = name;
  if (parser_) parser_->setElementLimit(bytes, name);
}

void ConversationReader::setBinaryLimit(std::size_t bytes, const char* name) {
  binaryLimit_ = bytes;
  binaryLimitName_ = name;
  if (parser_) parser_->setBinaryLimit(bytes, name);
}

void ConversationReader::pause() {
  paused_ = true;
  if (parser_) parser_->setRunning(false);
}

bool ConversationReader::resume(XmlShell* shell) {
  if (!paused_) return true;
  paused_ = false;
  if (parser_) parser_->setRunning(true);
  // Moved to a local first: a handler may pause again, and parse() then stores the new rest in
  // waiting_ while it still reads from this text.
  std::string waiting;
  waiting.swap(waiting_);
  if (waiting.empty()) return true;
  return read(shell, waiting.data(), static_cast<int>(waiting.size()));
}

bool ConversationReader::parse(const char* data, std::size_t length) {
  // Held here: both may outlive the reader during the parse.
  std::shared_ptr<QcfParser> parser = parser_;
  std::weak_ptr<char> alive = alive_;
  const char* const prefix = errorPrefix_;
  std::string failure;
  try {
    // Pieces the buffer's 32-bit counts can hold.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    // Counts what the parser took. The largest int length, 2147483647, goes in as pieces of
    // 1073741824 and 1073741823 bytes.
    std::size_t done = 0;
    while (done < length) {
      ParseBuffer buffer;
      buffer.data = data + done;
      buffer.length = static_cast<std::int32_t>(std::min(kPiece, length - done));
      parser->parseStream(buffer);
      if (alive.expired()) return true;
      done += static_cast<std::size_t>(buffer.position);
      if (buffer.stopped) {
        // Paused by a handler: what is left waits for resume().
        if (paused_) waiting_.assign(data + done, length - done);
        break;
      }
    }
    if (!holdCheck_) return true;
    const std::string why = holdCheck_(parser->heldBytes());
    if (why.empty()) return true;
    if (peer_)
      LOG4CPLUS_WARN(loaderLogger(), prefix << logSafe(why) << " peer: " << peer_());
    else
      LOG4CPLUS_WARN(loaderLogger(), prefix << logSafe(why));
    return false;
  } catch (const AssertionException& e) {
    failure = assertionText(e);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // A handler may have deleted the reader before it threw; peer_ is then gone, and only the locals
  // are used.
  if (!alive.expired() && peer_)
    LOG4CPLUS_ERROR(loaderLogger(), prefix << logSafe(failure) << " peer: " << peer_());
  else
    LOG4CPLUS_ERROR(loaderLogger(), prefix << logSafe(failure));
  return false;
}

}  // namespace ks
