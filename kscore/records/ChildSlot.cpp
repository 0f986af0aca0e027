#include "kscore/records/ChildSlot.h"

namespace ks {

ChildSlot::ChildSlot(const ChildSlot& other) : p_(other.p_ ? other.p_->cloneRaw() : nullptr) {}

ChildSlot& ChildSlot::operator=(const ChildSlot& other) {
  if (this != &other) {
    XtagHandler* copy = other.p_ ? other.p_->cloneRaw() : nullptr;
    delete p_;
    p_ = copy;
  }
  return *this;
}

ChildSlot& ChildSlot::operator=(ChildSlot&& other) noexcept {
  if (this != &other) {
    delete p_;
    p_ = other.p_;
    other.p_ = nullptr;
  }
  return *this;
}

ChildSlot::~ChildSlot() { delete p_; }

void ChildSlot::setHandler(std::unique_ptr<XtagHandler> h) {
  delete p_;
  p_ = h.release();
}

std::unique_ptr<XtagHandler> ChildSlot::releaseHandler() {
  XtagHandler* p = p_;
  p_ = nullptr;
  return std::unique_ptr<XtagHandler>(p);
}

}  // namespace ks
