#include "Dastrel/control/RetiredObjects.h"

#include <deque>

#include "platform/msg/Msg.h"

namespace ks {
namespace {

constexpr win::UINT kDeleteRetired = win::WM_USER + 1;

// A message-only window whose posted message is the next round of the loop.
class RetiredBin final : public win::WindowProc {
 public:
  ~RetiredBin() override {
    if (hwnd_ && win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
    deleteAll();
  }

  void add(std::shared_ptr<void> object) {
    objects_.push_back(std::move(object));
    if (posted_) return;
    if (!hwnd_ || !win::IsWindow(hwnd_)) hwnd_ = win::CreateWindowEx(win::HWND_MESSAGE, this);
    posted_ = hwnd_ && win::PostMessage(hwnd_, kDeleteRetired, 0, 0);
  }

  void deleteAll() {
    posted_ = false;
    // An object's destructor may retire further objects: they go too.
    while (!objects_.empty()) {
      std::shared_ptr<void> first = std::move(objects_.front());
      objects_.pop_front();
      first.reset();
    }
  }

  std::size_t size() const { return objects_.size(); }

  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override {
    if (msg == kDeleteRetired) {
      deleteAll();
      return 0;
    }
    if (msg == win::WM_NCDESTROY) hwnd_ = 0;
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
  }

 private:
  win::HWND hwnd_ = 0;
  bool posted_ = false;
  std::deque<std::shared_ptr<void>> objects_;
};

RetiredBin& bin() {
  thread_local RetiredBin b;
  return b;
}

}  // namespace

void retireLater(std::shared_ptr<void> object) {
  if (object) bin().add(std::move(object));
}

void deleteRetiredNow() { bin().deleteAll(); }

std::size_t retiredCount() { return bin().size(); }

}  // namespace ks
