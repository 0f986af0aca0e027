// A resolver the test holds, and a control that looks its hosts up with it:
// each lookup waits until the test answers its host, as one waits on a name
// server that is slow or never answers. The resolver is called on the
// lookups' own threads; the rest on any thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Dastrel/control/CTavrel.h"

namespace ks::test {

struct HeldResolver {
  bool resolve(const std::string& host, std::string* address, std::string* error) {
    std::unique_lock<std::mutex> lock(mutex);
    asked.push_back(host);
    wait.wait(lock, [&] { return answers.count(host) > 0; });
    const auto& [found, text] = answers.at(host);
    *(found ? address : error) = text;
    return found;
  }
  void answer(const std::string& host, bool found, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    answers[host] = {found, text};
    wait.notify_all();
  }
  bool wasAsked(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(asked.begin(), asked.end(), host) != asked.end();
  }
  std::mutex mutex;
  std::condition_variable wait;
  std::vector<std::string> asked;
  std::map<std::string, std::pair<bool, std::string>> answers;
};

class HeldResolverTavrel final : public CTavrel {
 public:
  HeldResolverTavrel(com::ModuleLock& module, std::shared_ptr<HeldResolver> resolver)
      : CTavrel(module), resolver_(std::move(resolver)) {}
  win::Ipv4Lookup::Resolver hostResolver() override {
    return [r = resolver_](const std::string& host, std::string* address, std::string* error) {
      return r->resolve(host, address, error);
    };
  }

 private:
  std::shared_ptr<HeldResolver> resolver_;
};

}  // namespace ks::test
