/*
 * Starts named workers on first request and routes what they send back. A reply carries a
 * conversation name in Id, looked up afresh for each record, so replies to a conversation that has
 * gone are dropped.
 */
#include "rerevuver/apartments/Nm_Apartment.h"

#include <atomic>
#include <cstdio>

#include "rerevuver/conversations/Nm_Conv.h"
#include "rerevuver/conversations/Nm_ConvSite.h"
#include "rerevuver/conversations/Nm_StreamBase.h"

namespace ks {

Nm_Apartment::Nm_Apartment(std::string name, Nm_ConvSite& site) : name_(std::move(name)), site_(site) {}

// Shut down here rather than in the base destructor, because shutdown may log through
// apartmentNameForLog, which is pure virtual once this class's part is gone.
Nm_Apartment::~Nm_Apartment() { shutdown(); }

void Nm_Apartment::MediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) {
  if (Nm_Conv* conv = site_.findConvOrNull(rec->Id)) conv->sendMediaFeedback(std::move(rec));
}

void Nm_Apartment::NMMessage(std::unique_ptr<NMMessageRec> rec) {
  if (rec->Code != kPicturesRefused) return;
  if (auto* stream = dynamic_cast<Nm_StreamBase*>(site_.findConvOrNull(rec->Id))) stream->picturesRefused();
}

std::string Nm_Apartment::apartmentName() {
  // Window handles and the like travel as 32-bit numbers, so the name is
  // made from a counter rather than from an address.
  static std::atomic<std::uint32_t> next{1};
  char text[16];
  // Five characters, eight digits and the terminator take 14 of the 16 bytes.
  std::snprintf(text, sizeof text, "NmAp.%08X", next.fetch_add(1));
  return text;
}

std::unique_ptr<Nm_Apartment::Worker> Nm_Apartment::createThreadHandler() {
  return std::make_unique<Nm_Thread>(*this, name_);
}

Nm_Apartment& findOrStartApartment(VariantAttributeMap& registry, const std::string& name, Nm_ConvSite& site) {
  const std::string key = "NmAp:" + name;
  if (Nm_Apartment* ap = registry.findObject<Nm_Apartment>(key)) return *ap;
  auto made = std::make_unique<Nm_Apartment>(name, site);
  // Started before it is registered, so a start that throws leaves no entry behind.
  made->startApartment();
  Nm_Apartment& ap = *made;
  registry.put(key, std::move(made));
  return ap;
}

}  // namespace ks
