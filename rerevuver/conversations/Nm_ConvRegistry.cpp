/*
 * Turns conversation requests into changes of a table keyed by prefix plus name, and plays each
 * request's calls into the conversation found or made. dispatch chooses by request type, going
 * through create and add for a new conversation and through removeFrom for a reset. Whatever
 * leaves the table is unlinked while still alive, then deleted, except that take passes ownership
 * to its caller.
 */
#include "rerevuver/conversations/Nm_ConvRegistry.h"

#include <vector>

#include "kscore/base/AssertionException.h"
#include "kscore/base/KsMutex.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "rerevuver/base/RerEvuverLog.h"

namespace ks {
namespace {

constexpr char kConvPrefix[] = "NmConv:";

// Unlinks and deletes a conversation the table handed back.
void discard(std::unique_ptr<VABase> entry) {
  std::unique_ptr<Nm_Conv> conv = VariantAttributeT<Nm_Conv>::unwrap(std::move(entry));
  if (conv) conv->unlink();
}

}  // namespace

NmConvFactoryManager& NmConvFactoryManager::instance() {
  static NmConvFactoryManager* manager = nullptr;
  return *lazyStatic(manager, [] {
    // The built-in classes are registered before the pointer is returned to lazyStatic, so callers
    // get a filled factory.
    auto* m = new NmConvFactoryManager;
    addBuiltInConversations(*m);
    return m;
  });
}

std::unique_ptr<Nm_Conv> createConversation(const std::string& className) {
  std::unique_ptr<Nm_Conv> conv = NmConvFactoryManager::instance().create(className);
  // Set here because add runs init later, and init may read Class.
  if (conv) conv->Class = className;
  return conv;
}

Nm_ConvRegistry::Nm_ConvRegistry(VariantAttributeMap& table, Nm_ConvSite& site, bool warnUnknownClose)
    : table_(table), site_(site), warnUnknownClose_(warnUnknownClose) {}

Nm_Conv* Nm_ConvRegistry::findOrNull(const std::string& name) const {
  return table_.findObject<Nm_Conv>(kConvPrefix + name);
}

std::size_t Nm_ConvRegistry::count() const {
  std::size_t n = 0;
  for (VariantAttributeRange r = table_.prefixRange(kConvPrefix); r.valid(); r.next()) ++n;
  return n;
}

Nm_Conv& Nm_ConvRegistry::find(const std::string& name) const {
  Nm_Conv* conv = findOrNull(name);
  if (!conv) KS_FAIL_LOG(rerevuverLogger(), "obj && \"Undefined NmConv\"", name);
  return *conv;
}

Nm_Conv& Nm_ConvRegistry::add(const std::string& name, const std::string& cookie, std::unique_ptr<Nm_Conv> conv) {
  conv->setIdentity(&site_, name, cookie);
  // Runs before the table changes: if init raises, the new conversation is destroyed and the old
  // one stays stored. During init, a lookup of this name still finds the old one.
  conv->init();
  Nm_Conv& added = *conv;
  discard(table_.put(kConvPrefix + name, std::move(conv)));
  return added;
}

std::unique_ptr<Nm_Conv> Nm_ConvRegistry::take(const std::string& name) {
  std::unique_ptr<Nm_Conv> conv = VariantAttributeT<Nm_Conv>::unwrap(table_.take(kConvPrefix + name));
  if (conv) conv->unlink();
  return conv;
}

Nm_Conv* Nm_ConvRegistry::create(const NMConversationRec& rec, Nm_Conv* existing) {
  std::unique_ptr<Nm_Conv> made = createConversation(rec.Class);
  if (!made) {
    LOG4CPLUS_WARN(rerevuverLogger(), "Creation of object of given class failed: " << rec);
    // After a failed Open the request's calls therefore go to the conversation already under that
    // name, if there is one.
    return existing;
  }
  return &add(rec.Name, rec.Cookie, std::move(made));
}

void Nm_ConvRegistry::dispatch(std::unique_ptr<NMConversationRec> rec) {
  // Copied because the record is reset or moved away before the name's last use.
  const std::string name = rec->Name;
  Nm_Conv* conv = findOrNull(name);
  bool close = false;
  // Open replaces a conversation of the same name, while OpenExisting creates only when none
  // exists and otherwise falls through to reuse it.
  if (rec->Type == "Open" || (rec->Type == "OpenExisting" && !conv)) {
    conv = create(*rec, conv);
  } else if (rec->Type == "Close") {
    close = true;
  } else if (rec->Type == "Reset") {
    // The request's own calls reach no conversation.
    rec.reset();
    removeFrom(name);
    return;
  }
  if (!conv) {
    if (!close || warnUnknownClose_) LOG4CPLUS_WARN(rerevuverLogger(), "Undefined NvConv: " << name);
    return;
  }
  conv->dispatchConversation(std::move(rec));
  // Only the conversation that took the calls is closed, should a handler
  // have replaced it meanwhile.
  if (close && findOrNull(name) == conv) discard(table_.take(kConvPrefix + name));
}

void Nm_ConvRegistry::removeFrom(const std::string& name) {
  std::vector<std::string> keys;
  // Matching is by prefix: "cam" also removes "cam1" and "camera", and an empty name removes every
  // conversation. Keys are collected first because discard changes the table being walked.
  for (VariantAttributeRange r = table_.prefixRange(kConvPrefix + name); r.valid(); r.next()) keys.push_back(r.key());
  for (const std::string& key : keys) discard(table_.take(key));
}

}  // namespace ks
