// The real HTTP backend: libcurl's multi interface driven by one network thread.
//
// Thread handoff. `Start` and `Abort` run on the main thread: they put the transfer on a queue
// under `m_mutex` and wake the network thread with curl_multi_wakeup. The main thread wrote the
// request part before `Start`; the mutex hands it over, and the network thread only reads it.
// The network thread alone writes the response part (body, status, error), then stores `done`
// with release; after that store it never touches the transfer's fields again (it may still drop
// its reference). A digested body is the one exception, below. `received` is a relaxed counter
// for progress display.
//
// Addresses and request headers are checked on the calling thread: a malformed address or a
// header that would break the request line ends inside `Start`, before any handoff.
//
// Connections live in the multi handle's connection cache and are reused across requests
// (keep-alive; HTTP/2 multiplexing where the server speaks it: over TLS when ALPN picks it, on
// cleartext only for transfers that ask for prior knowledge). A transfer that may go over HTTP/2
// waits for the host's connection being made rather than opening one of its own (PIPEWAIT), so
// that one connection carries up to kHttpMaxStreams of them; over HTTP/1.1 each transfer in
// flight has a connection of its own, as before. Each finished transfer reports the HTTP version
// its answer came in.
//
// Prior knowledge on cleartext: this libcurl (7.88) sends the HTTP/2 preface again when a
// transfer asking for prior knowledge reuses a connection, and the server ends it ("Error in the
// HTTP2 framing layer"), so only the transfer that opens a connection asks for it; the others to
// that address join the connection as plain transfers that accept HTTP/2 (they wait for it while
// it is being made, and reuse it once it has answered); an opener always makes a fresh connection.
// A joiner that found no connection to join and failed without an answer (the server speaks
// nothing but HTTP/2: an idle connection closed, or one that stopped taking streams) is started
// again once, as an opener.
//
// Easy handles are pooled
// and configured once; per request only the address, header list, time-out, maximum body size and
// the callback target change. TLS verification is always on: against the system's store, or
// against that store and a studio's extra certificate authority as one in-memory bundle.
// Redirects are followed, at most kMaxRedirects, and only to http/https. Bodies are kept as served
// (no content decoding).
//
// Transfers sent with slots (HttpSlots) wait here, on the network thread, until their slots give
// them one: a transfer that ends hands its slot to the next waiting one in the same turn of the
// network loop, so a group's throughput does not depend on how often frames come. The main thread
// changes a group's limit or hold between frames; every frame wakes the loop while transfers wait,
// so that a raised limit or an ended hold is seen.
//
// A body file asked to be digested is digested as it is written (the kept bytes of a continued file
// are read back first), so the main thread's content checks need not read the file again. The
// network thread only copies the bytes into a DigestPool, whose few threads digest them (one
// body's bytes in order, different bodies at once): hashing stays off the thread that receives
// every transfer. Such a transfer ends once both its body and its digest have: its response part
// and `done` are then written by the thread that finished the digest (a worker, or this thread),
// still before `done`, with release; the network thread has let go of it when its body ended.
//
// Bodies streamed to a file are written with plain write calls as they arrive (no buffer of our
// own, so what arrived is in the file even if the process is killed the next moment) and flushed
// to the disk when the transfer fails. Every few megabytes the writeback of what arrived is
// started (without waiting for it), so that the durable save of a large file overlaps its
// transfer: by the thread that digests the body (DigestPool), or here for a body not digested.
// The file is opened once the response's status and
// Content-Range are known, at its first body bytes. Stalls are libcurl's low-speed check: less
// than one byte a second for the stall time.
//
// The time-out measures time without progress, never the length of the transfer: a request fails
// with "Request timeout" once no byte has moved either way (body received, body sent) for that
// long, counted from its start until its first byte. So a large body on a slow link is never cut
// while it is flowing. The connect phase is bounded by the same number of seconds.

#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/FileSystem.h"
#include "engine/Log.h"
#include "engine/http/DigestPool.h"
#include "engine/http/HttpClient.h"
#include "engine/platform/CaStore.h"
#include "engine/http/HttpSlots.h"

