// Feeds arbitrary bytes to the conversation parser in chunks whose sizes come
// from the input itself, resolving elements as the core records. Every record
// that parses is composed, parsed again and composed again: the second and
// third forms must agree (the first may differ by XML normalisation).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/conversation/QcfParser.h"

namespace {

using namespace ks;

class Registry final : public XtagRegistrar {
 public:
  // Keyed by type name, so a second type registered under the same name replaces the first.
  void record(XtagSchemaGetter s) override { types[s()->impl()->traits()->typeName] = s; }
  void protocol(const char*, XtagSchemaGetter t) override { tables.push_back(t); }
  std::map<std::string, XtagSchemaGetter> types;
  std::vector<XtagSchemaGetter> tables;
};

// Built on first use and never freed, so it stays valid for whatever still runs while the process
// exits.
const Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    registerKsCoreProtocols(*reg);
    return reg;
  }();
  return *r;
}

class Root final : public XtagHandler {
 public:
  explicit Root(std::vector<std::unique_ptr<XtagHandler>>* out) : out_(out) {}
  // Looks the tag up among the children of the protocol tables first, in the order they were
  // registered, and falls back to the record types by name. A tag found in neither gives null,
  // meaning no handler for that element.
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    for (XtagSchemaGetter t : registry().tables)
      if (const AttrDefRec* d = t()->impl()->findChild(ctx.frame->tag)) return d->childSchema()->newRecord();
    auto it = registry().types.find(ctx.frame->tag);
    return it == registry().types.end() ? nullptr : it->second()->newRecord();
  }
  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> c) override {
    // Keeps at most 64 records per parse, which bounds the work that follows, as each kept record
    // is composed and parsed twice more. Later ones are destroyed on return.
    if (out_->size() < 64) out_->push_back(std::move(c));
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<XtagHandler>>* out_;
};

struct Sink final : QcfComposerCallback {
  std::string text;
  void write(const char* d, std::size_t n) override { text.append(d, n); }
  void flush() override {}
};

std::string compose(XtagHandler& rec) {
  Sink sink;
  // The sink is declared first because the composer writes into it; the text is read only after
  // the flush, when nothing is held back.
  auto c = newQcfComposer(nullptr, &sink);
  rec.compose(*c);
  c->flush();
  return sink.text;
}

std::vector<std::unique_ptr<XtagHandler>> parse(const std::uint8_t* data, std::size_t size, std::uint32_t seed) {
  std::vector<std::unique_ptr<XtagHandler>> out;
  // Root gets only a pointer to the list, so the list is declared before the parser and outlives
  // it.
  auto parser = newQcfParser(std::make_unique<Root>(&out), nullptr);
  // Opens an enclosing element, so that the elements in the input arrive as children of Root. It
  // is never closed, because input may stop anywhere.
  parser->parseText("<Conversation>");
  std::size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    // Gives a chunk of 1 to 97 bytes, and never 0, which would keep the loop from advancing. A
    // seed of 0 becomes 12345, whose upper half is 0, so the first chunk is 1 byte. The same seed
    // repeats the same cuts, so a failing input can be replayed.
    const std::size_t chunk = 1 + (seed >> 16) % 97;
    ParseBuffer b;
    b.data = reinterpret_cast<const char*>(data + at);
    b.length = static_cast<std::int32_t>(std::min(chunk, size - at));
    parser->parseStream(b);
    at += static_cast<std::size_t>(b.length);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static log4cplus::Initializer* init = new log4cplus::Initializer;
  (void)init;
  // Malformed input is the normal case here, and logging each complaint would slow the runs down.
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
  registry();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t seed;
  // Copied rather than read through a cast pointer, since the input need not be aligned for a
  // 32-bit value.
  std::memcpy(&seed, data, 4);
  std::vector<std::unique_ptr<XtagHandler>> records;
  try {
    records = parse(data + 4, size - 4, seed);
  } catch (const AssertionException&) {
    // Bad input is reported; what parsed before it still stands.
  }
  for (auto& rec : records) {
    const std::string once = compose(*rec);
    std::string twice, thrice;
    try {
      auto again = parse(reinterpret_cast<const std::uint8_t*>(once.data()), once.size(), seed);
      // One composed record must read back as exactly one; none or several means that the text
      // lost its bounds. The abort is what the fuzzer records as a crash.
      if (again.size() != 1) std::abort();
      twice = compose(*again[0]);
      // Another seed cuts the text at other places, so a result that depends on where chunks end
      // shows up as a difference between the two forms.
      auto third = parse(reinterpret_cast<const std::uint8_t*>(twice.data()), twice.size(), seed + 1);
      if (third.size() != 1) std::abort();
      thrice = compose(*third[0]);
    } catch (const AssertionException&) {
      std::abort();  // what the composer wrote must read back
    }
    if (twice != thrice) std::abort();
    (void)rec->cloneHandler();
  }
  return 0;
}
