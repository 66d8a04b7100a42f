/*
 * Carries a request from its making to its result, and hands failure reports to one process-wide
 * observer. Get and Post fill a transfer shared with the engine's HTTP backend, the setters adjust
 * it, and SendWebRequest passes it on, after which the setters do nothing. Results are read
 * through isDone, so until the transfer is done they come back as empty or zero; only the received
 * byte count can be followed while it runs.
 */
#include "engine/http/HttpClient.h"

#include "engine/Engine.h"
#include "engine/http/HttpSlots.h"

namespace tevo::engine {
namespace {
// error, url and data return references, so their empty answers need objects that outlive the
// call.
const std::string kNoText;
const std::vector<uint8_t> kNoBody;

// The observer is copied out under the lock and called outside it, so that a report never waits
// for another one, and a change of observer never races a report.
std::mutex g_failureObserverLock;
std::shared_ptr<const HttpFailureObserver> g_failureObserver;
}  // namespace

// An empty function is stored as null, which turns reporting off. A report that copied the old
// observer before the swap may still call it after this returns.
void SetHttpFailureObserver(HttpFailureObserver observer) {
  auto shared = observer ? std::make_shared<const HttpFailureObserver>(std::move(observer)) : nullptr;
  const std::lock_guard lock(g_failureObserverLock);
  g_failureObserver = std::move(shared);
}

void ReportHttpFailure(const HttpFailure& failure) {
  std::shared_ptr<const HttpFailureObserver> observer;
  {
    const std::lock_guard lock(g_failureObserverLock);
    observer = g_failureObserver;
  }
  if (observer) (*observer)(failure);
}

// A code in the table gets its reason, so 404 gives "HTTP/1.1 404 Not Found"; one outside it, such
// as 418, gives just "HTTP/1.1 418". The prefix is fixed, whatever protocol version the response
// used.
std::string HttpStatusError(long status) {
  struct Reason {
    long code;
    const char* text;
  };
  static constexpr Reason kReasons[] = {
      {400, "Bad Request"},     {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},       {405, "Method Not Allowed"},    {408, "Request Timeout"},
      {410, "Gone"},            {413, "Payload Too Large"},     {414, "URI Too Long"},
      {416, "Range Not Satisfiable"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"},   {504, "Gateway Timeout"},
  };
  std::string text = "HTTP/1.1 " + std::to_string(status);
  for (const auto& r : kReasons) {
    if (r.code == status) return text + " " + r.text;
  }
  return text;
}

std::string HttpBodyLimitError(uint64_t maxBodyBytes) {
  return "Body exceeds " + std::to_string(maxBodyBytes) + " bytes";
}

std::string HttpStallError(int stallSeconds) {
  return "Request stalled (nothing received for " + std::to_string(stallSeconds) + " s)";
}

HttpRequest HttpRequest::Get(std::string url) {
  HttpRequest request;
  request.m_transfer = std::make_shared<HttpTransfer>();
  request.m_transfer->url = std::move(url);
  request.m_backend = &Engine::Get().http();
  return request;
}

HttpRequest HttpRequest::Post(std::string url, std::vector<uint8_t> body, std::string contentType) {
  HttpRequest request = Get(std::move(url));
  request.m_transfer->method = "POST";
  request.m_transfer->requestBody = std::move(body);
  request.m_transfer->headers.emplace_back("Content-Type", std::move(contentType));
  return request;
}

// Appends without looking for the name, so setting a header twice leaves two entries, also for the
// Content-Type that Post adds.
void HttpRequest::SetRequestHeader(std::string name, std::string value) {
  if (m_transfer && !m_sent) m_transfer->headers.emplace_back(std::move(name), std::move(value));
}

void HttpRequest::set_timeout(int seconds) {
  if (m_transfer && !m_sent) m_transfer->timeoutSeconds = seconds < 0 ? 0 : seconds;
}

int HttpRequest::timeout() const { return m_transfer ? m_transfer->timeoutSeconds : 0; }

void HttpRequest::set_maxBodySize(uint64_t bytes) {
  if (m_transfer && !m_sent) m_transfer->maxBodyBytes = bytes;
}

uint64_t HttpRequest::maxBodySize() const { return m_transfer ? m_transfer->maxBodyBytes : 0; }

void HttpRequest::set_bodyFile(std::string path, uint64_t resumeFrom) {
  if (!m_transfer || m_sent) return;
  m_transfer->bodyFile = std::move(path);
  // Without a file there is nothing to continue: an empty path with resumeFrom 500 stores 0.
  m_transfer->resumeFrom = m_transfer->bodyFile.empty() ? 0 : resumeFrom;
}

void HttpRequest::set_stallTimeout(int seconds) {
  if (m_transfer && !m_sent) m_transfer->stallSeconds = seconds < 0 ? 0 : seconds;
}

void HttpRequest::set_digestBody(bool value) {
  if (m_transfer && !m_sent) m_transfer->digestBody = value;
}

void HttpRequest::set_http2PriorKnowledge(bool value) {
  if (m_transfer && !m_sent) m_transfer->http2PriorKnowledge = value;
}

void HttpRequest::set_slots(std::shared_ptr<HttpSlots> slots) {
  if (m_transfer && !m_sent) m_transfer->slots = std::move(slots);
}

bool HttpRequest::withdrawn() const { return isDone() && m_transfer->withdrawn; }

// The pointer leads into the transfer, so it must not be used once the transfer is gone, for
// instance after Dispose.
const HttpBodyDigest* HttpRequest::bodyDigest() const {
  return isDone() && m_transfer->error.empty() && m_transfer->digest ? &*m_transfer->digest : nullptr;
}

bool HttpRequest::resumed() const { return isDone() && m_transfer->resumed; }
int HttpRequest::bodyFileErrno() const { return isDone() ? m_transfer->bodyFileErrno : 0; }

void HttpRequest::SendWebRequest() {
  if (!m_transfer || m_sent) return;
  m_sent = true;
  // Taken before Start, so the backend gets the transfer with the slots' generation as it was at
  // sending.
  if (m_transfer->slots) m_transfer->slotGeneration = m_transfer->slots->generation();
  m_backend->Start(m_transfer);
}

// The acquire load, paired with a release store of the flag, makes the results written before that
// store visible; hence the accessors check this first.
bool HttpRequest::isDone() const { return m_transfer && m_transfer->done.load(std::memory_order_acquire); }

const std::string& HttpRequest::error() const { return isDone() ? m_transfer->error : kNoText; }

long HttpRequest::responseCode() const { return isDone() ? m_transfer->status : 0; }

int HttpRequest::httpVersion() const { return isDone() ? m_transfer->httpVersion : 0; }

// Relaxed is enough for a progress count, but it says nothing about which body bytes are readable.
uint64_t HttpRequest::downloadedBytes() const {
  return m_transfer ? m_transfer->received.load(std::memory_order_relaxed) : 0;
}

const std::vector<uint8_t>& HttpRequest::data() const { return isDone() ? m_transfer->body : kNoBody; }

std::string HttpRequest::text() const {
  const auto& body = data();
  return std::string(body.begin(), body.end());
}

const std::string& HttpRequest::url() const { return m_transfer ? m_transfer->url : kNoText; }

void HttpRequest::Abort() {
  // The transfer may finish between the check and this call, so the backend can be handed one that
  // is already done.
  if (m_transfer && m_sent && !isDone()) m_backend->Abort(m_transfer);
}

void HttpRequest::Dispose() {
  // Must come before the reset, since Abort needs the transfer.
  Abort();
  m_transfer.reset();
}

}  // namespace tevo::engine
