// Where the loader's resource tags end: ResText, ResGroup and Translate as the
// loader control endpoint receives them, and the dispatcher that plays one
// ResGroup's body with its prefix applied.
//
// A ResConfigHandler belongs to one loader control endpoint and runs on its
// apartment's thread; the table it fills is the process-wide resource
// manager, which locks for itself.
#pragma once

#include <memory>
#include <string>

#include "qcfloader/resources/ResManager.h"

namespace ks {

// The endpoint's handlers either delegate to a member of this class, or keep
// their own last-rid member and call the manager and ResGroupDispatcher the
// same way.
class ResConfigHandler : public ResConfigProtocol {
 public:
  explicit ResConfigHandler(ResManager& manager = resManager()) : manager_(manager) {}

  // Remembers the rid for later Translate tags, then makes the record the
  // rid's entry.
  void ResText(std::unique_ptr<ResTextRec> rec) override;
  // Plays the group's body through a ResGroupDispatcher aimed at this handler.
  void ResGroup(std::unique_ptr<ResGroupRec> rec) override;
  // Merges the record's texts into its Rid's entry, or, without a Rid, into
  // the entry of the last ResText.
  void Translate(std::unique_ptr<ResTextRec> rec) override;

  const std::string& lastResTextRid() const { return lastRid_; }

 private:
  ResManager& manager_;
  std::string lastRid_;
};

// Made on the stack for one ResGroup record. Every ResText of the body gets
// the group's Prefix before its Rid and every nested ResGroup before its own
// Prefix; Translate passes unchanged, because without a Rid it lands on the
// last ResText, whose rid already carries the prefix.
class ResGroupDispatcher final : public ResConfigProtocol {
 public:
  // `target` is not owned: the endpoint's resource facet.
  ResGroupDispatcher(std::unique_ptr<ResGroupRec> group, ResConfigProtocol& target)
      : group_(std::move(group)), target_(target) {}

  // Delivers the stored body to the operations below in document order.
  void run();

  void ResText(std::unique_ptr<ResTextRec> rec) override;
  void ResGroup(std::unique_ptr<ResGroupRec> rec) override;
  void Translate(std::unique_ptr<ResTextRec> rec) override;

 private:
  std::unique_ptr<ResGroupRec> group_;
  ResConfigProtocol& target_;
};

}  // namespace ks
