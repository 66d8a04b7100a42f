// tevo-cdn: serves a folder on loopback as a static CDN, with fault injection for tests.
// Prints `listening on http://HOST:PORT/` first, then one line per request; stops on SIGINT/SIGTERM.

#include "tevo-cdn/CdnServer.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using tevo::cdn::CdnOptions;

constexpr int kBadUsage = 2;

const char* const kUsage = R"(usage: tevo-cdn --root DIR --port N [options]

Serves the files under DIR over HTTP/1.1 (GET and HEAD, keep-alive), as a static CDN for
integration tests, benchmarks and the demo. The query string is ignored for the file lookup; paths
are percent-decoded; ".." segments and symlinks leading outside DIR get 404. A single byte range
("Range: bytes=A-B", "bytes=A-" or "bytes=-N") gets 206 with Content-Range, one that starts past
the end 416; several ranges get the whole file. Every answer carries "Accept-Ranges: bytes".

The first line on stdout is `listening on http://HOST:PORT/` with the real port. Then one line per
request: `METHOD TARGET STATUS BYTES conn=N`, where BYTES counts the body bytes actually sent, N
numbers the connections from 1 (so keep-alive reuse shows), and STATUS is `reset` or `stall` for
those faults. SIGINT or SIGTERM stops the server (exit 0). Bad options exit 2.

Clients are held to limits: apart from the receiver's posts (--receiver), a request with a body (Content-Length above 0 or Transfer-Encoding) is
answered with 413 and the connection closed without reading the body; a request head over 64 KB
gets 431 and a close. At its descriptor limit the server stops accepting until one of its
connections ends; new clients wait in the listen queue meanwhile.

options:
  --root DIR           folder to serve (required)
  --port N             port to listen on; 0 picks a free one (default 0)
  --host ADDR          numeric listen address, IPv4 or IPv6 (default 127.0.0.1)
  --latency-ms N       wait N milliseconds before every response
  --bandwidth BPS      cap of BPS bytes per second over all connections together, as one link
                       would be (a shared token bucket); no cap by default
  --error-rate R       share (0..1) of requests answered with --error-status
  --error-status CODE  status for --error-rate and --fail-path (200..599, default 503)
  --cut-rate R         share (0..1) of bodies cut short: the full Content-Length is announced and
                       the connection is closed after about half of the body
  --reset-rate R       share (0..1) of connections reset (RST) at their first request instead of
                       being answered
  --fail-path PREFIX   requests whose decoded path starts with PREFIX always get --error-status;
                       repeatable
  --stall-path PREFIX  requests whose decoded path starts with PREFIX are read and never answered;
                       the connection stays open until the client closes it; repeatable
  --seed N             seed of the fault injection's random choices (default 1); each choice
                       depends on the seed, the connection number and the request's index on it
  --head-timeout SECONDS
                       a connection whose request head is not complete SECONDS after the
                       connection's start or the previous response is closed, so idle keep-alive
                       connections end after that long too (1..3600, default 5)
  --send-timeout SECONDS
                       a connection whose response cannot move a byte for SECONDS, because the
                       client reads nothing, is closed (1..3600, default 30)
  --receiver FILE      also receive analytics batches: "POST /collect" with a JSON object
                       {"project_id": ID, "events": [...]} gets 200 and every event is appended to
                       FILE as one JSON line; a malformed batch gets 400. --fail-path /collect
                       and --error-rate refuse batches like other requests
  --receiver-project ID
                       batches for another project id get 403 (default: any id)
  --receiver-max-body BYTES
                       larger batches get 413 and a close (default 1048576)
  --quiet              no per-request log
  -h, --help           show this text
)";

// Each option: its name, whether it takes a value, and how that value lands in the options;
// a parser returns false when the value is not acceptable.
struct OptionSpec {
  std::string_view name;
  bool takesValue;
  std::function<bool(CdnOptions&, const std::string&)> apply;
};

