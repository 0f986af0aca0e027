/*
 * Passes each message through a chain of filters or observers and, in the dispatcher, on to its
 * window procedure. A chain walks its list by index and stops as soon as a callback has changed
 * the list, which modified_ reports.
 */
#include "kscore/execution/MessageLoop.h"

#include <algorithm>

namespace ks {
namespace {

bool chainSkips(const win::MSG& m) {
  return m.hwnd == 0 || win::GetParent(m.hwnd) == win::HWND_MESSAGE;
}

}  // namespace

bool Win32MessageDispatcher::filterMessage(Win32Message& message) {
  if (!message.noTranslate) win::TranslateMessage(&message.msg);
  win::DispatchMessage(&message.msg);
  return true;
}

bool Win32MessageFilterChainImpl::filterMessage(Win32Message& message) {
  // Most chains are empty; that answer needs no look-up of the window.
  if (filters_.empty() || chainSkips(message.msg)) return false;
  modified_ = false;
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    // Consumption counts even if the filter also changed the chain; otherwise a change ends the
    // pass with false, and the message goes on to later stages.
    if (filters_[i]->filterMessage(message)) return true;
    if (modified_) return false;
  }
  return false;
}

bool Win32MessageFilterChainImpl::observeMessage(Win32Message& message) {
  if (filters_.empty() || chainSkips(message.msg)) return false;
  modified_ = false;
  bool seen = false;
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    // An observer's true does not end the pass, so the observers after it still see the message.
    if (filters_[i]->observeMessage(message)) seen = true;
    if (modified_) break;
  }
  return seen;
}

void Win32MessageFilterChainImpl::addFront(Win32MessageFilter* filter) {
  filters_.push_front(filter);
  modified_ = true;
}

void Win32MessageFilterChainImpl::addBack(Win32MessageFilter* filter) {
  filters_.push_back(filter);
  modified_ = true;
}

void Win32MessageFilterChainImpl::remove(Win32MessageFilter* filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
  modified_ = true;
}

}  // namespace ks
