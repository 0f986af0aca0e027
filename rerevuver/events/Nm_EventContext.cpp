/*
 * Keeps the control's conversations by name and creates the two classes used here, event managers
 * and metadata queries. Creation, lookup and dispatch all go through convs_, which works on
 * registry_. Lookups by class compare the Class string that addNew() stored, so that string must
 * match the C++ type created with it.
 */
#include "rerevuver/events/Nm_EventContext.h"

#include "kscore/base/AssertionException.h"
#include "platform/com/SharedCharge.h"
#include "rerevuver/apartments/Nm_Apartment.h"

namespace ks {

// Even the default answer is a real object, built on null, so the caller gets no null pointer.
std::shared_ptr<com::SharedCharge> Nm_EventManagerSite::newPictureCharge(Nm_Conv&) {
  return std::make_shared<com::SharedCharge>(nullptr);
}

// registry_ is declared before convs_, so it exists when convs_ receives it; *this is still under
// construction at that point.
Nm_EventContextImpl::Nm_EventContextImpl() : convs_(registry_, *this, true) {}

// Members are destroyed in reverse order, convs_ before registry_. Clearing here lets the
// conversations go while convs_ and this site still exist.
Nm_EventContextImpl::~Nm_EventContextImpl() { registry_.clear(); }

RerEvuverDriver& Nm_EventContextImpl::driverEndpoint(const std::string&) { KS_FAIL("0"); }
Nm_ExtStream& Nm_EventContextImpl::extStream(const std::string&) { KS_FAIL("0"); }
QcfLoader& Nm_EventContextImpl::context() { KS_FAIL("0"); }
Nm_DeviceGroup& Nm_EventContextImpl::deviceGroup() { KS_FAIL("0"); }

Nm_Apartment& Nm_EventContextImpl::getApartment(const std::string& name) {
  Nm_Apartment& apartment = findOrStartApartment(registry_, name, *this);
  // The control's thread serves every other client while a player's
  // apartment ends.
  apartment.leaveEndToWorker();
  return apartment;
}

// The reference is taken before the move, which leaves conv null; the object itself stays where it
// is. Class is set before add(), so the registry receives a conversation that is already labelled.
template <typename C>
C& Nm_EventContextImpl::addNew(const std::string& name, const char* className) {
  auto conv = std::make_unique<C>();
  conv->Class = className;
  C& made = *conv;
  convs_.add(name, "", std::move(conv));
  return made;
}

Nm_EventManager& Nm_EventContextImpl::createEventManager(const std::string& name) {
  return addNew<Nm_EventManagerImpl>(name, "EventManager");
}

Nm_MetadataQuery& Nm_EventContextImpl::createMetadataQuery(const std::string& name) {
  return addNew<Nm_MetadataQueryImpl>(name, "MetadataQuery");
}

// False both for a name that is not held and for one held by another class.
bool Nm_EventContextImpl::hasConvOfClass(const std::string& name, const std::string& className) {
  Nm_Conv* conv = convs_.findOrNull(name);
  return conv && conv->Class == className;
}

Nm_EventManager& Nm_EventContextImpl::eventManager(const std::string& name) {
  Nm_Conv* conv = convs_.findOrNull(name);
  // The check covers a missing name too, so the dereference below is reached only with a
  // conversation. The cast then relies on Class and the real type agreeing.
  KS_CHECK(conv && conv->Class == "EventManager", "conv && conv->Class == \"EventManager\"");
  return dynamic_cast<Nm_EventManagerImpl&>(*conv);
}

Nm_MetadataQuery& Nm_EventContextImpl::metadataQuery(const std::string& name) {
  Nm_Conv* conv = convs_.findOrNull(name);
  KS_CHECK(conv && conv->Class == "MetadataQuery", "conv && conv->Class == \"MetadataQuery\"");
  return dynamic_cast<Nm_MetadataQueryImpl&>(*conv);
}

std::unique_ptr<Nm_EventContext> createEventContext() { return std::make_unique<Nm_EventContextImpl>(); }

}  // namespace ks
