#pragma once
// tevo-cdn: serves one folder as a static CDN over HTTP/1.1 and over HTTP/2 in cleartext (h2c, with
// prior knowledge or by upgrade), for the integration tests, the benchmarks and the demo. Not a production server:
// it listens on loopback and trusts its caller, but it never serves anything outside its root folder.
//
// Rules (CdnResponder decides the answers for both protocols, so they hold for both):
// - GET and HEAD only (405 for other methods, but see the receiver below, 400 for requests it cannot parse), keep-alive by
//   default on HTTP/1.1, "Connection: close" honoured. The query string is ignored for the lookup.
//   The path is percent-decoded; any ".." segment, and any file that resolves (through symlinks)
//   outside the root, is a 404, as are folders.
// - On HTTP/1.1 bodies go out with sendfile, so a large file costs no memory and no per-byte work here.
// - What a client sends is bounded, in size and in time, so that idle or hostile clients cannot hold
//   memory or descriptors: a request with a body is answered with 413 and closed without reading
//   the body, a head longer than 64 KiB (65,536 bytes, its closing blank line included) with 431
//   and closed; a connection whose next request head is
//   not complete within `headTimeoutSeconds` of the connection's start or of the previous response
//   is closed (so idle keep-alive connections end too), and so is one whose response could not move
//   for `sendTimeoutSeconds`.
// - HTTP/2 (Http2Connection, through nghttp2): a connection whose first bytes are the connection
//   preface "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" speaks HTTP/2 in cleartext, any other HTTP/1.1 (no
//   TLS; `http2` off treats every connection as HTTP/1.1). A first HTTP/1.1 request, GET or HEAD
//   without a body, that asks to upgrade ("Upgrade: h2c" and an HTTP2-Settings field, as
//   `curl --http2` sends on http:// URLs) is answered with 101 and goes on as stream 1. The streams
//   of a connection are answered concurrently, each as a request on its own: the latency delays every stream by
//   itself, the faults are drawn with the stream's index on its connection, bodies are read from
//   the file a frame at a time. A stalled stream stays unanswered while the others are served; a
//   cut sends half of the body, then RST_STREAM (INTERNAL_ERROR); a reset answers the stream's
//   request at once with RST_STREAM (INTERNAL_ERROR) and leaves the connection and its other
//   streams alone. Receiver posts are HTTP/1.1 only: "POST /collect" is a 405 on HTTP/2, as every
//   method but GET and HEAD is. The bounds, per
//   stream where HTTP/1.1 has them per connection: at most 128 streams at once
//   (SETTINGS_MAX_CONCURRENT_STREAMS), a header list of at most 64 KiB (431 above, counted as
//   HTTP/2 does, 32 bytes more per field), a GET or HEAD with a body is a 413 and no body is read
//   (a stream whose request goes on after its answer is reset with NO_ERROR); a connection without a stream for
//   `headTimeoutSeconds` (from its start or its last stream's end, whatever else it sends), or with
//   a request not whole that long after it began, is closed with GOAWAY, one whose output cannot
//   move for `sendTimeoutSeconds` is closed.
// - At its descriptor limit the server stops accepting until one of its connections ends; new
//   clients wait in the listen queue meanwhile. It holds back two descriptors per connection (the
//   socket and the file it sends), so the connections it has keep being served. An HTTP/2
//   connection holds a file per stream being answered; one that finds no descriptor is a 503.
// - A single byte range ("Range: bytes=A-B", "bytes=A-", "bytes=-N") is answered with 206 and
//   Content-Range, a range that starts past the end with 416 ("Content-Range: bytes */SIZE");
//   several ranges or another unit get the whole file, as nginx does. Every answer carries
//   "Accept-Ranges: bytes".
// - Caching: content-addressed files (a stored name, a decimal number, in a "Resources" folder) are
//   answered with "Cache-Control: public, max-age=31536000, immutable"; every other answer (the
//   version file, file lists, release manifests, the CDN address list, errors) with
//   "Cache-Control: no-cache", so that an edge in front of the server asks again after a publish.
// - Receiver mode (`receiverFile` set): "POST /collect" is the one request that may carry a
//   body, of at most `receiverMaxBody` bytes (larger ones are a 413, and chunked bodies are not
//   read). The body is a JSON object {"project_id": ..., "events": [{...}, ...]}: a malformed one
//   (see ReceiverBatch: events are objects, nesting is bounded) is a 400, a project id other than
//   `receiverProject` (when set) a 403; otherwise every event is appended to the file as one JSON
//   line, all of a batch with one write, and the answer is 200.
//   `failPaths` and `errorRate` refuse it like any other request (for tests of lost receivers).
// - Faults are switched on by options. Every random choice is a function of the seed, the
//   connection number and the request's index on its connection (an HTTP/2 stream's index in the
//   order the streams began), not of a shared generator, so a client that opens its connections in
//   the same order sees the same faults on every run, however the threads happen to be scheduled.
// - One log line per request on stdout, written with one write call once the request is finished:
//   `GET /path STATUS BYTES conn=N`, BYTES being the body bytes actually sent, STATUS `reset` or
//   `stall` for those two faults. An HTTP/2 stream's line ends in " h2" (`... conn=N h2`), and one
//   that ended before it was answered has STATUS `-`.
//
// Threads: one accept thread, one thread per connection (an HTTP/2 connection serves its streams
// from a poll loop on its thread). Stop() may be called from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tevo-cdn/CdnOptions.h"
#include "tevo-cdn/CdnResponder.h"

