// Throughput of the package body's two layers, on 32 MiB each.
//
// BM_DecodeLzhStream reads the -lh5- streams that make-bench-data.py makes
// (bench/compare-lzh.sh makes them too) from MORVANE_BENCH_DATA, by default
// <build>/bench-data. Compare BM_DecryptStream with
//   openssl speed -evp bf-ecb -provider legacy -provider default
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "NorvStreamRoutines.h"

using namespace morvane;

namespace {

std::string BenchData(const std::string& name) {
  const char* dir = std::getenv("MORVANE_BENCH_DATA");
  return std::string(dir != nullptr ? dir : MORVANE_BENCH_DATA_DIR) + "/" + name;
}

bool LoadFile(const std::string& path, TMemoryStream& into) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  into.Clear();
  into.WriteBuffer(bytes.data(), bytes.size());
  return true;
}

void BM_DecodeLzhStream(benchmark::State& state, const char* sample) {
  TMemoryStream source;
  if (!LoadFile(BenchData(std::string(sample) + ".lzs"), source)) {
    state.SkipWithError("no bench data: run bench/package/make-bench-data.py <build>/bench-data");
    return;
  }
  TMemoryStream dest;
  for (auto _ : state) {
    source.SetPosition(0);
    dest.SetSize(0);
    DecodeLzhStream(source, dest);
    benchmark::DoNotOptimize(dest.Memory());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * dest.Size());
  state.counters["compressed_MiB"] = static_cast<double>(source.Size()) / (1 << 20);
}
BENCHMARK_CAPTURE(BM_DecodeLzhStream, text, "text")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLzhStream, mixed, "mixed")->Unit(benchmark::kMillisecond);

// Decrypting in place: each pass re-encrypts nothing, it just deciphers the
// same bytes again, which costs the same. The fill count is set so that
// nothing is cut.
void BM_DecryptStream(benchmark::State& state) {
  const std::size_t size = 32u << 20;
  std::vector<std::uint8_t> body(size);
  std::mt19937 rng(42);
  for (auto& b : body) b = static_cast<std::uint8_t>(rng());
  TMemoryStream stream;
  for (auto _ : state) {
    state.PauseTiming();
    stream.SetSize(0);
    stream.WriteBuffer(body.data(), body.size());
    state.ResumeTiming();
    DecryptStream(stream, "benchmark key");
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_DecryptStream)->Unit(benchmark::kMillisecond);

void BM_DecipherBuffer(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(32u << 20, 0x5A);
  TBlowfish cipher;
  cipher.PrepareKey("benchmark key");
  for (auto _ : state) {
    cipher.DecipherBuffer(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(buffer.size()));
}
BENCHMARK(BM_DecipherBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
