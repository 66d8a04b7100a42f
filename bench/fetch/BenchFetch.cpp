// tevo-bench-fetch: the engine's HTTP client alone in a small program, for comparisons with other
// download tools as whole processes (wall time and peak memory under /usr/bin/time).
//
//   tevo-bench-fetch [--parallel N] [--out DIR [--digest]] URLFILE
//
// Fetches every address of URLFILE (one a line) with HttpRequest on the real (libcurl) backend,
// N requests in flight (default 10). With --out each body streams into DIR/<line number> as the
// launcher's downloads do, and with --digest it is also digested as it arrives (CRC-32 and
// SHA-256), as the launcher asks for its checks; without --out bodies are kept in memory and
// released once done. Prints nothing on success; exit status 1 when a request failed (or a digest
// asked for did not come back), 2 on a bad command line.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/BenchSupport.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: tevo-bench-fetch [--parallel N] [--out DIR [--digest]] URLFILE\n";
  int inFlight = 10;
  std::string out;
  bool digest = false;
  std::string urlFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--parallel" && i + 1 < argc) {
      inFlight = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--digest") {
      digest = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (urlFile.empty() && !arg.starts_with("-")) {
      urlFile = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (digest && out.empty()) {
    std::fprintf(stderr, "tevo-bench-fetch: --digest digests bodies streamed to files: it needs --out\n");
    return 2;
  }
  std::vector<std::string> urls;
  std::ifstream in(urlFile);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) urls.push_back(line);
  }
  if (urls.empty()) {
    std::fprintf(stderr, "tevo-bench-fetch: no addresses in '%s'\n", urlFile.c_str());
    return 2;
  }

  tevo::bench::BenchEngine bench;  // the real backend
  std::vector<tevo::engine::HttpRequest> slots(static_cast<size_t>(inFlight));
  size_t next = 0;
  int running = 0;
  int failures = 0;
  auto send = [&](tevo::engine::HttpRequest& slot) {
    slot = tevo::engine::HttpRequest::Get(urls[next]);
    slot.set_timeout(600);
    if (!out.empty()) slot.set_bodyFile(out + "/" + std::to_string(next));
    slot.set_digestBody(digest);
    slot.SendWebRequest();
    ++next;
    ++running;
  };
  for (auto& slot : slots) {
    if (next < urls.size()) send(slot);
  }
  while (running > 0) {
    bool progressed = false;
    for (auto& slot : slots) {
      if (!slot || !slot.isDone()) continue;
      if (!slot.error().empty()) {
        std::fprintf(stderr, "tevo-bench-fetch: %s: %s\n", slot.url().c_str(), slot.error().c_str());
        ++failures;
      } else if (digest && slot.bodyDigest() == nullptr) {
        std::fprintf(stderr, "tevo-bench-fetch: %s: no digest\n", slot.url().c_str());
        ++failures;
      }
      slot.Dispose();
      slot = {};
      --running;
      progressed = true;
      if (next < urls.size()) send(slot);
    }
    // A tool's loop, not the layer's: a short pause when nothing ended keeps the figures the
    // client's rather than a frame rate's.
    if (!progressed) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return failures > 0 ? 1 : 0;
}