namespace tevo::engine {
namespace {

constexpr long kMaxRedirects = 5;
constexpr long kReceiveBufferBytes = 256 * 1024;  // fewer callbacks and reads for large bodies
constexpr int kPollMilliseconds = 1000;           // curl_multi_poll also wakes for curl's own timers
constexpr size_t kMaxIdleHandles = 32;
constexpr curl_off_t kMaxReserveBytes = curl_off_t{1} << 30;  // a lying Content-Length cannot reserve more
constexpr curl_off_t kHugePageBodyBytes = curl_off_t{8} << 20;  // bodies from this size ask for huge pages

// The curl results the layer sees with their own text; every other one reads as curl_easy_strerror.
struct ResultText {
  CURLcode code;
  const char* text;
};
constexpr ResultText kResultTexts[] = {
    {CURLE_OPERATION_TIMEDOUT, "Request timeout"},
    {CURLE_PARTIAL_FILE, "Received a partial body (connection closed early)"},
    {CURLE_COULDNT_CONNECT, "Cannot connect to destination host"},
    {CURLE_COULDNT_RESOLVE_HOST, "Cannot resolve destination host"},
};

std::string ResultErrorText(CURLcode code) {
  for (const auto& entry : kResultTexts) {
    if (entry.code == code) return entry.text;
  }
  return curl_easy_strerror(code);
}

// TLS failures name the server and libcurl's own reason, so that an untrusted certificate reads as
// one and not as a generic connection failure.
constexpr CURLcode kTlsResults[] = {CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CONNECT_ERROR, CURLE_SSL_CACERT_BADFILE,
                                    CURLE_SSL_CERTPROBLEM};

std::string HostOf(const std::string& url) {
  std::string host = "the server";
  if (CURLU* handle = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      host = part;
    }
    curl_free(part);
    curl_url_cleanup(handle);
  }
  return host;
}

std::string TlsErrorText(CURLcode code, const std::string& url, const char* detail) {
  const std::string reason = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  if (code == CURLE_PEER_FAILED_VERIFICATION) return "The certificate of " + HostOf(url) + " is not trusted: " + reason;
  return "TLS with " + HostOf(url) + " failed: " + reason;
}

// The system's CA bundle (engine/platform/CaStore.h: where this libcurl looks by default)
// followed by the extra file, as one PEM text; empty when there is no extra file, so that libcurl
// keeps its own defaults.
std::vector<uint8_t> CaBundleWith(const std::filesystem::path& extraCaFile) {
  std::vector<uint8_t> bundle;
  if (extraCaFile.empty()) return bundle;
  std::vector<uint8_t> extra;
  if (auto r = FileSystem::ReadAll(extraCaFile, extra); !r) {
    Log::Error("the CA bundle " + extraCaFile.string() + " cannot be read (" + r.error +
               "); only the system's certificate store is trusted");
    return bundle;
  }
  if (const auto system = SystemCaBundleFile()) {
    if (auto r = FileSystem::ReadAll(*system, bundle); !r) bundle.clear();
  }
  bundle.push_back('\n');
  bundle.insert(bundle.end(), extra.begin(), extra.end());
  return bundle;
}

// A large body is written once, front to back, into fresh memory; in 4 KB pages that is one
// page fault per page, which costs more than the copy itself (about twice the wall time for a
// 50 MB body on loopback). Transparent huge pages cut that 512-fold. Only a hint: the whole
// 2 MB pages inside the buffer, and a failure changes nothing.
void AdviseHugePages(void* data, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + size) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE  // Linux and Android; elsewhere the pages stay as they are
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)first;
  (void)last;
#endif
}

void InitCurlOnce() {
  // This libcurl is built thread-safe; the call still runs once per process. No cleanup: the
  // process ends with it.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// The major HTTP version of the answer a handle received: libcurl's version codes and what the
// layer sees of them (1 for 1.x, 2 for HTTP/2); 0 when no answer arrived.
struct HttpVersionCode {
  long code;
  int major;
};
constexpr HttpVersionCode kHttpVersions[] = {
    {CURL_HTTP_VERSION_1_0, 1},
    {CURL_HTTP_VERSION_1_1, 1},
    {CURL_HTTP_VERSION_2_0, 2},
    {CURL_HTTP_VERSION_3, 3},
};

int HttpMajorVersion(CURL* easy) {
  long code = 0;
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &code) != CURLE_OK) return 0;
  for (const auto& entry : kHttpVersions) {
    if (entry.code == code) return entry.major;
  }
  return 0;
}

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Returns the normalised absolute address, or an error text.
struct NormalisedUrl {
  std::string url;
  std::string error;
};

NormalisedUrl NormaliseUrl(const std::string& url) {
  NormalisedUrl result;
  CURLU* handle = curl_url();
  if (handle == nullptr) {
    result.error = "Malformed URL: out of memory";
    return result;
  }
  // URLENCODE escapes spaces and non-ASCII bytes in path and query; '%' escapes stay as written.
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_URLENCODE);
  char* out = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(handle, CURLUPART_URL, &out, 0);
  if (rc == CURLUE_OK) {
    result.url = out;
  } else {
    result.error = std::string("Malformed URL: ") + curl_url_strerror(rc);
  }
  curl_free(out);
  curl_url_cleanup(handle);
  return result;
}

class CurlHttpBackend final : public HttpBackend {
 public:
  explicit CurlHttpBackend(std::vector<uint8_t> caBundle) : m_caBundle(std::move(caBundle)) { InitCurlOnce(); }
  ~CurlHttpBackend() override;
  CurlHttpBackend(const CurlHttpBackend&) = delete;
  CurlHttpBackend& operator=(const CurlHttpBackend&) = delete;

