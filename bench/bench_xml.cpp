// Parse and compose throughput of the conversation road, beside the least any
// reader must do: for media-like elements a memchr loop that copies the runs
// between tildes; for attribute-heavy records expat alone with empty handlers.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <log4cplus/initializer.h>

#include <string>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/conversation/StreamFeeder.h"
#include "bench/BenchSupport.h"

namespace {

using namespace ks;

// With 200 samples of 50 * 1024 bytes, the media stream carries 10,240,000 body bytes before
// composing adds tags and attributes.
constexpr int kSamples = 200;
constexpr std::size_t kBody = 50 * 1024;

using bench::StringSink;

std::unique_ptr<LogDataRec_Impl> mediaRecord(const std::string& body) {
  auto rec = newLogDataRec();
  rec->setTag("MS");
  rec->U = "Ch1";
  rec->L = 0;
  rec->F = "1700000000000";
  rec->N = 42;
  rec->body = body;
  return rec;
}

// Built on the first call and kept for the process, so the benchmarks that read it share the same
// bytes. Callers fetch it before their timing loop, which keeps the building out of the measured
// time.
const std::string& mediaStream() {
  static const std::string stream = [] {
    StringSink sink;
    auto composer = newQcfComposer(nullptr, &sink);
    const std::string body = bench::tildeBody(kBody, 1);
    for (int i = 0; i < kSamples; ++i) mediaRecord(body)->compose(*composer);
    // The flush comes before the read of sink.text, so that nothing still held by the composer is
    // left out of the stream.
    composer->flush();
    return sink.text;
  }();
  return stream;
}

const std::string& attributeStream() {
  static const std::string stream = [] {
    StringSink sink;
    auto composer = newQcfComposer(nullptr, &sink);
    // The values vary with i so that records differ: i = 17 gives channel1.xml, ImmFlush true and
    // the header text <!-- 17 -->. File names repeat after 16 records.
    for (int i = 0; i < 20000; ++i) {
      auto rec = newSetRecordingRec();
      rec->FileName = "C:/recordings/channel" + std::to_string(i % 16) + ".xml";
      rec->Append = true;
      rec->ImmFlush = (i & 1) != 0;
      rec->Format = "Tab";
      rec->Options = ":binary:sidefile:";
      rec->ExtraHeader = "<!-- " + std::to_string(i) + " -->";
      rec->compose(*composer);
    }
    composer->flush();
    return sink.text;
  }();
  return stream;
}

// Makes the same record for every element and drops it at its end tag.
class DropRoot final : public XtagHandler {
 public:
  explicit DropRoot(XtagFactoryFn make) : make_(make) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    // The wrapper element gets no record; any other tag is answered with a fresh one, whatever its
    // name, so a stream must hold a single kind of record.
    return ctx.frame->tag == "Conversation" ? nullptr : make_();
  }
  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> child) override {
    // Keeps the compiler from discarding the work on a record that nobody reads. The record itself
    // is freed on return, when the by-value parameter goes away.
    benchmark::DoNotOptimize(child.get());
    ++records;
    return nullptr;
  }
  long records = 0;

 private:
  XtagFactoryFn make_;
};

void parseInChunks(benchmark::State& state, const std::string& stream, XtagFactoryFn make) {
  // An argument of 0 means the whole stream in one piece; any other value is the piece size in
  // bytes.
  const std::size_t chunk = state.range(0) ? static_cast<std::size_t>(state.range(0)) : stream.size();
  for (auto _ : state) {
    // Parser and root are made anew inside the loop, so their setup and destruction count towards
    // the measured time.
    auto root = std::make_unique<DropRoot>(make);
    auto parser = newQcfParser(std::move(root), nullptr);
    // The stream is a row of sibling elements, while XML allows one root, so a root is opened
    // first. It is never closed.
    parser->parseText("<Conversation>");
    feedStream(*parser, stream, chunk);
  }
  // Only the stream is counted, not the 14 bytes of the opening tag.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

std::unique_ptr<XtagHandler> makeLogData() { return newLogDataRec(); }
std::unique_ptr<XtagHandler> makeSetRecording() { return newSetRecordingRec(); }

void BM_ParseMedia(benchmark::State& state) { parseInChunks(state, mediaStream(), &makeLogData); }
BENCHMARK(BM_ParseMedia)->Arg(0)->Arg(1460)->Arg(1)->Unit(benchmark::kMillisecond);

// The least a reader must do: find the tildes and copy the runs between them.
void BM_BaselineTildeCopy(benchmark::State& state) {
  const std::string& stream = mediaStream();
  for (auto _ : state) bench::tildeCopyBaseline(stream, kBody);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_BaselineTildeCopy)->Unit(benchmark::kMillisecond);

void BM_ComposeMedia(benchmark::State& state) {
  const std::string body = bench::tildeBody(kBody, 2);
  auto rec = mediaRecord(body);
  StringSink sink;
  // Room for twice the body lets the string be refilled after clear() without growing, as long as
  // the composed record stays below 102,400 bytes.
  sink.text.reserve(kBody * 2);
  auto composer = newQcfComposer(nullptr, &sink);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) {
      sink.text.clear();
      rec->compose(*composer);
      composer->flush();
      // Counts composed output rather than body bytes, and must follow the flush to see the
      // complete record.
      bytes += sink.text.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ComposeMedia)->Unit(benchmark::kMillisecond);

void BM_ParseAttributes(benchmark::State& state) { parseInChunks(state, attributeStream(), &makeSetRecording); }
BENCHMARK(BM_ParseAttributes)->Arg(0)->Arg(1460)->Arg(1)->Unit(benchmark::kMillisecond);

void XMLCALL onStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL onEnd(void*, const XML_Char*) {}
void XMLCALL onText(void*, const XML_Char*, int) {}

// expat alone tokenising the same XML with empty handlers.
void BM_BaselineExpatAttributes(benchmark::State& state) {
  const std::string& stream = attributeStream();
  // Same meaning of the argument as in parseInChunks, so that rows with equal arguments can be
  // compared.
  const std::size_t chunk = state.range(0) ? static_cast<std::size_t>(state.range(0)) : stream.size();
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    // 14 is the length of the tag. XML_FALSE tells expat that more follows, here and below, so the
    // open root is not reported as an error.
    XML_Parse(p, "<Conversation>", 14, XML_FALSE);
    // The last piece is cut to what remains: 3000 bytes in pieces of 1460 go as 1460, 1460 and 80.
    for (std::size_t at = 0; at < stream.size(); at += chunk)
      XML_Parse(p, stream.data() + at, static_cast<int>(std::min(chunk, stream.size() - at)), XML_FALSE);
    XML_ParserFree(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_BaselineExpatAttributes)->Arg(0)->Arg(1460)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must be constructed before the benchmarks run and live until they finish, since it brings
  // logging up and takes it down.
  log4cplus::Initializer logging;
  return bench::runBenchmarks(argc, argv);
}
