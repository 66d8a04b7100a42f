// tevo-cdn: serves a folder on loopback as a static CDN, with fault injection for tests.
// Speaks HTTP/1.1 and HTTP/2 in cleartext with prior knowledge (h2c).
// Prints `listening on http://HOST:PORT/` first, then one line per request; stops on SIGINT/SIGTERM.

#include "cli/CommandLine.h"
#include "tevo-cdn/CdnServer.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

using tevo::cdn::CdnOptions;
using tevo::cli::kBadUsage;

// Given to the CLI app in main as its description. The limits quoted in it (64 KiB, 128 streams)
// are plain text, so a change to a limit has to be repeated here by hand.
const char* const kDescription = R"(usage: tevo-cdn --root DIR --port PORT [options]

Serves the files under DIR over HTTP/1.1 (GET and HEAD, keep-alive) and over HTTP/2 in cleartext
(h2c) to a client that opens with the HTTP/2 connection preface, as `curl --http2-prior-knowledge`
does, or that asks for it in its first request with "Upgrade: h2c", as `curl --http2` does; a
static CDN for integration tests, benchmarks and the demo. The query string is ignored for the
file lookup; paths are percent-decoded; ".." segments and symlinks leading outside DIR get 404. A
single byte range ("Range: bytes=A-B", "bytes=A-" or "bytes=-N") gets 206 with Content-Range, one
that starts past the end 416; several ranges get the whole file. Every answer carries
"Accept-Ranges: bytes".

Caching, for a CDN edge in front of it: a file named by its content (a stored name, a decimal
number, in a "Resources" folder; a patch "<old>-<new>" of two stored names in a "Patches" folder)
is answered with "Cache-Control: public, max-age=31536000, immutable"; every other answer (version
file, file lists, lists of patches, release manifests, the CDN address list, errors) with
"Cache-Control: no-cache", so that a publish is seen at once.

The first line on stdout is `listening on http://HOST:PORT/` with the real port. Then one line per
request: `METHOD TARGET STATUS BYTES conn=N`, where BYTES counts the body bytes actually sent, N
numbers the connections from 1 (so keep-alive reuse shows), and STATUS is `reset` or `stall` for
those faults. On HTTP/2 every stream is a request of its own and its line ends in " h2"; a stream
that ended before it was answered has STATUS `-`.

On HTTP/2 the streams of a connection are answered concurrently, with the options above applied
per stream: --latency-ms delays each stream by itself, the random faults are drawn with the
stream's index on its connection, a stalled stream is left unanswered while the others are served,
a cut sends half of the body and then RST_STREAM, and --reset-rate resets streams (RST_STREAM
INTERNAL_ERROR at their request) instead of connections. At most 128 streams are open at once on
a connection. Receiver posts are HTTP/1.1 only (a POST is a 405 on HTTP/2).

Clients are held to limits: apart from the receiver's posts (--receiver), a request with a body
(Content-Length above 0 or Transfer-Encoding) is answered with 413 and the connection closed
without reading the body; a request head over 64 KiB (65,536 bytes, its closing blank line
included) gets 431 and a close. At its descriptor limit the server stops accepting until one of
its connections ends; new clients wait in the listen queue meanwhile. On HTTP/2 a header list
over 64 KiB gets 431, a GET or HEAD with a body 413, on that stream; a connection without a
stream for --head-timeout is closed with GOAWAY.
)";

// Has to agree with the values main returns: 1 also covers a failed write of the first line, and 2
// a root that Listen turns down.
const char* const kExitStatuses = R"(  0  stopped by SIGINT or SIGTERM, or --help / --version
  1  the port cannot be bound, or stdout is gone
  2  bad command line, or --root is not a folder)";

// A CLI11 validator returns the error text, and an empty string means the value passed: "" gives
// "must not be empty", "x" gives "". The empty description adds nothing to the option's help.
const auto kNotEmpty = CLI::Validator(
    [](const std::string& value) { return value.empty() ? std::string("must not be empty") : std::string(); },
    "", "not empty");