  void Start(const std::shared_ptr<HttpTransfer>& transfer) override;
  void Abort(const std::shared_ptr<HttpTransfer>& transfer) override;
  void OnFrame(double time) override;

 private:
  // A transfer queued for the network thread, with its checked request data.
  struct Queued {
    std::shared_ptr<HttpTransfer> transfer;
    std::string url;
    curl_slist* headers = nullptr;
  };
  // A transfer on the multi handle; owned by the network thread.
  struct Active {
    std::shared_ptr<HttpTransfer> transfer;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string h2cOrigin;     // set: a cleartext transfer with prior knowledge, to this scheme://host:port
    bool h2cOpener = false;    // it opens the origin's connection with prior knowledge
    bool h2cReopened = false;  // a joiner started again as an opener
    bool reserved = false;     // the body was sized from Content-Length
    bool outOfMemory = false;  // the body could not grow
    bool tooLong = false;      // the body outgrew the transfer's maximum
    char errorDetail[CURL_ERROR_SIZE] = {};  // libcurl's own words for a failure
    // Streaming to the transfer's body file.
    std::string contentRange;  // the last response's Content-Range, empty when it had none
    bool fileChecked = false;  // the response's status was looked at for the file
    int file = -1;             // open while the body goes to the file
    uint64_t fileBase = 0;     // bytes kept at the file's start
    uint64_t written = 0;      // body bytes written by this transfer
    uint64_t writeback = 0;    // of those, the ones whose writeback to the disk has been started here
    bool digestWritesBack = false;  // the digesting thread starts the writeback instead
    std::string fileError;     // a write or open failure, or an answer that is not the part asked for
    DigestPool* digests = nullptr;             // the backend's
    std::shared_ptr<DigestPool::Body> digest;  // digesting the body file (null: not digesting)
    // The time-out without progress: the byte counts last seen and when they last moved.
    curl_off_t downSeen = 0;
    curl_off_t upSeen = 0;
    std::chrono::steady_clock::time_point lastProgress;
    bool timedOut = false;     // ended by the time-out without progress
  };

  static size_t OnWrite(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  // libcurl's progress callback: ends the transfer once nothing has moved for its time-out.
  static int OnProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow);
  // Looks at the response's status once: a 2xx answer opens the body file (keeping or dropping the
  // kept bytes); false when the answer is not the part asked for or the file cannot be opened.
  static bool PrepareFile(Active& active);
  static size_t WriteToFile(Active& active, const char* data, size_t bytes);
  // Starts the digest of the body file with its kept bytes; there is none when they cannot be
  // read back.
  static void BeginDigest(Active& active);
  static void Digest(Active& active, const void* data, size_t bytes);
  // Gives the digest up, if there is one.
  static void DropDigest(Active& active);
  static void CloseFile(Active& active, bool flush);
  // Whether the body file just opened is cut to its kept length (and positioned there).
  static bool NeedsCut(int file, bool keep);
  static void Finish(HttpTransfer& transfer, long status, std::string error);

  void Run();
  // Begins a queued transfer, or parks it until its slots give it one.
  void Admit(Queued queued);
  // Begins what the slots of parked transfers let begin now, and ends the withdrawn ones.
  void Refill();
  // Begins the transfer; one of slots that could not begin gives its slot back.
  void BeginInSlot(Queued queued);
  void Begin(Queued queued);
  void Complete(Active& active, CURLcode result);
  void Release(Active& active);
  // The HTTP version a transfer asks for, and for prior knowledge whether it opens the connection.
  void ChooseHttpVersion(Active& active, bool priorKnowledge, bool reopen);
  // A joiner of a prior-knowledge origin that failed without an answer begins again as an opener;
  // false when the transfer is to end as it did.
  bool Reopen(Active& active, CURLcode result);
  CURL* TakeEasyHandle();

  // Shared with the main thread, under m_mutex.
  std::mutex m_mutex;
  std::vector<Queued> m_starts;
  std::vector<std::shared_ptr<HttpTransfer>> m_aborts;
  bool m_stopping = false;
  CURLM* m_multi = nullptr;  // created with the thread, destroyed after it is joined
  std::thread m_thread;
  const std::vector<uint8_t> m_caBundle;  // empty: libcurl's default store
  DigestPool m_digests;  // its workers start with the first digest; it outlives the network thread

  // Network thread only.
  std::unordered_map<HttpTransfer*, Active> m_active;  // node-based: Active addresses stay put
  std::vector<CURL*> m_idle;
  std::unordered_map<HttpTransfer*, Queued> m_parked;  // waiting for a slot
  std::vector<std::weak_ptr<HttpSlots>> m_groups;      // the slots of parked transfers
  std::atomic<size_t> m_parkedCount{0};                // m_parked's size, for the main thread
  // Cleartext origins spoken to with prior knowledge.
  struct H2cOrigin {
    int openers = 0;         // transfers opening a connection to it now
    bool connected = false;  // its last answer came over HTTP/2 and nothing failed since: a connection is up
  };
  std::unordered_map<std::string, H2cOrigin> m_h2cOrigins;
};

