// Parse and compose of the control protocol's bulk messages at 1x, 10x and
// 100x size: a reply of entry headers (10000 at 1x) through the control
// protocol's root handler into a receiver, and a briefcase update whose file
// carries 10 MB of binary content at 1x. Each benchmark times its baseline
// over the same bytes in the same run and reports the ratio ("x_base"):
// expat alone with empty handlers for parsing the headers, the bytes
// appended piece by piece to fresh memory for parsing the briefcase (its
// binary block never reaches expat, and expat would stop at the first "]]>"
// of the content), one copy of the bytes for composing. Both readers take the stream in 64 KB pieces. Both sides are
// timed in the thread's CPU time; time per item (per entry, per MB of the
// briefcase) should stay flat across the sizes.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <log4cplus/initializer.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "controlcenter/schema/ControlCenterProtocol.gen.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/protocols/XmlShell.h"

namespace {

using namespace ks;

constexpr int kEntries = 10000;
constexpr std::size_t kBriefcaseBytes = 10u << 20;
// Both readers get the stream in pieces of this size, as from a socket.
constexpr std::size_t kPiece = 64u << 10;

// Counts what it is given; the records are deleted as the dropping receiver's are.
struct Counting final : ControlCenterProtocolDummy {
  long headers = 0;
  long updates = 0;
  void EntryHeader(std::unique_ptr<Com_EntryHeaderRec>) override { ++headers; }
  void UpdateBriefcase(std::unique_ptr<UpdateBriefcaseRec>) override { ++updates; }
};

// Keeps nothing: composing is measured, not storing.
struct CountingSink final : QcfComposerCallback {
  std::size_t bytes = 0;
  void write(const char*, std::size_t n) override { bytes += n; }
  void flush() override {}
};

struct StringSink final : QcfComposerCallback {
  std::string text;
  void write(const char* d, std::size_t n) override { text.append(d, n); }
  void flush() override {}
};

std::unique_ptr<Com_EntryHeaderRec_Impl> header(int i) {
  auto h = newCom_EntryHeaderRec();
  h->Type = "VN_Userlog";
  h->Key = "entry-" + std::to_string(i);
  h->Key2 = "Ch" + std::to_string(i % 32);
  h->SortKey = std::to_string(1700000000 + i);
  h->Description = "motion on channel " + std::to_string(i % 32);
  h->TimeCreated = 17000000000000000LL + i * 10000LL;
  h->TimeUpdated = h->TimeCreated + 12345;
  h->ChgUuid = "0f8e6a52-7c1d-4e3b-9a2f-" + std::to_string(100000000000LL + i);
  return h;
}

// Printable bytes (expat must take them as text) with about one tilde in
// 256, which the stream escapes.
std::string fileBody(std::size_t size) {
  std::string body(size, 'a');
  unsigned x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    char c = static_cast<char>(' ' + (x >> 16) % 94);
    if (c == '<' || c == '&' || c == '~') c = 'x';
    body[i] = c;
  }
  for (std::size_t i = 0; i < size; i += 256) body[i] = '~';
  return body;
}

std::unique_ptr<UpdateBriefcaseRec_Impl> briefcase(std::size_t bytes) {
  auto file = newCom_FileRec();
  file->ContentType = "application/octet-stream";
  file->body = fileBody(bytes);
  auto entry = newCom_DataEntryRec();
  entry->Header->Type = "VN_Attachment";
  entry->Header->Key = "big";
  entry->Header->File.reset(std::move(file));
  auto update = newUpdateBriefcaseRec();
  update->Directory = "archive";
  update->Changes->DataEntry(std::move(entry));
  return update;
}

const std::string& headerStream(int scale) {
  static std::string cached[101];
  std::string& s = cached[scale];
  if (s.empty()) {
    StringSink sink;
    auto composer = newQcfComposer(nullptr, &sink);
    for (int i = 0; i < kEntries * scale; ++i) header(i)->compose(*composer);
    composer->flush();
    s = std::move(sink.text);
  }
  return s;
}

std::string briefcaseStream(int scale) {
  StringSink sink;
  auto composer = newQcfComposer(nullptr, &sink);
  briefcase(kBriefcaseBytes * static_cast<std::size_t>(scale))->compose(*composer);
  composer->flush();
  return std::move(sink.text);
}

void XMLCALL onStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL onEnd(void*, const XML_Char*) {}
void XMLCALL onText(void*, const XML_Char*, int) {}

// The thread's CPU time, user and system: the machine is shared, and wall
// time would count the other programs' turns as this one's.
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double seconds(double from) { return cpuNow() - from; }

// The best of three runs: the baselines run once per size, outside the
// benchmark loop, so a single slow run must not set the ratio.
template <typename F>
double bestOfThree(F&& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const double t0 = cpuNow();
    run();
    best = std::min(best, seconds(t0));
  }
  return best;
}

