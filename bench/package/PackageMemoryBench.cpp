// Peak heap use of LoadPackageStream against the package's size, and of
// StreamPackageStream, which holds no entry. Every
// allocation of this process is counted, so the peak includes the source
// stream holding the package (size S) itself; the counters report the peak
// above that as a multiple of S, and of the decoded collection image.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "NorvStreamCol.h"

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void Count(std::size_t n) {
  std::size_t live = gLive.fetch_add(n) + n;
  std::size_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
}

}  // namespace

// Counted by the allocator's own block sizes. GCC cannot see that these
// replace the global pair and flags malloc/free inside them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Count(malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  gLive.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
// Large stream buffers are aligned to huge pages.
void* operator new(std::size_t n, std::align_val_t align) {
  void* p = std::aligned_alloc(static_cast<std::size_t>(align), (n + static_cast<std::size_t>(align) - 1) &
                                                                    ~(static_cast<std::size_t>(align) - 1));
  if (p == nullptr) throw std::bad_alloc();
  Count(malloc_usable_size(p));
  return p;
}
void operator delete(void* p, std::align_val_t) noexcept {
  operator delete(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  operator delete(p);
}

using namespace morvane;

namespace {

std::string BenchData(const std::string& name) {
  const char* dir = std::getenv("MORVANE_BENCH_DATA");
  return std::string(dir != nullptr ? dir : MORVANE_BENCH_DATA_DIR) + "/" + name;
}

void MeasureLoad(benchmark::State& state, TMemoryStream& package) {
  const double size = static_cast<double>(package.Size());
  double peakAbove = 0, image = 0;
  for (auto _ : state) {
    TNorvStreams norv;
    std::size_t before = gLive.load();
    gPeak.store(before);
    norv.LoadPackageStream(package);
    peakAbove = static_cast<double>(gPeak.load() - before);
    image = 0;
    for (int i = 0; i < norv.Entries().Count(); ++i)
      image += static_cast<double>(norv.Entries().Stream(i).Size());
  }
  state.counters["package_MiB"] = size / (1 << 20);
  state.counters["peak_over_package"] = peakAbove / size;
  state.counters["peak_over_entries"] = image > 0 ? peakAbove / image : 0;
  state.counters["peak_with_source_over_package"] = (peakAbove + size) / size;
}

void BM_LoadPlainPackage(benchmark::State& state) {
  TMemoryStream package;
  package.WriteBuffer("  \x01\x02\x03\x04\x05\x06\x07\x08", 10);
  const std::int32_t count = 4;
  package.WriteBuffer(&count, 4);
  std::vector<std::uint8_t> data(8u << 20, 0x33);
  for (int i = 0; i < count; ++i) {
    std::string name = "file" + std::to_string(i) + ".dll";
    std::uint16_t n = static_cast<std::uint16_t>(name.size());
    std::int32_t len = static_cast<std::int32_t>(data.size());
    package.WriteBuffer(&n, 2);
    package.WriteBuffer(name.data(), name.size());
    package.WriteBuffer(&len, 4);
    package.WriteBuffer(data.data(), data.size());
  }
  MeasureLoad(state, package);
}
BENCHMARK(BM_LoadPlainPackage)->Unit(benchmark::kMillisecond)->Iterations(3);

// The sample's package in memory; false (and the benchmark skipped) when the
// data has not been made.
bool ReadSamplePackage(benchmark::State& state, const char* sample, TMemoryStream& package) {
  std::ifstream in(BenchData(std::string(sample) + ".trn"), std::ios::binary);
  if (!in) {
    state.SkipWithError("no bench data: run bench/package/make-bench-data.py <build>/bench-data");
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  package.WriteBuffer(bytes.data(), bytes.size());
  return true;
}

void BM_LoadCompressedPackage(benchmark::State& state, const char* sample) {
  TMemoryStream package;
  if (ReadSamplePackage(state, sample, package)) MeasureLoad(state, package);
}
BENCHMARK_CAPTURE(BM_LoadCompressedPackage, text, "text")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadCompressedPackage, mixed, "mixed")->Unit(benchmark::kMillisecond)->Iterations(3);

// The same packages streamed to a sink that drops the data, as the
// installer streams them into files: the peak should not grow with them.
class DroppingSink final : public TPackageSink {
 public:
  void Entry(const std::string&, std::int64_t size, TStream& data) override {
    std::uint8_t buffer[1 << 16];
    for (std::int64_t left = size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buffer));
      data.ReadBuffer(buffer, n);
      left -= static_cast<std::int64_t>(n);
    }
    decoded += static_cast<double>(size);
  }
  double decoded = 0;
};

void BM_StreamCompressedPackage(benchmark::State& state, const char* sample) {
  TMemoryStream package;
  if (!ReadSamplePackage(state, sample, package)) return;
  double peakAbove = 0, decoded = 0;
  for (auto _ : state) {
    TNorvStreams norv;
    DroppingSink sink;
    std::size_t before = gLive.load();
    gPeak.store(before);
    norv.StreamPackageStream(package, sink);
    peakAbove = static_cast<double>(gPeak.load() - before);
    decoded = sink.decoded;
  }
  state.counters["peak_KiB"] = peakAbove / 1024;
  state.counters["peak_over_entries"] = decoded > 0 ? peakAbove / decoded : 0;
}
BENCHMARK_CAPTURE(BM_StreamCompressedPackage, text, "text")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_StreamCompressedPackage, mixed, "mixed")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
