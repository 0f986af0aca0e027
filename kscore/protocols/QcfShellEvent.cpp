/*
 * Holds one shell notification as plain data: a type fixed at construction, plus a payload, a text
 * and a shell that setters fill in.
 */
#include "kscore/protocols/QcfShellEvent.h"

#include "kscore/base/AssertionException.h"
#include "kscore/records/XtagHandler.h"

namespace ks {
namespace {

class QcfShellEventImpl final : public QcfShellEvent {
 public:
  explicit QcfShellEventImpl(std::int32_t type) : type_(type) {}
  std::int32_t type() const override { return type_; }
  XtagHandler* payload() const override { return payload_.get(); }
  // The event owns its payload; setting another deletes the earlier one, so pointers got from
  // payload() before then dangle.
  void setPayload(std::unique_ptr<XtagHandler> p) override { payload_ = std::move(p); }
  void setText(const std::string& text) override {
    text_ = text;
    // Kept apart from text_ so that an empty text still counts as set.
    hasText_ = true;
  }
  bool hasText() const override { return hasText_; }
  const std::string& text() const override { return text_; }
  XmlShell& shell() const override {
    KS_CHECK(shell_, "shell");
    return *shell_;
  }
  void setShell(XmlShell* shell) override { shell_ = shell; }

 private:
  std::int32_t type_;
  std::unique_ptr<XtagHandler> payload_;
  bool hasText_ = false;
  std::string text_;
  XmlShell* shell_ = nullptr;
};

}  // namespace

std::unique_ptr<QcfShellEvent> newQcfShellEvent(std::int32_t type) {
  return std::make_unique<QcfShellEventImpl>(type);
}

}  // namespace ks
