// Every line of every log is laid out and thinned: the printable layout
// (escaping, and cutting past kLogLineLimit) beside log4cplus' own pattern
// layout with the same pattern, and a thinned appender beside the same
// appender unthinned, on lines of many kinds as a busy server writes them.
// The summary gives each one's ratio to its baseline.
#include <benchmark/benchmark.h>
#include <log4cplus/appender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstdio>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kscore/logging/PrintablePatternLayout.h"
#include "kscore/logging/ThinnedAppender.h"

namespace {

using namespace ks;
using Event = log4cplus::spi::InternalLoggingEvent;

constexpr char kPattern[] = "%D{%m/%d %X} %t %-5p -%x %m [%.20l]%n";

// Lines of a server with many clients: each kind with its numbers, names
// and addresses.
const std::vector<Event>& lines() {
  static const std::vector<Event> made = [] {
    std::vector<Event> out;
    for (int i = 0; i < 256; ++i) {
      const std::string n = std::to_string(i);
      const std::string messages[] = {
          "C" + n + ": cannot reach the recorder at 127.0.0." + n +
              ":554: Connection refused; the connection keeps trying",
          "com: the client " + std::to_string(4000 + i) + " (tavrel-cli) closed its connection after " + n + " calls",
          "Tavrel of client " + std::to_string(4000 + i) + " (tavrel-cli) events of control C" + n +
              ": invokeCallback: S_OK",
          "MR:q" + n + ": dropping Query.Event [" + std::to_string(1200 + i) + " bytes: 0000000167640028...]",
      };
      for (const std::string& m : messages)
        out.emplace_back("Kestrin.Dastrel", log4cplus::WARN_LOG_LEVEL, m, "Dastrel/control/CTavrel.cpp", 120 + i);
    }
    return out;
  }();
  return made;
}

// Lays each line out, as a file appender would before writing it.
class LayingOutAppender : public log4cplus::Appender {
 public:
  LayingOutAppender() = default;
  ~LayingOutAppender() override { destructorImpl(); }
  void close() override {}

 protected:
  void append(const Event& event) override {
    out_.str({});
    layout->formatAndAppend(out_, event);
    benchmark::DoNotOptimize(out_.tellp());
  }

 private:
  std::ostringstream out_;
};

void layOut(benchmark::State& state, std::unique_ptr<log4cplus::Layout> layout) {
  const std::vector<Event>& events = lines();
  std::ostringstream out;
  std::size_t i = 0;
  for (auto _ : state) {
    out.str({});
    layout->formatAndAppend(out, events[i++ % events.size()]);
    benchmark::DoNotOptimize(out.tellp());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PatternLayout(benchmark::State& state) {
  layOut(state, std::make_unique<log4cplus::PatternLayout>(kPattern));
}
void BM_PrintablePatternLayout(benchmark::State& state) {
  layOut(state, std::make_unique<PrintablePatternLayout>(kPattern));
}

void append(benchmark::State& state, log4cplus::Appender* appender) {
  log4cplus::SharedAppenderPtr owner(appender);
  owner->setLayout(std::make_unique<PrintablePatternLayout>(kPattern));
  const std::vector<Event>& events = lines();
  std::size_t i = 0;
  for (auto _ : state) owner->doAppend(events[i++ % events.size()]);
  state.SetItemsProcessed(state.iterations());
}

void BM_Appender(benchmark::State& state) { append(state, new LayingOutAppender); }
// Every line passes: what is measured is telling its kind and counting it.
void BM_ThinnedAppender(benchmark::State& state) {
  constexpr std::uint32_t kAll = std::numeric_limits<std::uint32_t>::max();
  append(state, new ThinnedAppender<LayingOutAppender>(LineBudget{kAll, kAll, kAll}));
}

BENCHMARK(BM_PatternLayout)->Repetitions(5);
BENCHMARK(BM_PrintablePatternLayout)->Repetitions(5);
BENCHMARK(BM_Appender)->Repetitions(5);
BENCHMARK(BM_ThinnedAppender)->Repetitions(5);

std::map<std::string, double> g_perLine;  // CPU ns a line, by benchmark

// Each benchmark's least processor time a line over its repetitions, for
// the summary: on a busy machine the wall clock says more of the others.
class PerLine : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const double ns = run.GetAdjustedCPUTime();
      const auto [it, added] = g_perLine.emplace(run.run_name.function_name, ns);
      if (!added && ns < it->second) it->second = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PerLine reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ratio = [](const char* measured, const char* baseline) {
    if (!g_perLine.count(measured) || !g_perLine.count(baseline) || g_perLine[baseline] <= 0) return;
    std::printf("%-26s %8.0f ns a line, %-16s %8.0f ns, ratio %.2f\n", measured, g_perLine[measured], baseline,
                g_perLine[baseline], g_perLine[measured] / g_perLine[baseline]);
  };
  ratio("BM_PrintablePatternLayout", "BM_PatternLayout");
  ratio("BM_ThinnedAppender", "BM_Appender");
  return 0;
}