template <typename T>
std::optional<T> ParseNumber(const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

bool ParseRate(const std::string& text, double& out) {
  // from_chars for double is there in GCC 11+; strtod keeps older toolchains happy as well.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0 && value <= 1)) return false;
  out = value;
  return true;
}

template <typename T>
bool ParseInRange(const std::string& text, T low, T high, T& out) {
  const std::optional<T> value = ParseNumber<T>(text);
  if (!value || *value < low || *value > high) return false;
  out = *value;
  return true;
}

const OptionSpec kOptions[] = {
    {"--root", true, [](CdnOptions& o, const std::string& v) { o.root = v; return !v.empty(); }},
    {"--host", true, [](CdnOptions& o, const std::string& v) { o.host = v; return !v.empty(); }},
    {"--port", true, [](CdnOptions& o, const std::string& v) { return ParseInRange(v, 0, 65535, o.port); }},
    {"--latency-ms", true,
     [](CdnOptions& o, const std::string& v) { return ParseInRange(v, 0, 3'600'000, o.latencyMs); }},
    {"--bandwidth", true,
     [](CdnOptions& o, const std::string& v) {
       return ParseInRange<uint64_t>(v, 1, uint64_t{1} << 48, o.bandwidth);
     }},
    {"--error-rate", true, [](CdnOptions& o, const std::string& v) { return ParseRate(v, o.errorRate); }},
    {"--error-status", true,
     [](CdnOptions& o, const std::string& v) { return ParseInRange(v, 200, 599, o.errorStatus); }},
    {"--cut-rate", true, [](CdnOptions& o, const std::string& v) { return ParseRate(v, o.cutRate); }},
    {"--reset-rate", true, [](CdnOptions& o, const std::string& v) { return ParseRate(v, o.resetRate); }},
    {"--fail-path", true,
     [](CdnOptions& o, const std::string& v) { o.failPaths.push_back(v); return !v.empty(); }},
    {"--stall-path", true,
     [](CdnOptions& o, const std::string& v) { o.stallPaths.push_back(v); return !v.empty(); }},
    {"--seed", true,
     [](CdnOptions& o, const std::string& v) {
       const auto seed = ParseNumber<uint64_t>(v);
       if (seed) o.seed = *seed;
       return seed.has_value();
     }},
    {"--head-timeout", true,
     [](CdnOptions& o, const std::string& v) { return ParseInRange(v, 1, 3600, o.headTimeoutSeconds); }},
    {"--send-timeout", true,
     [](CdnOptions& o, const std::string& v) { return ParseInRange(v, 1, 3600, o.sendTimeoutSeconds); }},
    {"--quiet", false, [](CdnOptions& o, const std::string&) { o.quiet = true; return true; }},
    {"--receiver", true,
     [](CdnOptions& o, const std::string& v) { o.receiverFile = v; return !v.empty(); }},
    {"--receiver-project", true,
     [](CdnOptions& o, const std::string& v) { o.receiverProject = v; return !v.empty(); }},
    {"--receiver-max-body", true,
     [](CdnOptions& o, const std::string& v) {
       return ParseInRange<uint64_t>(v, 1, uint64_t{64} << 20, o.receiverMaxBody);
     }},
};

int BadUsage(const std::string& message) {
  std::cerr << "tevo-cdn: " << message << "\n(see tevo-cdn --help)\n";
  return kBadUsage;
}

}  // namespace

int main(int argc, char** argv) {
  CdnOptions options;
  bool haveRoot = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::optional<std::string> inlineValue;  // --name=value
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : kOptions) {
      if (candidate.name == arg) spec = &candidate;
    }
    if (spec == nullptr) return BadUsage("unknown option " + arg);
    std::string value;
    if (spec->takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return BadUsage(arg + " needs a value");
      }
    } else if (inlineValue) {
      return BadUsage(arg + " takes no value");
    }
    if (!spec->apply(options, value)) return BadUsage("bad value for " + arg + ": \"" + value + "\"");
    if (arg == "--root") haveRoot = true;
  }
  if (!haveRoot) return BadUsage("--root DIR is required");

  // SIGINT and SIGTERM are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a client or a log reader that went away is not fatal

  tevo::cdn::CdnServer server(options);
  std::string error;
  if (!server.Listen(error)) {
    // A root that is not a folder is a usage error; a port that cannot be bound is not.
    std::cerr << "tevo-cdn: " << error << "\n";
    return error.starts_with("--") ? kBadUsage : 1;
  }
  const std::string first = "listening on " + server.baseUrl() + "\n";
  if (write(STDOUT_FILENO, first.data(), first.size()) < 0) return 1;
  server.Start();

  int signal = 0;
  sigwait(&stopSignals, &signal);
  if (!server.Stop()) _exit(0);  // a connection thread is stuck in the kernel; do not tear down under it
  return 0;
}
