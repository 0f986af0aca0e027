#include "qcfloader/socket/ConversationReader.h"

#include <exception>

#include "kscore/base/AssertionException.h"
#include "kscore/base/KsLog.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/protocols/XmlShell.h"

namespace ks {

ConversationReader::ConversationReader(Routing routing, const char* errorPrefix, std::function<std::string()> peer)
    : routing_(routing), errorPrefix_(errorPrefix), peer_(std::move(peer)) {}

ConversationReader::~ConversationReader() {
  if (parser_) parser_->setRunning(false);
}

bool ConversationReader::read(XmlShell* shell, const char* data, int length) {
  if (!parser_) {
    if (!shell) return true;
    parser_ = newQcfParser(
        routing_ == Routing::kStream ? shell->newStreamConversationHandler() : shell->newConversationHandler(), nullptr);
    parser_->parseText("<Conversation>");
  }
  // Held here: both may outlive the reader during the parse.
  std::shared_ptr<QcfParser> parser = parser_;
  std::weak_ptr<char> alive = alive_;
  const char* const prefix = errorPrefix_;
  std::string failure;
  try {
    ParseBuffer buffer;
    buffer.data = data;
    buffer.length = length;
    parser->parseStream(buffer);
    return true;
  } catch (const AssertionException& e) {
    failure = assertionText(e);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!alive.expired() && peer_)
    LOG4CPLUS_ERROR(loaderLogger(), prefix << failure << " peer: " << peer_());
  else
    LOG4CPLUS_ERROR(loaderLogger(), prefix << failure);
  return false;
}

}  // namespace ks
