/*
 * Guards one Charge with a mutex so that threads can share it; the first refusal or close reason
 * is kept and answers later resizes.
 */
#include "platform/com/SharedCharge.h"

namespace ks::com {

std::string SharedCharge::resize(const Cost& to, std::string_view what) {
  std::lock_guard lock(mutex_);
  if (!refused_.empty()) return refused_;
  if (!account_) return {};
  if (!charging_) {
    charge_ = account_->force({});
    charging_ = true;
  }
  refused_ = charge_.resize(to, what);
  return refused_;
}

void SharedCharge::close(std::string why) {
  std::lock_guard lock(mutex_);
  // Empty words would read as still open, hence the default.
  if (refused_.empty()) refused_ = why.empty() ? std::string("it was closed") : std::move(why);
}

std::string SharedCharge::refusal() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

Cost SharedCharge::cost() const {
  std::lock_guard lock(mutex_);
  return charge_.cost();
}

}  // namespace ks::com