CurlHttpBackend::~CurlHttpBackend() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  if (m_thread.joinable()) {
    curl_multi_wakeup(m_multi);
    m_thread.join();
  }
  if (m_multi != nullptr) curl_multi_cleanup(m_multi);
}

void CurlHttpBackend::Start(const std::shared_ptr<HttpTransfer>& transfer) {
  Queued queued;
  queued.transfer = transfer;
  NormalisedUrl normalised = NormaliseUrl(transfer->url);
  if (!normalised.error.empty()) return Finish(*transfer, 0, std::move(normalised.error));
  queued.url = std::move(normalised.url);
  for (const auto& [name, value] : transfer->headers) {
    if (name.empty() || name.find(':') != std::string::npos || HasLineBreakOrNul(name) || HasLineBreakOrNul(value)) {
      curl_slist_free_all(queued.headers);
      return Finish(*transfer, 0, "Invalid request header: " + name);
    }
    // "Name;" is curl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    queued.headers = curl_slist_append(queued.headers, line.c_str());
  }
  {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) {
      if (m_multi == nullptr) m_multi = curl_multi_init();
      if (m_multi == nullptr) {
        curl_slist_free_all(queued.headers);
        return Finish(*transfer, 0, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
      }
      curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
      curl_multi_setopt(m_multi, CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(kHttpMaxStreams));
      m_thread = std::thread([this] { Run(); });
    }
    m_starts.push_back(std::move(queued));
  }
  curl_multi_wakeup(m_multi);
}

void CurlHttpBackend::Abort(const std::shared_ptr<HttpTransfer>& transfer) {
  transfer->aborted.store(true, std::memory_order_relaxed);
  {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) return;  // never started here, so it has already ended
    m_aborts.push_back(transfer);
  }
  curl_multi_wakeup(m_multi);
}

void CurlHttpBackend::OnFrame(double) {
  // Set only once the network thread runs, and so m_multi is made.
  if (m_parkedCount.load(std::memory_order_relaxed) > 0) curl_multi_wakeup(m_multi);
}

void CurlHttpBackend::Finish(HttpTransfer& transfer, long status, std::string error) {
  if (!error.empty() && error != "Request aborted" && error != kHttpWithdrawnError) ReportHttpFailure({transfer.url, status, error});
  transfer.status = status;
  transfer.error = std::move(error);
  transfer.done.store(true, std::memory_order_release);
}

void CurlHttpBackend::Run() {
  std::vector<Queued> starts;
  std::vector<std::shared_ptr<HttpTransfer>> aborts;
  for (;;) {
    bool stopping = false;
    {
      std::lock_guard lock(m_mutex);
      starts.swap(m_starts);
      aborts.swap(m_aborts);
      stopping = m_stopping;
    }
    for (Queued& queued : starts) Admit(std::move(queued));
    starts.clear();
    // Starts come first so that an abort queued right after its start finds the transfer active;
    // an abort of a transfer that has ended already finds nothing.
    for (const auto& transfer : aborts) {
      auto it = m_active.find(transfer.get());
      if (it == m_active.end()) {
        auto parked = m_parked.find(transfer.get());
        if (parked == m_parked.end() || !transfer->slots->Remove(transfer.get())) continue;
        curl_slist_free_all(parked->second.headers);
        m_parked.erase(parked);
        m_parkedCount.store(m_parked.size(), std::memory_order_relaxed);
        Finish(*transfer, 0, "Request aborted");
        continue;
      }
      const std::shared_ptr<HttpSlots> slots = transfer->slots;
      Release(it->second);
      Finish(*transfer, 0, "Request aborted");
      m_active.erase(it);
      if (slots) slots->Leave();
    }
    aborts.clear();
    if (stopping) break;
    Refill();

    int running = 0;
    curl_multi_perform(m_multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* priv = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &priv);
      Active& active = *static_cast<Active*>(priv);
      const CURLcode result = message->data.result;  // read before the handle leaves the multi
      if (Reopen(active, result)) continue;
      HttpTransfer* key = active.transfer.get();
      const std::shared_ptr<HttpSlots> slots = active.transfer->slots;
      Complete(active, result);
      m_active.erase(key);
      if (slots) slots->Leave();
    }
    // Freed slots take the next waiting transfers now; they are on the multi before the poll.
    Refill();
    curl_multi_poll(m_multi, nullptr, 0, kPollMilliseconds, nullptr);
  }

  for (auto& [key, active] : m_active) {
    Release(active);
    Finish(*active.transfer, 0, "Request aborted");
  }
  m_active.clear();
  for (auto& [key, parked] : m_parked) {
    curl_slist_free_all(parked.headers);
    parked.transfer->slots->Remove(key);
    Finish(*parked.transfer, 0, "Request aborted");
  }
  m_parked.clear();
  m_parkedCount.store(0, std::memory_order_relaxed);
  for (CURL* easy : m_idle) curl_easy_cleanup(easy);
  m_idle.clear();
}

