// Throughput of the coding utility: the hash and ciphers of the crypto layer
// alone, and the stages as a chain runs them (blocks of the file reader's
// 4096 bytes, passed down by reference). Bytes/s is the figure to watch.
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>

#include <random>
#include <string>
#include <vector>

#include "codingutil/CryptBase.h"
#include "codingutil/CuContext.h"
#include "platform/crypto/Crypto.h"
#include "bench/BenchSupport.h"

namespace {

using namespace ks;

constexpr std::size_t kBlock = 4096;
// runStage copies a full kBlock at every step without shortening the last one, so this must stay a
// multiple of kBlock; 4 MB gives exactly 1024 blocks.
constexpr std::size_t kTotal = 4 << 20;

// The generator starts from the same fixed seed on each call, so the benchmarks all work on
// identical bytes and their rates can be compared. About one byte in five takes an arbitrary
// value; the others fall in 'a' to 'p'.
std::vector<std::uint8_t> sampleData() {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(kTotal);
  // Text-like: compressible, as the files this chain packs usually are.
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : 'a' + rng() % 16);
  return data;
}

void BM_Sha1(benchmark::State& state) {
  const auto data = sampleData();
  for (auto _ : state) {
    crypto::Hash h(crypto::HashAlgorithm::Sha1);
    h.update(data.data(), data.size());
    benchmark::DoNotOptimize(h.value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha1);

void BM_Cipher(benchmark::State& state) {
  auto data = sampleData();
  // The call below is given kTotal as the length and this larger size as the room in the buffer,
  // which leaves 16 bytes for the result to grow into.
  data.resize(data.size() + 16);
  const auto alg = state.range(0) == 4 ? crypto::CipherAlgorithm::Rc4 : crypto::CipherAlgorithm::Rc5;
  auto key = crypto::newCipherKey(alg, crypto::Bytes(16, 0x5A));
  for (auto _ : state) {
    std::size_t len = 0;
    key->encrypt(data.data(), kTotal, data.size(), true, &len);
    benchmark::DoNotOptimize(len);
  }
  // Counts kTotal, not data.size(), which would include the 16 spare bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Cipher)->Arg(4)->Arg(5);

struct NullStream final : CryptStream {
  void inputData(const CryptInput& ci) override { benchmark::DoNotOptimize(ci.bufLen); }
};

// One stage class fed in file-reader blocks; its output is dropped.
void runStage(benchmark::State& state, const std::string& className, const std::string& params) {
  const auto data = sampleData();
  for (auto _ : state) {
    // Context and stage are built anew in each iteration, so their setup is part of the measured
    // time, spread over 4 MB of input.
    Cu_Context ctx;
    ctx.init(nullptr);
    NullStream sink;
    // Registered before createCrypt, because the output record below refers to the sink by this
    // name.
    ctx.registerPreCreated("Sink", newInternalOutputCrypt(&sink));
    auto rec = newOpenCryptRec();
    rec->Class = className;
    if (!params.empty()) {
      auto alg = newCU_ParamRec();
      alg->N = "Algorithm";
      alg->V = params;
      rec->Body->Param(std::move(alg));
    }
    // The key is described by a nested Hash record: SHA1 as its algorithm, and a second parameter
    // without a name that carries the key text.
    if (className == "Encrypt") {
      auto keyHash = newOpenCryptRec();
      keyHash->Class = "Hash";
      auto alg = newCU_ParamRec();
      alg->N = "Algorithm";
      alg->V = "SHA1";
      keyHash->Body->Param(std::move(alg));
      auto material = newCU_ParamRec();
      material->V = "bench key";
      keyHash->Body->Param(std::move(material));
      rec->Body->KeyHash(std::move(keyHash));
    }
    auto out = newOpenCryptRec();
    out->Class = "Sink";
    rec->Body->OutputCrypt(std::move(out));
    auto stage = ctx.createCrypt(std::move(rec), nullptr);
    // The 100 bytes beyond the block are reported as capacity. Each block is copied in afresh
    // because the stage gets a writable pointer; the sample data itself stays unchanged for the
    // next iteration.
    std::vector<std::uint8_t> buf(kBlock + 100);
    for (std::size_t at = 0; at < data.size(); at += kBlock) {
      std::copy(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + kBlock), buf.begin());
      CryptInput ci;
      ci.pbBuffer = buf.data();
      ci.bufLen = static_cast<std::int32_t>(kBlock);
      ci.capacity = static_cast<std::int32_t>(buf.size());
      // True for the last block alone: at 4190208, adding 4096 reaches the full 4194304.
      ci.final = at + kBlock >= data.size();
      stage->inputData(ci);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_StageHash(benchmark::State& state) { runStage(state, "Hash", "SHA1"); }
void BM_StageEncryptRc4(benchmark::State& state) { runStage(state, "Encrypt", "RC4"); }
void BM_StageEncryptRc5(benchmark::State& state) { runStage(state, "Encrypt", "RC5"); }
void BM_StageDeflate(benchmark::State& state) { runStage(state, "Deflate", ""); }
BENCHMARK(BM_StageHash);
BENCHMARK(BM_StageEncryptRc4);
BENCHMARK(BM_StageEncryptRc5);
BENCHMARK(BM_StageDeflate);

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  return bench::runBenchmarks(argc, argv);
}
