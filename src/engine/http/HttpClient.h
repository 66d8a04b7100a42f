#pragma once
// HTTP GET and POST requests for the layer: made, sent and polled on the main thread; the transfer itself
// runs in a backend (libcurl's multi interface on a network thread of the engine, or a scripted
// backend in unit tests).
//
//   auto request = engine::HttpRequest::Get(url);
//   request.SetRequestHeader("Content-Type", "text");
//   request.set_timeout(30);
//   request.SendWebRequest();
//   engine::WaitUntil done{[request] { return request.isDone(); }};
//   co_await done;
//   if (request.error().empty()) use(request.text());
//   request.Dispose();
//
// A body may instead stream into a file as it arrives (`set_bodyFile`), so that memory does not grow
// with its size; such a request can continue what an earlier one left in the file with a range
// request.
//
// A POST carries its whole body in the request (`HttpRequest::Post(url, body, contentType)`) and is
// polled the same way; the body goes out on the backend's thread, so a send never blocks a frame.
//
// The time-out measures time without progress: a request fails with "Request timeout" once no
// byte has moved for that long (from its start until its first byte), never because a healthy
// transfer takes long, so a large body on a slow link arrives however long it needs.
//
// A request ends exactly once: with a body (error empty), or with an error text for a connection
// failure, a time-out ("Request timeout"), a stall ("Request stalled"), a body cut short, a body longer than the request's
// maximum ("Body exceeds 4096 bytes"), an HTTP error status ("HTTP/1.1 404 Not Found") or a
// malformed address. Nothing of it throws.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevo::engine {

class HttpSlots;

// The CRC-32 (zlib's) and SHA-256 of a whole body.
struct HttpBodyDigest {
  uint32_t crc32 = 0;
  std::array<uint8_t, 32> sha256{};
};

// The shared record of one transfer. The main thread fills the request part before `Start`; the
// backend fills the response part and then sets `done` (release); the main thread reads the
// response part only once it has seen `done` (acquire). `received` is readable at any time.
struct HttpTransfer {
  // request
  std::string url;
  std::string method = "GET";         // "GET" or "POST"
  std::vector<uint8_t> requestBody;   // POST only: sent as it is
  std::vector<std::pair<std::string, std::string>> headers;
  int timeoutSeconds = 0;  // seconds without a byte moving (from the start until the first one) that end the
                           // transfer with "Request timeout"; 0: no time-out
  uint64_t maxBodyBytes = 0;  // a longer body ends the transfer with HttpBodyLimitError; 0: any length
                              // (with `bodyFile`: the file's whole length, kept bytes included)
  // Set: a 2xx body is appended to this file as it arrives instead of kept in `body` (error pages
  // stay in `body`). With `resumeFrom` > 0 the file's first `resumeFrom` bytes are kept and only
  // the rest is asked for ("Range: bytes=N-"): a 206 for exactly that range continues the file;
  // a 200 rewrites it from its start; a 416, or a 206 of another range, empties it and ends the
  // transfer with an error. Whatever arrived stays in the file when the transfer fails (flushed
  // to the disk), so that a later request can continue it.
  std::string bodyFile;
  uint64_t resumeFrom = 0;
  int stallSeconds = 0;  // nothing received for this long ends the transfer with HttpStallError; 0: no check
  // With bodyFile: also digest the whole file (kept bytes included) on the backend's threads as the
  // body arrives, so that a check of its content need not read it again on the main thread.
  bool digestBody = false;
  // A cleartext http:// address is spoken to in HTTP/2 from the first byte ("prior knowledge":
  // no HTTP/1.1 at all, so a server that speaks only HTTP/1.1 fails the transfer). https always
  // offers HTTP/2 and HTTP/1.1 and takes what the server picks, whatever this says.
  bool http2PriorKnowledge = false;
  // Set: the transfer runs in one of these slots (HttpSlots), waiting in the backend for a free
  // one; `slotGeneration` is the slots' generation when it was sent.
  std::shared_ptr<HttpSlots> slots;
  uint64_t slotGeneration = 0;
  // progress and response
  std::atomic<uint64_t> received{0};  // body bytes received so far by this transfer (kept file bytes not counted)
  std::atomic<bool> done{false};
  std::atomic<bool> aborted{false};
  long status = 0;                    // HTTP status, 0 when none arrived
  int httpVersion = 0;                // the answer's HTTP major version: 1 for 1.x, 2 for HTTP/2; 0
                                      // when none arrived or the backend does not say
  std::string error;                  // empty on success
  std::vector<uint8_t> body;
  bool resumed = false;               // with bodyFile: the body continued the kept bytes
  int bodyFileErrno = 0;              // with bodyFile: the system's error number when the file could
                                      // not be opened or written (a full disk, say), else 0
  std::optional<HttpBodyDigest> digest;  // with digestBody, on success: the whole file's digest (a
                                         // backend that does not digest leaves it empty)
  bool withdrawn = false;  // with slots: ended before it began, its slots having been withdrawn
};

// Where transfers run. Implementations must finish every started transfer exactly once (also when
// it is aborted) and must not touch a transfer's request part after `Start`.
class HttpBackend {
 public:
  virtual ~HttpBackend() = default;
  // Begins the transfer; returns at once.
  virtual void Start(const std::shared_ptr<HttpTransfer>& transfer) = 0;
  // Asks for the transfer to end now; it then ends with the error "Request aborted".
  virtual void Abort(const std::shared_ptr<HttpTransfer>& transfer) = 0;
  // Called by the engine at the start of every frame on the main thread, with the game time.
  virtual void OnFrame(double /*time*/) {}
};

