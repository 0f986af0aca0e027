// Collects the name/value list an element is written with, keeping the
// values it formats alive until the element is written. On the stack of one
// compose call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

// Properties and variables whose names contain "password" (any letter case)
// hold secrets: their values are masked in every log form.
bool isSecretName(std::string_view name);

class AttributeCollector {
 public:
  explicit AttributeCollector(bool maskSecrets = false, bool cutTexts = false)
      : maskSecrets_(maskSecrets), cutTexts_(cutTexts) {}
  void add(const char* name, const char* value) {
    list_.push_back(name);
    list_.push_back(value);
  }
  // Keeps a formatted value alive until the element is written.
  void addOwned(const char* name, std::string value);
  // The list, null-terminated; with `cutTexts`, each long value cut as a
  // log line shows a page's or a peer's text (LogText.h).
  const char* const* terminated();
  bool maskSecrets() const { return maskSecrets_; }
  // Writes "***" for the value of every attribute collected under `name`.
  void mask(std::string_view name);
  bool empty() const { return list_.empty(); }

 private:
  bool maskSecrets_;
  bool cutTexts_;
  std::vector<const char*> list_;
  std::vector<std::unique_ptr<std::string>> owned_;
};

}  // namespace ks
