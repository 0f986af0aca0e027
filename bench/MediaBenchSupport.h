// What the benchmarks of media-like traffic share: payloads shaped like
// compressed video, a sink that keeps composed text, and the baseline every
// stream reader is measured against. Header only; each benchmark is its own
// program.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "kscore/conversation/QcfComposerImpl.h"

namespace ks::bench {

// Random bytes with about one tilde in 256, as compressed video has.
inline std::string makeMediaBody(unsigned seed, std::size_t size) {
  std::mt19937 rng(seed);
  std::string body(size, '\0');
  for (char& c : body) {
    c = static_cast<char>(rng() & 0xFF);
    if (c == '~') c = 'x';
  }
  for (std::size_t i = 0; i < body.size(); i += 128 + rng() % 256) body[i] = '~';
  return body;
}

struct StringSink final : QcfComposerCallback {
  std::string text;
  void write(const char* d, std::size_t n) override { text.append(d, n); }
  void flush() override {}
};

// The least a reader of a stream must do: find the tildes and copy the runs
// between them into a body of at most `bodySize` bytes.
inline void tildeCopyBaseline(const std::string& stream, std::size_t bodySize) {
  std::string body;
  body.reserve(bodySize + 64);
  const char* p = stream.data();
  const char* end = p + stream.size();
  while (p < end) {
    const char* t = static_cast<const char*>(std::memchr(p, '~', static_cast<std::size_t>(end - p)));
    if (!t) {
      body.append(p, end);
      break;
    }
    body.append(p, t);
    if (body.size() > bodySize) body.clear();
    p = t + 2;
  }
  benchmark::DoNotOptimize(body.data());
}

}  // namespace ks::bench
