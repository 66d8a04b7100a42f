// The CRC-32 of resource names against zlib's `crc32` on the same bytes, per name, over 100,000
// distinct names of 20 to 60 bytes (the shape of the file lists' logical names).
//
// - GetCrc, GetCrcShuffled: `Crc::GetCrc`, as the layer asks for a name's key, over the names in
//   the order they were made and in another order;
// - Compute: the uncached CRC-32 (`Crc::Compute`);
// - ZlibCrc32: zlib's `crc32` on the same names.
//
// And the CRC-32 of file content, as downloads and file checks compute it: one 16 MiB buffer of
// random bytes, chained over 64 KiB chunks (MB/s in bytes_per_second):
// - ZlibCrc32Chunks: zlib's `crc32_z`;
// - LibdeflateCrc32Chunks: libdeflate's `libdeflate_crc32` (the same CRC, with the processor's
//   carry-less multiplication where it has it).

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "config/Crc.h"
#include "support/BenchSupport.h"

namespace {

constexpr size_t kNames = 100'000;

// "assets/<folder>/<base>_<n>.<ext>", padded with a folder to a random length of 20 to 60.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    const char* const folders[] = {"ui", "scene", "audio", "fx", "model/hero", "config", "atlas"};
    const char* const bases[] = {"panel", "button", "bg", "icon", "clip", "mesh", "table"};
    const char* const extensions[] = {"prefab", "png", "bytes", "mat", "asset"};
    std::mt19937 rng(12345);
    std::uniform_int_distribution<size_t> length(20, 60);
    std::vector<std::string> out;
    out.reserve(kNames);
    for (size_t i = 0; i < kNames; ++i) {
      std::string name = std::string("assets/") + folders[rng() % std::size(folders)] + "/" +
                         bases[rng() % std::size(bases)] + "_" + std::to_string(i) + "." +
                         extensions[rng() % std::size(extensions)];
      // A folder of the missing length in front; longer names stay as they are (at most 40 bytes).
      const size_t wanted = length(rng);
      if (const size_t pad = wanted > name.size() ? wanted - name.size() : 0; pad > 0) {
        name.insert(7, pad > 1 ? std::string(pad - 1, 'd') + "/" : std::string("d"));
      }
      out.push_back(std::move(name));
    }
    return out;
  }();
  return names;
}

void SetPerName(benchmark::State& state, const std::vector<std::string>& names) {
  size_t bytes = 0;
  for (const std::string& name : names) bytes += name.size();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["ns_per_name"] = benchmark::Counter(static_cast<double>(state.iterations() * names.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void MeasureGetCrc(benchmark::State& state, const std::vector<std::string>& names) {
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(tevo::Crc::GetCrc(name));
  }
  SetPerName(state, names);
}

// Names in the order they were made.
void GetCrc(benchmark::State& state) { MeasureGetCrc(state, Names()); }

// Names in another order, as the file lists and loaders ask. The copies are made in the new order,
// so that reading the names themselves costs what it costs the others.
void GetCrcShuffled(benchmark::State& state) {
  std::vector<size_t> order(Names().size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(99));
  std::vector<std::string> names;
  names.reserve(order.size());
  for (size_t i : order) names.push_back(Names()[i]);
  MeasureGetCrc(state, names);
}

void Compute(benchmark::State& state) {
  const auto& names = Names();
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(tevo::Crc::Compute(name.data(), name.size()));
  }
  SetPerName(state, names);
}

void ZlibCrc32(benchmark::State& state) {
  const auto& names = Names();
  for (auto _ : state) {
    for (const std::string& name : names) {
      benchmark::DoNotOptimize(
          crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size())));
    }
  }
  SetPerName(state, names);
}

constexpr size_t kContentBytes = size_t{16} << 20;
constexpr size_t kChunkBytes = 64 * 1024;

const std::vector<uint8_t>& Content() {
  static const std::vector<uint8_t> content = [] {
    std::vector<uint8_t> bytes(kContentBytes);
    std::mt19937_64 rng(4242);
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t word = rng();
      for (size_t b = 0; b < 8; ++b) bytes[i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    return bytes;
  }();
  return content;
}

template <typename Update>
void MeasureChunks(benchmark::State& state, Update update) {
  const auto& content = Content();
  for (auto _ : state) {
    uint32_t crc = 0;
    for (size_t at = 0; at < content.size(); at += kChunkBytes) crc = update(crc, content.data() + at, kChunkBytes);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}

void ZlibCrc32Chunks(benchmark::State& state) {
  MeasureChunks(state, [](uint32_t crc, const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32_z(crc, data, size));
  });
}

void LibdeflateCrc32Chunks(benchmark::State& state) {
  MeasureChunks(state, [](uint32_t crc, const uint8_t* data, size_t size) { return libdeflate_crc32(crc, data, size); });
}

BENCHMARK(GetCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(GetCrcShuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(Compute)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibCrc32Chunks)->Unit(benchmark::kMillisecond);
BENCHMARK(LibdeflateCrc32Chunks)->Unit(benchmark::kMillisecond);

}  // namespace
