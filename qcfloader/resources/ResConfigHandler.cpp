/*
 * Brings resource tags into the table and flattens groups on the way. The handler gives a group to
 * a dispatcher, which sends the body's tags back to it with the prefix added.
 */
#include "qcfloader/resources/ResConfigHandler.h"

namespace ks {

void ResConfigHandler::ResText(std::unique_ptr<ResTextRec> rec) {
  lastRid_ = rec->Rid;
  manager_.addResText(std::move(rec));
}

void ResConfigHandler::ResGroup(std::unique_ptr<ResGroupRec> rec) { ResGroupDispatcher(std::move(rec), *this).run(); }

void ResConfigHandler::Translate(std::unique_ptr<ResTextRec> rec) { manager_.translate(lastRid_, std::move(rec)); }

void ResGroupDispatcher::run() {
  if (ResConfigProtocolStgImpl* body = group_->Body.get()) body->deliverAllTo(*this);
}

void ResGroupDispatcher::ResText(std::unique_ptr<ResTextRec> rec) {
  rec->Rid = group_->Prefix + rec->Rid;
  target_.ResText(std::move(rec));
}

void ResGroupDispatcher::ResGroup(std::unique_ptr<ResGroupRec> rec) {
  // Prefixes add up from the outside in: "a." around "b." around the Rid "c" stores "a.b.c".
  rec->Prefix = group_->Prefix + rec->Prefix;
  target_.ResGroup(std::move(rec));
}

void ResGroupDispatcher::Translate(std::unique_ptr<ResTextRec> rec) { target_.Translate(std::move(rec)); }

}  // namespace ks
