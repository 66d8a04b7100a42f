// What the search for copies of the secret key costs tevo-pack build per byte of content: 16 MiB
// of each kind of content a release holds, none of it holding the key, searched by
// SecretKeyScanner::Finds (a build searches every byte of content twice: when it reads it and when
// it writes it out). Kinds: random bytes (compressed textures, audio, archives), base64 lines
// (76 characters, as the base64 tool folds them), a hex dump (16 bytes a line, spaced), JSON
// with words and numbers, and UTF-16LE text.
//
// The baseline, timed the same way, is the plain search the build made before the text forms
// were added: the raw seed, its hex text in any case and its base64 text (both alphabets), four
// Boyer-Moore-Horspool passes over the bytes. Counters: bytes_per_second (Google Benchmark's).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tevo-pack/SecretKeyScanner.h"

namespace {

constexpr size_t kBytes = 16 << 20;

std::array<uint8_t, 32> Seed() {
  std::array<uint8_t, 32> seed{};
  std::mt19937 random(11);
  for (auto& b : seed) b = static_cast<uint8_t>(random());
  return seed;
}

std::string Base64Line(std::mt19937& random) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line;
  for (int i = 0; i < 76; ++i) line += kAlphabet[random() % 64];
  return line + "\n";
}

std::string HexLine(std::mt19937& random) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string line;
  for (int i = 0; i < 16; ++i) {
    const uint32_t b = random() & 0xff;
    line += kDigits[b >> 4];
    line += kDigits[b & 15];
    line += i == 15 ? '\n' : ' ';
  }
  return line;
}

std::string JsonLine(std::mt19937& random) {
  static const char* kWords[] = {"level", "gold", "name", "reward", "quest", "dragon", "castle", "id"};
  return "{\"" + std::string(kWords[random() % 8]) + "\": " + std::to_string(random()) + ", \"text\": \"" +
         kWords[random() % 8] + " " + kWords[random() % 8] + "\"},\n";
}

enum Kind { kBinary, kBase64, kHexDump, kJson, kUtf16 };

const std::vector<uint8_t>& Content(Kind kind) {
  static std::array<std::vector<uint8_t>, 5> made;
  std::vector<uint8_t>& bytes = made[kind];
  if (!bytes.empty()) return bytes;
  std::mt19937 random(5 + kind);
  std::string text;
  while (text.size() < kBytes) {
    switch (kind) {
      case kBinary:
        text += static_cast<char>(random());
        break;
      case kBase64:
        text += Base64Line(random);
        break;
      case kHexDump:
        text += HexLine(random);
        break;
      case kJson:
        text += JsonLine(random);
        break;
      case kUtf16:
        for (const char c : JsonLine(random)) {
          text += c;
          text += '\0';
        }
        break;
    }
  }
  bytes.assign(text.begin(), text.begin() + kBytes);
  return bytes;
}

// The search before the text forms: four passes.
bool PlainSearch(std::span<const uint8_t> bytes, const std::array<uint8_t, 32>& seed) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : seed) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  auto base64 = [&](std::string_view alphabet) {
    std::string text;
    uint32_t bits = 0;
    int pending = 0;
    for (uint8_t b : seed) {
      bits = bits << 8 | b;
      pending += 8;
      while (pending >= 6 && text.size() < 42) text += alphabet[(bits >> (pending -= 6)) & 63];
    }
    return text;
  };
  auto contains = [&](std::string_view pattern) {
    const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    return std::search(begin, begin + bytes.size(), searcher) != begin + bytes.size();
  };
  struct Hash {
    size_t operator()(uint8_t c) const { return static_cast<size_t>(std::tolower(c)); }
  };
  struct Equal {
    bool operator()(uint8_t a, uint8_t b) const { return std::tolower(a) == std::tolower(b); }
  };
  const std::basic_string_view<uint8_t> lower(reinterpret_cast<const uint8_t*>(hex.data()), hex.size());
  const std::boyer_moore_horspool_searcher anyCase(lower.begin(), lower.end(), Hash{}, Equal{});
  return contains({reinterpret_cast<const char*>(seed.data()), seed.size()}) ||
         std::search(bytes.begin(), bytes.end(), anyCase) != bytes.end() ||
         contains(base64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")) ||
         contains(base64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
}

void BM_SecretKeyScanner(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Content(static_cast<Kind>(state.range(0)));
  const std::array<uint8_t, 32> seed = Seed();
  for (auto _ : state) {
    // Made per call, as the build makes it per file.
    const tevo::pack::SecretKeyScanner scanner(seed);
    if (scanner.Finds(bytes)) state.SkipWithError("found a key that is not there");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_PlainSearchBaseline(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Content(static_cast<Kind>(state.range(0)));
  const std::array<uint8_t, 32> seed = Seed();
  for (auto _ : state) {
    if (PlainSearch(bytes, seed)) state.SkipWithError("found a key that is not there");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// content:0 binary, 1 base64 lines, 2 hex dump, 3 JSON, 4 UTF-16LE JSON.
void Kinds(benchmark::internal::Benchmark* b) {
  b->ArgNames({"content"});
  for (int kind = kBinary; kind <= kUtf16; ++kind) b->Arg(kind);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SecretKeyScanner)->Apply(Kinds);
BENCHMARK(BM_PlainSearchBaseline)->Apply(Kinds);

}  // namespace
