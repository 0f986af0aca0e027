// The long siege of the control's server: each attack alone and then every
// attack at once, eight attackers each, with the server's default settings,
// while another client calls it and gets its events (the run's files are
// kept in $ZUR_SIEGE_FOLDER when it is set), each on a server of its own.
// Its baseline is the same client's calls on the idle server, in the same
// run. Prints the figures:
// the server's memory at the start, at the most and after the siege, the
// other client's slowest answer idle and under the siege and their ratio,
// the log's bytes a second idle and under the siege, the server's processor
// time, and each verdict of the harness the tests run (tools/siege/Siege.h).
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/siege/Siege.h"

namespace {

// Each attack alone for half a minute, then all of them at once for a
// minute: alone, what one kind of attack does is not hidden by another's.
void BM_Siege(benchmark::State& state) {
  const auto& all = ks::siege::allAttacks();
  const auto which = static_cast<std::size_t>(state.range(0));
  ks::siege::SiegeOptions options;
  ks::siege::Round round;
  round.attacks = which < all.size() ? std::vector<ks::siege::Attack>{all[which]} : all;
  round.seconds = std::chrono::seconds(which < all.size() ? 30 : 60);
  options.rounds = {round};
  state.SetLabel(which < all.size() ? ks::siege::attackName(all[which]) : "every attack");
  options.attackers = 8;
  if (const char* folder = std::getenv("ZUR_SIEGE_FOLDER"))
    options.folder = std::string(folder) + "/" + std::to_string(which);
  options.baselineCalls = 100;
  options.say = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  // The server's own total, its default: the attackers are many
  // connections, and together they may make it hold that much.
  options.serverTotalBytes = 0;
  ks::siege::SiegeFigures f;
  for (auto _ : state) f = ks::siege::runSiege(options);
  std::printf("%s", f.report({}).c_str());
  // A server that did not start had no round.
  const ks::siege::RoundFigures r = f.rounds.empty() ? ks::siege::RoundFigures{} : f.rounds.front();
  state.counters["start_MiB"] = r.startMiB;
  state.counters["peak_MiB"] = r.peakMiB;
  state.counters["peak_x_start"] = r.startMiB > 0 ? r.peakMiB / r.startMiB : 0;
  state.counters["after_MiB"] = r.afterMiB;
  state.counters["idle_slowest_ms"] = f.idleSlowestMs;
  state.counters["slowest_ms"] = r.slowestMs;
  state.counters["slowest_x_idle"] = f.idleSlowestMs > 0 ? r.slowestMs / f.idleSlowestMs : 0;
  state.counters["idle_log_Bps"] = f.idleLogBytesPerSecond;
  state.counters["log_Bps"] = r.logBytesPerSecond;
  state.counters["log_x_idle"] = f.idleLogBytesPerSecond > 0 ? r.logBytesPerSecond / f.idleLogBytesPerSecond : 0;
  state.counters["server_cpu_s"] = r.serverCpuSeconds;
  state.counters["held"] = f.held({}) ? 1 : 0;
}
BENCHMARK(BM_Siege)
    ->DenseRange(0, static_cast<int>(ks::siege::allAttacks().size()))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