void CurlHttpBackend::Admit(Queued queued) {
  const std::shared_ptr<HttpSlots>& slots = queued.transfer->slots;
  if (!slots) return Begin(std::move(queued));
  if (slots->Enter(queued.transfer)) return BeginInSlot(std::move(queued));
  const bool known = std::any_of(m_groups.begin(), m_groups.end(), [&](const auto& group) {
    return !group.owner_before(slots) && !slots.owner_before(group);
  });
  if (!known) m_groups.push_back(slots);
  HttpTransfer* key = queued.transfer.get();
  m_parked.emplace(key, std::move(queued));
  m_parkedCount.store(m_parked.size(), std::memory_order_relaxed);
}

void CurlHttpBackend::Refill() {
  if (m_parked.empty()) {
    m_groups.clear();
    return;
  }
  for (size_t i = 0; i < m_groups.size();) {
    const std::shared_ptr<HttpSlots> slots = m_groups[i].lock();
    if (!slots) {
      m_groups.erase(m_groups.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    while (std::shared_ptr<HttpTransfer> next = slots->Next()) {
      auto parked = m_parked.find(next.get());
      if (parked == m_parked.end()) {  // cannot be: every waiting transfer is parked here
        slots->Leave();
        continue;
      }
      Queued queued = std::move(parked->second);
      m_parked.erase(parked);
      if (slots->IsWithdrawn(*next)) {
        curl_slist_free_all(queued.headers);
        slots->Leave();
        next->withdrawn = true;
        Finish(*next, 0, kHttpWithdrawnError);
        continue;
      }
      BeginInSlot(std::move(queued));
    }
    ++i;
  }
  m_parkedCount.store(m_parked.size(), std::memory_order_relaxed);
}

void CurlHttpBackend::BeginInSlot(Queued queued) {
  const std::shared_ptr<HttpTransfer> transfer = queued.transfer;
  Begin(std::move(queued));
  if (!m_active.contains(transfer.get())) transfer->slots->Leave();
}

CURL* CurlHttpBackend::TakeEasyHandle() {
  if (!m_idle.empty()) {
    CURL* easy = m_idle.back();
    m_idle.pop_back();
    return easy;
  }
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  // The options every request shares; Begin sets the rest each time.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpBackend::OnWrite);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlHttpBackend::OnHeader);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlHttpBackend::OnProgress);
  if (!m_caBundle.empty()) {
    // The bundle outlives every handle: the handles are cleaned up before the backend goes.
    curl_blob blob{const_cast<uint8_t*>(m_caBundle.data()), m_caBundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  return easy;
}

void CurlHttpBackend::Begin(Queued queued) {
  HttpTransfer& transfer = *queued.transfer;
  CURL* easy = TakeEasyHandle();
  if (easy == nullptr) {
    curl_slist_free_all(queued.headers);
    return Finish(transfer, 0, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  auto [it, inserted] = m_active.try_emplace(&transfer);
  Active& active = it->second;
  if (!inserted) {  // the same transfer started twice: a caller bug, the first run goes on
    curl_slist_free_all(queued.headers);
    m_idle.push_back(easy);
    return;
  }
  active.transfer = std::move(queued.transfer);
  active.easy = easy;
  active.digests = &m_digests;
  active.headers = queued.headers;
  curl_easy_setopt(easy, CURLOPT_URL, queued.url.c_str());  // curl copies the string
  // https offers HTTP/2 by ALPN; cleartext speaks it only with prior knowledge. Where HTTP/2 may
  // come, the transfer waits to share the host's connection; plain HTTP/1.1 has nothing to wait for.
  const bool tls = queued.url.starts_with("https://");  // normalised: the scheme is in lower case
  const bool priorKnowledge = !tls && transfer.http2PriorKnowledge;
  if (priorKnowledge) active.h2cOrigin = queued.url.substr(0, queued.url.find('/', std::strlen("http://")));
  ChooseHttpVersion(active, priorKnowledge, false);
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, tls || priorKnowledge ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, active.headers);
  if (transfer.method == "POST") {
    // The body stays in the transfer, which this thread holds until the transfer ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.requestBody.size()));
    static const char kEmpty[] = "";
    const void* body = transfer.requestBody.empty() ? static_cast<const void*>(kEmpty) : transfer.requestBody.data();
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);  // pooled handles may have posted before
  }
  // No whole-request time-out: the time-out counts time without progress (OnProgress).
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(transfer.timeoutSeconds));
  active.lastProgress = std::chrono::steady_clock::now();
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &active);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, transfer.timeoutSeconds > 0 ? 0L : 1L);
  // An early check against an announced length (0: none); OnWrite checks what actually arrives.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.maxBodyBytes));
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &active);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &active);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &active);
  const std::string range = std::to_string(transfer.resumeFrom) + "-";
  curl_easy_setopt(easy, CURLOPT_RANGE, transfer.resumeFrom > 0 ? range.c_str() : nullptr);  // curl copies it
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, transfer.stallSeconds > 0 ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(transfer.stallSeconds));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, active.errorDetail);
  if (const CURLMcode rc = curl_multi_add_handle(m_multi, easy); rc != CURLM_OK) {
    Finish(transfer, 0, curl_multi_strerror(rc));
    curl_slist_free_all(active.headers);
    m_idle.push_back(easy);
    m_active.erase(it);
  }
}