// expat alone over the same bytes with empty handlers, in seconds; negative
// when expat refuses them, so a baseline that stopped early is never a ratio.
double expatBaseline(const std::string& stream) {
  bool ok = true;
  const double best = bestOfThree([&] {
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    ok = XML_Parse(p, "<Conversation>", 14, XML_FALSE) == XML_STATUS_OK;
    for (std::size_t at = 0; ok && at < stream.size(); at += kPiece)
      ok = XML_Parse(p, stream.data() + at, static_cast<int>(std::min(kPiece, stream.size() - at)), XML_FALSE) ==
           XML_STATUS_OK;
    XML_ParserFree(p);
  });
  return ok ? best : -1;
}

// The bytes appended piece by piece to memory taken fresh each time, in
// seconds: the least a reader must do with a body it keeps.
double appendBaseline(const std::string& stream) {
  return bestOfThree([&] {
    std::string body;
    for (std::size_t at = 0; at < stream.size(); at += kPiece)
      body.append(stream.data() + at, std::min(kPiece, stream.size() - at));
    benchmark::DoNotOptimize(body.data());
  });
}

// One copy of the bytes into memory already in place, in seconds: the least
// a writer must do.
double copyBaseline(const std::string& stream) {
  std::string copy(stream.size(), '\0');
  return bestOfThree([&] {
    std::memcpy(copy.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(copy.data());
  });
}

// The stream through a shell with the control protocol bound to `receiver`.
void parseControlStream(const std::string& stream, ControlCenterProtocol& receiver) {
  std::unique_ptr<XmlShell> shell = newDefaultXmlShell();
  std::unique_ptr<ControlCenterProtocol> proxy = ControlCenterProtocolImpl::create(shell.get(), &receiver, "");
  shell->addProtocol(proxy.get());
  auto parser = newQcfParser(shell->newConversationHandler(), nullptr);
  parser->parseText("<Conversation>");
  for (std::size_t at = 0; at < stream.size(); at += kPiece) {
    ParseBuffer b;
    b.data = stream.data() + at;
    b.length = static_cast<std::int32_t>(std::min(kPiece, stream.size() - at));
    parser->parseStream(b);
  }
}

void report(benchmark::State& state, double total, double baseline, std::size_t bytes, long items) {
  const double perRun = total / static_cast<double>(state.iterations());
  state.counters["x_base"] = perRun / baseline;
  state.counters["ns_per_item"] = perRun * 1e9 / static_cast<double>(items);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ParseEntryHeaders(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const std::string& stream = headerStream(scale);
  const double baseline = expatBaseline(stream);
  if (baseline < 0) state.SkipWithError("expat refused the stream");
  double total = 0;
  for (auto _ : state) {
    Counting got;
    const double t0 = cpuNow();
    parseControlStream(stream, got);
    total += seconds(t0);
    if (got.headers != kEntries * scale) state.SkipWithError("headers lost");
  }
  report(state, total, baseline, stream.size(), static_cast<long>(kEntries) * scale);
}
BENCHMARK(BM_ParseEntryHeaders)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ComposeEntryHeaders(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const long n = static_cast<long>(kEntries) * scale;
  std::vector<std::unique_ptr<Com_EntryHeaderRec_Impl>> headers;
  headers.reserve(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) headers.push_back(header(static_cast<int>(i)));
  const double baseline = copyBaseline(headerStream(scale));
  double total = 0;
  for (auto _ : state) {
    CountingSink sink;
    auto composer = newQcfComposer(nullptr, &sink);
    const double t0 = cpuNow();
    for (auto& h : headers) h->compose(*composer);
    composer->flush();
    total += seconds(t0);
  }
  report(state, total, baseline, headerStream(scale).size(), n);
}
BENCHMARK(BM_ComposeEntryHeaders)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ParseBriefcase(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const std::string stream = briefcaseStream(scale);
  const double baseline = appendBaseline(stream);
  double total = 0;
  for (auto _ : state) {
    Counting got;
    const double t0 = cpuNow();
    parseControlStream(stream, got);
    total += seconds(t0);
    if (got.updates != 1) state.SkipWithError("briefcase lost");
  }
  report(state, total, baseline, stream.size(), static_cast<long>(kBriefcaseBytes >> 20) * scale);
}
BENCHMARK(BM_ParseBriefcase)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ComposeBriefcase(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  auto update = briefcase(kBriefcaseBytes * static_cast<std::size_t>(scale));
  // The written text goes into memory kept from run to run, as a socket's
  // send buffer would be.
  StringSink written;
  auto composer = newQcfComposer(nullptr, &written);
  update->compose(*composer);
  composer->flush();
  const std::size_t bytes = written.text.size();
  const double baseline = copyBaseline(written.text);
  double total = 0;
  for (auto _ : state) {
    written.text.clear();
    const double t0 = cpuNow();
    update->compose(*composer);
    composer->flush();
    total += seconds(t0);
    if (written.text.size() != bytes) state.SkipWithError("briefcase written differently");
  }
  report(state, total, baseline, bytes, static_cast<long>(kBriefcaseBytes >> 20) * scale);
}
BENCHMARK(BM_ComposeBriefcase)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
