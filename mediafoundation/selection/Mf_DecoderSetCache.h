// The decoder set: the registry value "DecoderSet" of HKEY_CURRENT_USER
// "Software\Vantorel\ZUR\LocalConsole", read once per process at the first
// question and kept, so a change applies at the next start. The process's
// cache is made on first use and kept until exit. Any thread.
#pragma once

#include <memory>
#include <string>

namespace ks {

class KsMutex;

class Mf_DecoderSetCache {
 public:
  Mf_DecoderSetCache();
  ~Mf_DecoderSetCache();
  Mf_DecoderSetCache(const Mf_DecoderSetCache&) = delete;
  Mf_DecoderSetCache& operator=(const Mf_DecoderSetCache&) = delete;

  static Mf_DecoderSetCache& instance();

  // A copy of the set; the first call reads the registry (two INFO lines).
  std::string decoderSet();

 private:
  std::string set_;
  bool needRead_ = true;
  std::unique_ptr<KsMutex> mutex_;
};

}  // namespace ks