void CurlHttpBackend::ChooseHttpVersion(Active& active, bool priorKnowledge, bool reopen) {
  long version = CURL_HTTP_VERSION_2TLS;
  if (priorKnowledge) {
    H2cOrigin& origin = m_h2cOrigins[active.h2cOrigin];
    active.h2cOpener = reopen || (!origin.connected && origin.openers == 0);
    if (active.h2cOpener) {
      ++origin.openers;
      version = CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
    }
  }
  curl_easy_setopt(active.easy, CURLOPT_HTTP_VERSION, version);
  // An opener never lands on a connection that is there already, which would end it.
  curl_easy_setopt(active.easy, CURLOPT_FRESH_CONNECT, active.h2cOpener ? 1L : 0L);
}

bool CurlHttpBackend::Reopen(Active& active, CURLcode result) {
  if (active.h2cOrigin.empty() || result == CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(active.easy, CURLINFO_RESPONSE_CODE, &status);
  H2cOrigin& origin = m_h2cOrigins[active.h2cOrigin];
  if (status == 0) origin.connected = false;  // whatever connection there was is gone
  if (active.h2cOpener || active.h2cReopened || status != 0 || active.timedOut || result == CURLE_OPERATION_TIMEDOUT ||
      active.transfer->received.load(std::memory_order_relaxed) > 0) {
    return false;
  }
  curl_multi_remove_handle(m_multi, active.easy);
  active.h2cReopened = true;
  active.errorDetail[0] = '\0';
  active.contentRange.clear();
  active.downSeen = 0;
  active.upSeen = 0;
  active.lastProgress = std::chrono::steady_clock::now();
  ChooseHttpVersion(active, true, true);
  return curl_multi_add_handle(m_multi, active.easy) == CURLM_OK;
}

size_t CurlHttpBackend::OnHeader(char* data, size_t size, size_t count, void* user) {
  Active& active = *static_cast<Active*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  constexpr std::string_view kField = "content-range:";
  if (line.starts_with("HTTP/")) {
    active.contentRange.clear();  // a new response (after a redirect or a 100)
  } else if (line.size() > kField.size() &&
             std::equal(kField.begin(), kField.end(), line.begin(), [](char a, char b) {
               return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
             })) {
    line.remove_prefix(kField.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    active.contentRange = std::string(line);
  }
  return bytes;
}

int CurlHttpBackend::OnProgress(void* user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
  Active& active = *static_cast<Active*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (downNow != active.downSeen || upNow != active.upSeen) {
    active.downSeen = downNow;
    active.upSeen = upNow;
    active.lastProgress = now;
    return 0;
  }
  if (now - active.lastProgress < std::chrono::seconds(active.transfer->timeoutSeconds)) return 0;
  active.timedOut = true;
  return 1;  // curl ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

bool CurlHttpBackend::PrepareFile(Active& active) {
  HttpTransfer& transfer = *active.transfer;
  active.fileChecked = true;
  long status = 0;
  curl_easy_getinfo(active.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) return true;  // an error page stays in memory
  const std::string asked = "bytes " + std::to_string(transfer.resumeFrom) + "-";
  const bool keep = transfer.resumeFrom > 0 && status == 206 && active.contentRange.starts_with(asked);
  if (status == 206 && !keep) {
    active.fileError = "Received a part other than the one asked for (Content-Range: " + active.contentRange + ")";
    // The next request starts the file over. A link at its name is removed, not cut: what it
    // leads to is no download's.
    if (const int stale = open(transfer.bodyFile.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); stale >= 0) {
      if (ftruncate(stale, 0) != 0) unlink(transfer.bodyFile.c_str());
      close(stale);
    } else if (errno == ELOOP) {
      unlink(transfer.bodyFile.c_str());
    }
    return false;
  }
  // Never through a link planted at the partial file's name, which would lead the body out of the
  // download folder: the link is removed and the file made anew, through the one maker of
  // temporary files. Bytes kept "before" were read through the link, so a continued body fails
  // this once and the next request starts the file over.
  active.file = open(transfer.bodyFile.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (active.file < 0 && errno == ELOOP) {
    if (keep) {
      unlink(transfer.bodyFile.c_str());
      active.fileError = "Cannot continue " + transfer.bodyFile + ": a symbolic link stood there; it is removed";
      return false;
    }
    active.file = FileSystem::CreateTemporary(transfer.bodyFile.c_str(), 0644);
  }
  if (active.file < 0) {
    transfer.bodyFileErrno = errno;
    active.fileError = "Cannot open " + transfer.bodyFile + ": " + std::generic_category().message(errno);
    return false;
  }
  active.fileBase = keep ? transfer.resumeFrom : 0;
  if (NeedsCut(active.file, keep) && (ftruncate(active.file, static_cast<off_t>(active.fileBase)) != 0 ||
                                      lseek(active.file, static_cast<off_t>(active.fileBase), SEEK_SET) < 0)) {
    transfer.bodyFileErrno = errno;
    active.fileError = "Cannot write " + transfer.bodyFile + ": " + std::generic_category().message(errno);
    CloseFile(active, false);
    return false;
  }
  transfer.resumed = keep;
  if (transfer.digestBody) BeginDigest(active);
  return true;
}

// A new partial file is empty, and on ext4 a cut to 0 makes its close start the write-back at
// once, on this thread. Where the file's save is flushed on its own, that early start pays: the
// flush then finds the bytes written. Where the writer syncs a batch of saves as one
// (FileSystem::SyncsAsOne), that sync writes the files back, off this thread, and an empty file is
// left uncut.
bool CurlHttpBackend::NeedsCut(int file, bool keep) {
  if (keep) return true;
  struct stat about {};
  return fstat(file, &about) != 0 || about.st_size != 0 || !FileSystem::SyncsAsOne(file);
}

void CurlHttpBackend::BeginDigest(Active& active) {
  // The digest's descriptor of the file, for the writeback; without one, the writeback stays here.
  const int file = fcntl(active.file, F_DUPFD_CLOEXEC, 0);
  active.digest = active.digests->Open(file, active.fileBase);
  active.digestWritesBack = active.digest && file >= 0;
  if (active.digest && active.fileBase > 0) {
    active.digests->ReadBack(*active.digest, active.transfer->bodyFile, active.fileBase);
  }
}

void CurlHttpBackend::Digest(Active& active, const void* data, size_t bytes) {
  if (active.digest) active.digests->Append(*active.digest, data, bytes);
}

void CurlHttpBackend::DropDigest(Active& active) {
  if (!active.digest) return;
  active.digests->Drop(*active.digest);
  active.digest.reset();
  active.digestWritesBack = false;
}

size_t CurlHttpBackend::WriteToFile(Active& active, const char* data, size_t bytes) {
  HttpTransfer& transfer = *active.transfer;
  if (transfer.maxBodyBytes > 0 && active.fileBase + active.written + bytes > transfer.maxBodyBytes) {
    active.tooLong = true;
    return 0;
  }
  for (size_t done = 0; done < bytes;) {
    const ssize_t n = write(active.file, data + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      transfer.bodyFileErrno = n < 0 ? errno : ENOSPC;
      active.fileError = "Cannot write " + transfer.bodyFile + ": " +
                         std::generic_category().message(n < 0 ? errno : ENOSPC);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  Digest(active, data, bytes);
  active.written += bytes;
  // A large body goes to the disk while it arrives: the flush that makes it durable once it is
  // whole then waits only for its tail instead of for the whole file.
  if (!active.digestWritesBack) {
    DigestPool::StartWriteBack(active.file, active.fileBase, active.written, active.writeback);
  }
  transfer.received.store(active.written, std::memory_order_relaxed);
  return bytes;
}

void CurlHttpBackend::CloseFile(Active& active, bool flush) {
  if (active.file < 0) return;
  if (flush) fdatasync(active.file);
  close(active.file);
  active.file = -1;
}

size_t CurlHttpBackend::OnWrite(char* data, size_t size, size_t count, void* user) {
  Active& active = *static_cast<Active*>(user);
  HttpTransfer& transfer = *active.transfer;
  const size_t bytes = size * count;
  if (!transfer.bodyFile.empty()) {
    if (!active.fileChecked && !PrepareFile(active)) return 0;
    if (active.file >= 0) return WriteToFile(active, data, bytes);
  }
  // Past the maximum the transfer ends at once and the rest is never received or kept.
  if (transfer.maxBodyBytes > 0 && transfer.body.size() + bytes > transfer.maxBodyBytes) {
    active.tooLong = true;
    return 0;  // curl ends the transfer with a write error
  }
  try {
    if (!active.reserved) {
      active.reserved = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(active.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
        if (transfer.maxBodyBytes > 0) length = std::min(length, static_cast<curl_off_t>(transfer.maxBodyBytes));
        transfer.body.reserve(static_cast<size_t>(std::min(length, kMaxReserveBytes)));
        if (length >= kHugePageBodyBytes) AdviseHugePages(transfer.body.data(), transfer.body.capacity());
      }
    }
    const auto* first = reinterpret_cast<const uint8_t*>(data);  // same element type: one memmove
    transfer.body.insert(transfer.body.end(), first, first + bytes);
  } catch (const std::bad_alloc&) {
    active.outOfMemory = true;
    return 0;  // curl ends the transfer with a write error
  }
  transfer.received.store(transfer.body.size(), std::memory_order_relaxed);
  return bytes;
}

void CurlHttpBackend::Complete(Active& active, CURLcode result) {
  long status = 0;
  curl_easy_getinfo(active.easy, CURLINFO_RESPONSE_CODE, &status);
  HttpTransfer& transfer = *active.transfer;
  transfer.httpVersion = HttpMajorVersion(active.easy);
  if (!active.h2cOrigin.empty() && transfer.httpVersion == 2) m_h2cOrigins[active.h2cOrigin].connected = true;
  // An empty body never reaches OnWrite: its file is made (or emptied) here.
  if (!transfer.bodyFile.empty() && !active.fileChecked && result == CURLE_OK) PrepareFile(active);
  std::string error;
  if (!active.fileError.empty()) {
    error = active.fileError;
  } else if (active.outOfMemory) {
    error = "Out of memory for the response body";
  } else if (active.tooLong || result == CURLE_FILESIZE_EXCEEDED) {
    error = HttpBodyLimitError(active.transfer->maxBodyBytes);
  } else if (std::find(std::begin(kTlsResults), std::end(kTlsResults), result) != std::end(kTlsResults)) {
    error = TlsErrorText(result, active.transfer->url, active.errorDetail);
  } else if (result == CURLE_OPERATION_TIMEDOUT && transfer.stallSeconds > 0 &&
             std::strstr(active.errorDetail, "too slow") != nullptr) {
    error = HttpStallError(transfer.stallSeconds);
  } else if (result == CURLE_ABORTED_BY_CALLBACK && active.timedOut) {
    error = ResultErrorText(CURLE_OPERATION_TIMEDOUT);
  } else if (result != CURLE_OK) {
    error = ResultErrorText(result);
  } else if (status >= 400) {
    error = HttpStatusError(status);
  }
  // A range past the end: the kept bytes are not a prefix of this file, so it starts over.
  if (status == 416 && !transfer.bodyFile.empty()) truncate(transfer.bodyFile.c_str(), 0);
  // A whole body's digest goes on without the network thread; the transfer ends with it.
  std::shared_ptr<DigestPool::Body> digest = error.empty() && active.file >= 0 ? std::move(active.digest) : nullptr;
  CloseFile(active, !error.empty());
  Release(active);
  if (digest) {
    return m_digests.Close(*digest, [transfer = active.transfer, status](const HttpBodyDigest* made) {
      if (made != nullptr) transfer->digest = *made;
      Finish(*transfer, status, {});
    });
  }
  Finish(*active.transfer, status, std::move(error));
}

// Takes the handle off the multi and back to the pool. Called before the transfer is finished,
// so that no callback of curl can reach it once `done` is set.
void CurlHttpBackend::Release(Active& active) {
  if (active.h2cOpener) {
    --m_h2cOrigins[active.h2cOrigin].openers;
    active.h2cOpener = false;
  }
  curl_multi_remove_handle(m_multi, active.easy);
  curl_slist_free_all(active.headers);
  active.headers = nullptr;
  curl_easy_setopt(active.easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(active.easy, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(active.easy, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(active.easy, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(active.easy, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(active.easy, CURLOPT_PRIVATE, nullptr);
  CloseFile(active, false);
  DropDigest(active);
  curl_easy_setopt(active.easy, CURLOPT_ERRORBUFFER, nullptr);
  if (m_idle.size() < kMaxIdleHandles) {
    m_idle.push_back(active.easy);
  } else {
    curl_easy_cleanup(active.easy);
  }
  active.easy = nullptr;
}

}  // namespace

namespace {

// Bodies are held whole in memory, up to 64 MiB each. By default the allocator gives every body
// above its mapping threshold fresh pages from the system and returns them when the body is
// released, so each large download pays for zeroing and faulting in its pages again. Keeping
// bodies of any size a resource can have on the heap (and up to 128 MiB of freed heap before
// trimming) lets the next body reuse them.
void KeepLargeBodiesOnTheHeap() {
  static const bool tuned = [] {
#if defined(__GLIBC__)  // glibc's allocator only; others keep their own policy
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
    return true;
  }();
  (void)tuned;
}

}  // namespace

std::unique_ptr<HttpBackend> CreateCurlHttpBackend(const std::filesystem::path& extraCaFile) {
  KeepLargeBodiesOnTheHeap();
  return std::make_unique<CurlHttpBackend>(CaBundleWith(extraCaFile));
}

}  // namespace tevo::engine