namespace tevo::cdn {

// The one link all connections share when a bandwidth cap is set: a token bucket that may go into
// debt, so that each sender waits for its own bytes in turn and concurrent connections split the
// rate between them.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TokenBucket(uint64_t bytesPerSecond);
  // Takes `bytes` from the bucket and returns when they may be sent.
  Clock::time_point Reserve(uint64_t bytes);
  // The chunk size senders should use: about a twentieth of a second of the link.
  uint64_t chunk() const { return m_chunk; }

 private:
  std::mutex m_mutex;
  double m_rate;
  double m_capacity;
  double m_tokens;
  Clock::time_point m_last;
  uint64_t m_chunk;
};

class CdnServer {
 public:
  explicit CdnServer(CdnOptions options);
  ~CdnServer();
  CdnServer(const CdnServer&) = delete;
  CdnServer& operator=(const CdnServer&) = delete;

  // Resolves the root and binds the listening socket; false with a message on failure.
  bool Listen(std::string& error);
  // The bound port, once listening.
  int port() const { return m_port; }
  // "http://HOST:PORT/"
  std::string baseUrl() const;
  // Starts the accept thread.
  void Start();
  // Stops accepting, cuts every open connection and waits (a bounded while) for the connection
  // threads to end; false if some did not end in time.
  bool Stop();

 private:
  struct Request;
  enum class ReadResult {
    Ok,            // a request head was parsed
    Closed,        // the client went away, the head timed out or the server is stopping
    Malformed,     // answered with 400, the connection must close
    HeadTooLarge,  // answered with 431, the connection must close
    HasBody,       // answered with 413 without reading the body, the connection must close
  };

  void AcceptLoop();
  // Blocks while the server holds as many connections as its descriptors allow; false when stopping.
  bool WaitForRoom();
  // Blocks until one of the connections ends, `timeout` passes or the server stops.
  void WaitForConnectionEnd(std::chrono::milliseconds timeout);
  void Serve(int fd, uint64_t connection);
  // Reads the first bytes into `buffer` until they are the HTTP/2 preface or cannot be any more;
  // true when they are.
  bool OpensWithHttp2Preface(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline);
  // Serves HTTP/1.1 requests until the connection must close; `buffer` holds what was read already,
  // the first head is due by `headDeadline`. True when the connection is to be reset.
  bool ServeHttp1(int fd, uint64_t connection, std::string& buffer, std::chrono::steady_clock::time_point headDeadline);
  // Reads the next request head, which must be complete by `deadline`.
  ReadResult ReadRequest(int fd, std::string& buffer, Request& request, std::chrono::steady_clock::time_point deadline);
  // Answers one request; false when the connection must not be reused.
  bool Answer(int fd, uint64_t connection, uint64_t index, const Request& request);
  // Answers "POST /collect" in receiver mode; false when the connection must not be reused.
  bool Receive(int fd, uint64_t connection, int status, const Request& request);
  bool IsReceiverPost(const Request& request) const;
  // Waits until `until` or until Stop(); false when stopping.
  bool SleepUntil(std::chrono::steady_clock::time_point until);
  // Sends `length` bytes of `file` from its byte `start`; returns the bytes sent.
  uint64_t SendBody(int fd, int file, uint64_t start, uint64_t length);
  void Log(const Request& request, const std::string& status, uint64_t bytes, uint64_t connection) const;
  bool IsStopping() const { return m_stopping.load(std::memory_order_acquire); }

  CdnOptions m_options;
  CdnResponder m_responder{m_options};
  int m_listenFd = -1;
  int m_wakePipe[2] = {-1, -1};
  int m_port = 0;
  int m_maxConnections = 1;  // from the descriptor limit at Listen()
  std::unique_ptr<TokenBucket> m_link;
  std::thread m_acceptThread;
  std::atomic<bool> m_stopping{false};
  std::atomic<uint64_t> m_connections{0};

  std::mutex m_receiverMutex;  // one batch at a time goes into the receiver's file
  std::mutex m_mutex;  // guards m_open and m_active, and backs the stop-aware sleeps and the accept pauses
  std::condition_variable m_changed;
  std::unordered_set<int> m_open;
  int m_active = 0;
};

}  // namespace tevo::cdn
