// Resource-text lookups from 1 and 4 threads through the one manager lock
// (as viewer threads read status texts), and log events written by the XML
// file appender with and without a flush to disk per record.
//
// Counters: lookups_per_s, records_per_s.
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qcfloader/logging/LogConfig.h"
#include "qcfloader/resources/ResManager.h"

namespace {

using namespace ks;

// Times lookups in one shared manager and the writing of single log records to a temporary XML
// file. Both lookup benchmarks use the manager that filledManager builds on first use, and nothing
// here changes it once it is filled. The appender benchmark attaches an appender to a named logger
// for each run and detaches it again at the end. It relies on main having started log4cplus and
// silenced the root logger.
constexpr int kRids = 1000;

// The static's initializer runs once even when four threads arrive together: one fills the manager
// while the others wait, so none sees it half filled. The pointer is released from its owner and
// never deleted, so the manager lasts until the process ends.
ResManager& filledManager() {
  static ResManager* mgr = [] {
    ResManager* m = newResManager().release();
    for (int i = 0; i < kRids; ++i) {
      auto rec = newResTextRec();
      rec->Rid = "Player.NS:Status" + std::to_string(i);
      rec->En = "Status text number " + std::to_string(i);
      rec->Cht = "狀態 " + std::to_string(i);
      m->addResText(std::move(rec));
    }
    m->setLocale(kLocaleCht);
    return m;
  }();
  return *mgr;
}

void BM_TextByRid(benchmark::State& state) {
  ResManager& mgr = filledManager();
  // Built before the loop to keep string work out of the timing. Threads 0 to 3 ask for Status0,
  // Status37, Status74 and Status111.
  std::string rid = "Player.NS:Status" + std::to_string(state.thread_index() * 37 % kRids);
  for (auto _ : state) benchmark::DoNotOptimize(mgr.textByRid(rid));
  state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextByRid)->Threads(1)->Threads(4)->UseRealTime();

void BM_WideTextByRid(benchmark::State& state) {
  ResManager& mgr = filledManager();
  for (auto _ : state) benchmark::DoNotOptimize(mgr.wideTextByRid("Player.NS:Status7"));
  state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WideTextByRid)->Threads(1)->Threads(4)->UseRealTime();

void BM_XmlFileAppender(benchmark::State& state) {
  const bool immFlush = state.range(0) != 0;
  // The process id in the name keeps two runs at the same time from writing one file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("ks-bench-xml-" + std::to_string(::getpid()) + ".xml");
  VariantAttributeMap table;
  auto open = newOpenXmlFileAppenderRec();
  open->Appender = "Bench";
  open->FileName = file.string();
  open->Append = false;
  open->ImmFlush = immFlush;
  LogConfig::openXmlFileAppender(std::move(open), table);
  log4cplus::Logger logger = log4cplus::Logger::getInstance("Bench.Xml");
  logger.setAdditivity(false);
  // Without a level of its own this logger would inherit the root's OFF from main, and the timed
  // line would write nothing.
  logger.setLogLevel(log4cplus::ALL_LOG_LEVEL);
  logger.addAppender(LogConfig::findAppender(table, "Bench"));
  const std::string message(120, 'm');
  for (auto _ : state) LOG4CPLUS_INFO(logger, message);
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
  // getInstance hands back the same logger on the next run, so an appender left here would receive
  // that run's records too. The logger and the table both let go before the file is removed.
  logger.removeAllAppenders();
  table.clear();
  std::filesystem::remove(file);
}
BENCHMARK(BM_XmlFileAppender)->Arg(0)->Arg(1)->ArgName("ImmFlush");

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  // Only the benchmarked logger writes; the loader's own lines are not measured.
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
