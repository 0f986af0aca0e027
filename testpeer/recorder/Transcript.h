// What the recorder received, one element a line ("c<connection> <element>"),
// so tests can assert on what a client sent. Secrets are written masked, as
// in the log. Owned by the recorder; used on its thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace ks {
class XtagHandler;
}

namespace ks::peer {

class Transcript {
 public:
  // An empty path writes nothing; a file that cannot be opened raises.
  explicit Transcript(const std::string& path);
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  void record(int connection, const XtagHandler& element);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace ks::peer
