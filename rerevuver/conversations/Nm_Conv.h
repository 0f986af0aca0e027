// The base of every live-view conversation: a receiver of the conversation
// protocol with a name, the cookie of the request that made it, its class
// name and the registry (site) through which it finds the others. A tag that
// a class does not handle raises "0 && \"No delegate\"".
//
// Owned by its registry (the live-view service or an event context) and used
// on that registry's apartment thread. The registry unlinks a conversation
// before it deletes it on Close, replacement and Reset, so that links to
// other conversations are broken first.
#pragma once

#include <memory>
#include <string>

#include "rerevuver/schema/LiveView.gen.h"

namespace ks {

class Nm_ConvSite;
class Nm_Recorder;
class Nm_Stream;
class Nm_Window;

class Nm_Conv : public NMConversationProtocol {
 public:
  Nm_Conv() = default;
  Nm_Conv(const Nm_Conv&) = delete;
  Nm_Conv& operator=(const Nm_Conv&) = delete;
  ~Nm_Conv() override;

  NMConversationProtocol* delegate(const std::string& tag) override;

  // Once, right after the registry has set the class, site, name and cookie.
  virtual void init() {}
  // Hands the record's stored calls to this conversation's handlers in
  // document order; the record is deleted also when a handler fails, and
  // the calls after the failing one with it.
  virtual void dispatchConversation(std::unique_ptr<NMConversationRec> rec);
  // Typed parts; "0" when the class has none.
  virtual Nm_Recorder* asRecorder();
  virtual Nm_Window* asWindow();
  virtual Nm_Stream* asStream();
  // Breaks the links to other conversations before the registry deletes it.
  virtual void unlink() {}
  // Writes the record on the conversation's media connection; "0" here.
  virtual void sendMediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec);

  // Set by the registry before init.
  void setIdentity(Nm_ConvSite* site, const std::string& name, const std::string& cookie);
  const std::string& name() const { return name_; }
  // The name as a log line shows it, escaped and cut: a page or a script
  // chose it.
  std::string logName() const;
  const std::string& cookie() const { return cookie_; }
  Nm_ConvSite& site() const;
  // Null before the registry set it (a conversation made on its own).
  Nm_ConvSite* siteOrNull() const { return convSite_; }

  // The class name it was created for ("Recorder", "EventManager" ...).
  std::string Class;

 private:
  std::string name_;
  std::string cookie_;
  Nm_ConvSite* convSite_ = nullptr;
};

}  // namespace ks
