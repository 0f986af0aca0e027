#include "rerevuver/drivers/Nm_ExtStream.h"

#include <vector>

#include "domainschema/VideoDriver.gen.h"

namespace ks {

Nm_ExtStream::~Nm_ExtStream() {
  const std::set<Nm_DriverStream*> left = std::move(subscribers_);
  for (Nm_DriverStream* s : left) s->onExtStreamGone(*this);
}

void Nm_ExtStream::deliverOutput(std::unique_ptr<NVDriverOutputRec> rec) {
  // A subscriber may leave (or be removed) while it handles its copy, so
  // the walk is over the set as it was.
  const std::vector<Nm_DriverStream*> now(subscribers_.begin(), subscribers_.end());
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (!subscribers_.count(now[i])) continue;
    std::unique_ptr<NVDriverOutputRec> copy = i + 1 < now.size() ? rec->clone() : nullptr;
    now[i]->onDriverOutput(std::move(rec));
    rec = std::move(copy);
    if (!rec) break;
  }
}

}  // namespace ks
