/*
 * Searches the chain of open elements through each frame's parent link, and replays one element's
 * start or end tag into a composer.
 */
#include "kscore/records/ParseFrame.h"

#include "kscore/markup/XmlComposer.h"

namespace ks {

std::string AttributeValueFilter::filterText(const std::string& value) { return value; }

XtagHandler* ParseFrame::nearestHandler() const {
  for (const ParseFrame* f = this; f; f = f->parent)
    if (f->handler) return f->handler.get();
  return nullptr;
}

bool ParseFrame::matchesPath(int n, const char* const* names) const {
  const ParseFrame* f = this;
  // With names {"b", null} this frame must be b and its parent must exist, whatever its tag; an n
  // of 0 matches.
  for (int i = 0; i < n; ++i, f = f->parent) {
    if (!f) return false;
    if (names[i] && f->tag != names[i]) return false;
  }
  return true;
}

void ParseFrame::write(XmlComposer& composer, Part part) const {
  if (part == kEnd) {
    composer.endElement(tag.c_str());
    return;
  }
  std::vector<const char*> list;
  list.reserve(attributes.size() + 1);
  for (const std::string& a : attributes) list.push_back(a.c_str());
  list.push_back(nullptr);
  composer.startElement(tag.c_str(), list.data());
}

ParseContext& ParseContext::empty() {
  // Both objects are shared by all callers and never deleted, so they stay usable during static
  // destruction.
  static ParseFrame* frame = new ParseFrame;
  static ParseContext* ctx = new ParseContext{frame, nullptr};
  return *ctx;
}

}  // namespace ks