// The error text of an HTTP error status: "HTTP/1.1 404 Not Found" ("HTTP/1.1 <code>" for a
// code without a known reason phrase).
std::string HttpStatusError(long status);

// The error text of a transfer whose body outgrew its maximum: "Body exceeds N bytes".
std::string HttpBodyLimitError(uint64_t maxBodyBytes);

// The error text of a transfer that received nothing for its stall time: "Request stalled
// (nothing received for N s)".
std::string HttpStallError(int stallSeconds);

// The error text of a transfer withdrawn from its slots before it began.
inline constexpr const char* kHttpWithdrawnError = "Request withdrawn";

// The most HTTP/2 streams the real backend runs at once on one connection (the server may allow
// fewer; transfers beyond that wait or open another connection). A caller's number of requests in
// flight for one HTTP/2 server stays at or below it.
inline constexpr int kHttpMaxStreams = 256;

// The real backend: libcurl's multi interface on a network thread. Connections are reused
// (keep-alive; HTTP/2 where the server offers it, or from the first byte on cleartext with
// `HttpTransfer::http2PriorKnowledge`), and transfers to one host wait for its one HTTP/2
// connection instead of opening more; TLS certificates are always verified, against
// the system's certificate store plus the PEM certificates of `extraCaFile` when one is given (a
// studio's own certificate authority). An extra file that cannot be read is logged as an error
// and the system's store alone is used.
std::unique_ptr<HttpBackend> CreateCurlHttpBackend(const std::filesystem::path& extraCaFile = {});

// A transfer that ended with an error, as a failure observer sees it.
struct HttpFailure {
  std::string_view url;    // the address as requested
  long status = 0;         // HTTP status, 0 when none arrived
  std::string_view error;  // the transfer's error text
};
// Process-wide and optional: sees every transfer that ends with an error other than an abort, on
// the thread that ended it (mostly a backend's network thread), so it must be thread-safe and
// quick. It is for the host's own output; the layer never sets it.
using HttpFailureObserver = std::function<void(const HttpFailure&)>;
void SetHttpFailureObserver(HttpFailureObserver observer);
// Backends call this once for each failed transfer they end, before marking it done.
void ReportHttpFailure(const HttpFailure& failure);

class HttpRequest {
 public:
  HttpRequest() = default;
  // A GET request for the absolute address `url`, on the running engine's backend.
  static HttpRequest Get(std::string url);
  // A POST request with `body`, sent with the header "Content-Type: <contentType>".
  static HttpRequest Post(std::string url, std::vector<uint8_t> body, std::string contentType);

  void SetRequestHeader(std::string name, std::string value);
  // Whole seconds without progress (no byte sent or received) after which the request fails with
  // "Request timeout"; a transfer that keeps moving is never cut. 0 for none.
  void set_timeout(int seconds);
  int timeout() const;
  // The largest body accepted; the transfer ends with HttpBodyLimitError as soon as more arrives,
  // without keeping the rest. 0 (the default) accepts any length.
  void set_maxBodySize(uint64_t bytes);
  uint64_t maxBodySize() const;
  // Streams the body into the file `path` (see HttpTransfer::bodyFile), keeping its first
  // `resumeFrom` bytes and asking only for the rest. `data()` stays empty; the body is the file.
  void set_bodyFile(std::string path, uint64_t resumeFrom = 0);
  // Ends the transfer with HttpStallError when nothing arrives for `seconds` (0, the default:
  // never): a shorter limit than the time-out, with its own error text.
  void set_stallTimeout(int seconds);
  // With a body file: digest the whole file as it arrives (HttpTransfer::digestBody).
  void set_digestBody(bool value);
  // Speaks HTTP/2 to a cleartext http:// address from its first byte (HttpTransfer::http2PriorKnowledge).
  void set_http2PriorKnowledge(bool value);
  // Runs the transfer in `slots` (HttpSlots): it may wait there for a free slot before it begins.
  void set_slots(std::shared_ptr<HttpSlots> slots);
  // Once done: ended without beginning because its slots were withdrawn ("Request withdrawn").
  bool withdrawn() const;
  // Once done with success: the body file's digest when the backend made one, else null.
  const HttpBodyDigest* bodyDigest() const;
  // Once done: whether the file kept its first bytes and the body continued them.
  bool resumed() const;
  // With a body file: the system's error number when the file could not be opened or written
  // (the transfer then ended with an error naming the file), else 0. Meaningful once done.
  int bodyFileErrno() const;
  // Starts the transfer (once; later calls do nothing).
  void SendWebRequest();
  bool isDone() const;
  // Empty on success; meaningful once done.
  const std::string& error() const;
  long responseCode() const;
  // Once done: the answer's HTTP major version (HttpTransfer::httpVersion), 0 when none arrived.
  int httpVersion() const;
  // Body bytes received so far, readable every frame.
  uint64_t downloadedBytes() const;
  // The body; complete once done.
  const std::vector<uint8_t>& data() const;
  std::string text() const;
  const std::string& url() const;
  // Ends a running transfer now (it ends with an error).
  void Abort();
  // Releases the request: aborts a running transfer and lets go of the body.
  void Dispose();
  explicit operator bool() const { return m_transfer != nullptr; }

 private:
  std::shared_ptr<HttpTransfer> m_transfer;
  HttpBackend* m_backend = nullptr;
  bool m_sent = false;
};

}  // namespace tevo::engine
