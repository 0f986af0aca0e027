// The conversations of one live-view registry (the service, or an event
// context of the control) under "NmConv:" + name, and the handling of
// NMConversation requests on them: open, reuse, close or reset a
// conversation and hand it the request's calls. The registry's table owns
// the conversations; a conversation removed by a request is unlinked, then
// deleted. Used on the thread of the registry's apartment.
#pragma once

#include <memory>
#include <string>

#include "kscore/base/ObjectFactory.h"
#include "kscore/base/VariantAttribute.h"
#include "rerevuver/conversations/Nm_Conv.h"

namespace ks {

class Nm_ConvSite;

class Nm_ConvRegistry {
 public:
  // `table` and `site` are not owned. An event context warns about a Close
  // of a name it does not hold; the service closes such names silently.
  Nm_ConvRegistry(VariantAttributeMap& table, Nm_ConvSite& site, bool warnUnknownClose);

  Nm_Conv* findOrNull(const std::string& name) const;
  // How many conversations the table holds.
  std::size_t count() const;
  // Logs at ERROR and raises "obj && \"Undefined NmConv\"" for a missing name.
  Nm_Conv& find(const std::string& name) const;
  // Gives the conversation its site, name and cookie, runs init and stores
  // it; one stored under the name before is unlinked and deleted.
  Nm_Conv& add(const std::string& name, const std::string& cookie, std::unique_ptr<Nm_Conv> conv);
  // Takes the conversation of the name out of the table, unlinked; null
  // when there is none. The caller decides when it goes.
  std::unique_ptr<Nm_Conv> take(const std::string& name);
  // Types "Open", "OpenExisting", "Close", "Reset"; any other reuses the
  // conversation of the name. Failures of its handlers propagate; the
  // conversation then stays registered.
  void dispatch(std::unique_ptr<NMConversationRec> rec);

 private:
  Nm_Conv* create(const NMConversationRec& rec, Nm_Conv* existing);
  // Every conversation whose name begins with `name`, in key order.
  void removeFrom(const std::string& name);

  VariantAttributeMap& table_;
  Nm_ConvSite& site_;
  bool warnUnknownClose_;
};

// The process-wide factory of conversation classes ("Recorder",
// "EventManagerTester", ...), made on first use under the static
// initialisation lock; create and register take its own lock.
class NmConvFactoryManager : public ObjectFactoryManager<Nm_Conv> {
 public:
  static NmConvFactoryManager& instance();
};

// The conversation classes the factory starts with. The table is kept above
// the classes it names (rerevuver/BuiltInConversations.cpp), so that the
// registry includes none of them.
void addBuiltInConversations(NmConvFactoryManager& m);

// A new conversation of the class with its Class set, or null for a class
// that no factory knows (class names are case-sensitive).
std::unique_ptr<Nm_Conv> createConversation(const std::string& className);

}  // namespace ks
