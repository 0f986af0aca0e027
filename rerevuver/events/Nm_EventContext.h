// The control's own conversation registry: one event manager per control
// name and the metadata queries, beside the script's live-view service. It
// handles NMConversation requests as the service does, with the service's
// conversation classes.
//
// Owned by the control; it owns its conversations and deletes them (in key
// order, without unlinking) with itself. Used on the control's thread.
#pragma once

#include <memory>
#include <string>

#include "kscore/base/VariantAttribute.h"
#include "rerevuver/events/Nm_EventManager.h"
#include "rerevuver/events/Nm_MetadataQuery.h"
#include "rerevuver/conversations/Nm_ConvRegistry.h"
#include "rerevuver/conversations/Nm_ConvSite.h"

namespace ks {

class Nm_EventContext {
 public:
  virtual ~Nm_EventContext() = default;
  // A new event manager (class "EventManager") under the name, replacing
  // any conversation of that name; the context owns it.
  virtual Nm_EventManager& createEventManager(const std::string& name) = 0;
  // A new metadata query (class "MetadataQuery") under the name.
  virtual Nm_MetadataQuery& createMetadataQuery(const std::string& name) = 0;
  virtual void dispatchConversation(std::unique_ptr<NMConversationRec> rec) = 0;
  virtual bool hasConvOfClass(const std::string& name, const std::string& className) = 0;
  // Whether a conversation of any class is held under the name, and how
  // many are held.
  virtual bool hasConv(const std::string& name) = 0;
  virtual std::size_t conversationCount() const = 0;
  // Raise "conv && conv->Class == \"EventManager\"" (or "MetadataQuery")
  // for a missing name or one of another class.
  virtual Nm_EventManager& eventManager(const std::string& name) = 0;
  virtual Nm_MetadataQuery& metadataQuery(const std::string& name) = 0;
  // The conversation of the name taken out of the registry, unlinked, or
  // null: for an owner that must keep it a while (its code may be running
  // below the caller) before deleting it.
  virtual std::unique_ptr<Nm_Conv> takeConversation(const std::string& name) = 0;
  // Who pays for the pictures of the context's players and closes those
  // refused (Nm_EventManagerSite); not owned, null for nobody.
  virtual void setOwner(Nm_EventManagerSite* owner) = 0;
};

class Nm_EventContextImpl final : public Nm_ConvSite, public Nm_EventContext {
 public:
  Nm_EventContextImpl();
  ~Nm_EventContextImpl() override;

  Nm_Conv& findConv(const std::string& name) override { return convs_.find(name); }
  Nm_Conv* findConvOrNull(const std::string& name) override { return convs_.findOrNull(name); }
  // Not offered here: "0".
  RerEvuverDriver& driverEndpoint(const std::string& name) override;
  Nm_ExtStream& extStream(const std::string& name) override;
  QcfLoader& context() override;
  Nm_DeviceGroup& deviceGroup() override;
  Nm_Apartment& getApartment(const std::string& name) override;

  Nm_EventManager& createEventManager(const std::string& name) override;
  Nm_MetadataQuery& createMetadataQuery(const std::string& name) override;
  void dispatchConversation(std::unique_ptr<NMConversationRec> rec) override { convs_.dispatch(std::move(rec)); }
  bool hasConvOfClass(const std::string& name, const std::string& className) override;
  bool hasConv(const std::string& name) override { return convs_.findOrNull(name) != nullptr; }
  std::size_t conversationCount() const override { return convs_.count(); }
  Nm_EventManager& eventManager(const std::string& name) override;
  Nm_MetadataQuery& metadataQuery(const std::string& name) override;
  std::unique_ptr<Nm_Conv> takeConversation(const std::string& name) override { return convs_.take(name); }
  void setOwner(Nm_EventManagerSite* owner) override { owner_ = owner; }
  std::shared_ptr<com::SharedCharge> newPictureCharge(Nm_Conv& conv) override {
    return owner_ ? owner_->newPictureCharge(conv) : Nm_ConvSite::newPictureCharge(conv);
  }
  void picturesRefused(Nm_Conv& conv, const std::string& why) override {
    if (owner_) owner_->picturesRefused(conv, why);
  }

 private:
  // A new conversation of class C under the name (the factory's classes do
  // not include these two).
  template <typename C>
  C& addNew(const std::string& name, const char* className);

  VariantAttributeMap registry_;
  Nm_ConvRegistry convs_;
  Nm_EventManagerSite* owner_ = nullptr;
};

std::unique_ptr<Nm_EventContext> createEventContext();

}  // namespace ks