// Binds the options to the fields of `o`, which CLI11 writes while it parses. `o` must therefore
// outlive the parse, and a field whose option is not given keeps its default from CdnOptions.
void AddOptions(CLI::App& app, CdnOptions& o) {
  // Only an empty value is refused here; whether DIR is a folder shows later, when main calls
  // Listen.
  app.add_option("--root", o.root, "folder to serve")->type_name("DIR")->required()->check(kNotEmpty);
  app.add_option("--port", o.port, "port to listen on, 0 to 65535; 0 picks a free one")->type_name("PORT")->check(CLI::Range(0, 65535));
  app.add_option("--host", o.host, "numeric listen address, IPv4 or IPv6")->type_name("ADDR")->check(kNotEmpty);
  app.add_option("--latency-ms", o.latencyMs, "wait MS milliseconds (up to an hour) before every response")
      ->type_name("MS")->check(CLI::Range(0, 3'600'000));
  // Both ends are spelled as uint64_t because CLI::Range takes two values of one type and 2^48
  // (281,474,976,710,656) does not fit in an int.
  app.add_option("--bandwidth", o.bandwidth,
                 "cap of BYTES_PER_S bytes per second (up to 2^48) over all connections together, as one link "
                 "would be (a shared token bucket); 0: no cap")
      ->type_name("BYTES_PER_S")->check(CLI::Range(uint64_t{0}, uint64_t{1} << 48));
  // A share is a fraction, not a percentage: 0.25 is a quarter of the requests, and 25 is refused
  // by the range check.
  app.add_option("--error-rate", o.errorRate, "share (0..1) of requests answered with --error-status")
      ->type_name("R")->check(CLI::Range(0.0, 1.0));
  // The range starts at 200 because HTTP's 1xx statuses are interim and would not finish a
  // request.
  app.add_option("--error-status", o.errorStatus, "status (200 to 599) for --error-rate and --fail-path")
      ->type_name("CODE")->check(CLI::Range(200, 599));
  app.add_option("--cut-rate", o.cutRate,
                 "share (0..1) of bodies cut short: the full Content-Length is announced and the connection is "
                 "closed after about half of the body (on HTTP/2 the stream is reset with RST_STREAM)")
      ->type_name("R")->check(CLI::Range(0.0, 1.0));
  app.add_option("--reset-rate", o.resetRate,
                 "share (0..1) of connections reset (RST) at their first request instead of being answered (on HTTP/2: "
                 "of streams reset with RST_STREAM at their request)")
      ->type_name("R")->check(CLI::Range(0.0, 1.0));
  // An option bound to a list would otherwise take the arguments after it as further values. With
  // allow_extra_args(false) each use takes one prefix, so two prefixes are written "--fail-path /a
  // --fail-path /b".
  app.add_option("--fail-path", o.failPaths,
                 "requests whose decoded path starts with PREFIX always get --error-status; repeatable")
      ->type_name("PREFIX")->check(kNotEmpty)->allow_extra_args(false);
  app.add_option("--stall-path", o.stallPaths,
                 "requests whose decoded path starts with PREFIX are read and never answered; the connection "
                 "stays open until the client closes it; repeatable")
      ->type_name("PREFIX")->check(kNotEmpty)->allow_extra_args(false);
  app.add_option("--seed", o.seed,
                 "seed of the fault injection's random choices; each choice depends on the seed, the connection "
                 "number and the request's index on it")
      ->type_name("N");
  app.add_option("--head-timeout", o.headTimeoutSeconds,
                 "a connection whose request head is not complete SECONDS (1 to 3600) after the connection's start "
                 "or the previous response is closed, so idle keep-alive connections end after that long too")
      ->type_name("SECONDS")->check(CLI::Range(1, 3600));
  app.add_option("--send-timeout", o.sendTimeoutSeconds,
                 "a connection whose response cannot move a byte for SECONDS (1 to 3600), because the client "
                 "reads nothing, is closed")
      ->type_name("SECONDS")->check(CLI::Range(1, 3600));
  app.add_option("--receiver", o.receiverFile,
                 "also receive analytics batches: \"POST /collect\" with a JSON object {\"project_id\": ID, "
                 "\"events\": [...]} gets 200 and every event is appended to FILE as one JSON line; a malformed "
                 "batch (an event that is not an object, nesting deeper than 128 levels) gets 400 and nothing of it "
                 "is kept. --fail-path /collect and --error-rate refuse batches like other requests")
      ->type_name("FILE")->check(kNotEmpty);
  app.add_option("--receiver-project", o.receiverProject, "batches for another project id get 403 (empty: any id)")
      ->type_name("ID")->check(kNotEmpty);
  // The upper end, 64 << 20, is 67,108,864 bytes.
  app.add_option("--receiver-max-body", o.receiverMaxBody, "larger batches (1 byte to 64 MiB) get 413 and a close")
      ->type_name("BYTES")->check(CLI::Range(uint64_t{1}, uint64_t{64} << 20));
  app.add_flag("--quiet", o.quiet, "no per-request log");
  // A callback rather than a bound field, because giving the flag has to clear `http2`. The count
  // passed in is ignored, so repeating the flag changes nothing.
  app.add_flag("--no-http2", [&o](std::int64_t) { o.http2 = false; },
               "speak HTTP/1.1 only: a client that opens with the HTTP/2 preface gets 400");
}

}  // namespace

// Runs in a fixed order: parse, block the stop signals, listen, print the address, start serving,
// wait for a signal, stop. The steps below say what depends on that order.
int main(int argc, char** argv) {
  CdnOptions options;
  CLI::App app(kDescription, "tevo-cdn");
  tevo::cli::Setup(app, kExitStatuses);
  AddOptions(app, options);
  // A status comes back when the program is to end here, as for --help, --version or a bad command
  // line; without one the options are filled in and startup goes on.
  if (const std::optional<int> status = tevo::cli::Parse(app, argc, argv)) return *status;

  // SIGINT and SIGTERM are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must come before the server starts a thread: a thread with these signals unblocked could
  // receive one, and its default action would end the process without Stop. A signal that arrives
  // during startup stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // With the signal ignored, writing to a closed socket or pipe fails with EPIPE instead of ending
  // the process, so the write of the first line below can return 1.
  std::signal(SIGPIPE, SIG_IGN);  // a client or a log reader that went away is not fatal

  tevo::cdn::CdnServer server(options);
  std::string error;
  if (!server.Listen(error)) {
    // A root that is not a folder is a usage error; a port that cannot be bound is not.
    std::cerr << "tevo-cdn: " << error << "\n";
    // The kind of failure is told by its text: a message that begins with an option's name, such
    // as "--root", gives the bad usage status, any other gives 1. Rewording the errors of Listen
    // can therefore change the exit status.
    return error.starts_with("--") ? kBadUsage : 1;
  }
  // Built after Listen has succeeded, since with --port 0 the real port is known only once the
  // socket is bound.
  const std::string first = "listening on " + server.baseUrl() + "\n";
  // Written straight to the descriptor, past any stdio buffer, so a test that reads a pipe gets
  // the address at once. It goes out before Start so that no request line can come ahead of it.
  if (write(STDOUT_FILENO, first.data(), first.size()) < 0) return 1;
  server.Start();

  int signal = 0;
  // Blocks the main thread until one of the two signals arrives. Which one it was is not looked
  // at, as both stop the server alike.
  sigwait(&stopSignals, &signal);
  // _exit skips the destructors of `server` and `options`, which a thread still running could be
  // using, and the exit handlers too. The status is 0, as after an orderly stop.
  if (!server.Stop()) _exit(0);  // a connection thread is stuck in the kernel; do not tear down under it
  return 0;
}
