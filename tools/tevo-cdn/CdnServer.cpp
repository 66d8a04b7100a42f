#include "tevo-cdn/CdnServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <system_error>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/Text.h"
#include "tevo-cdn/Http2Connection.h"
#include "tevo-cdn/ReceiverBatch.h"

namespace tevo::cdn {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;              // longer request heads (closing blank line included) are a 431
constexpr auto kStopWait = std::chrono::seconds(3);      // how long Stop() waits for connection threads
// Descriptors kept out of the connections' share: the standard streams, the listening socket, the
// wake pipe and whatever the C library opens for itself.
constexpr rlim_t kReservedDescriptors = 16;
constexpr rlim_t kMaxConnections = 1 << 16;              // a thread each; the cap when descriptors are unlimited
// How soon accept is tried again when it ran out of descriptors while none of the connections
// ended: descriptors held elsewhere (another thread, the system-wide table) free up unseen.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr uint64_t kUncappedChunk = uint64_t{1} << 30;   // one sendfile call moves at most this much

// The casts matter: tolower is undefined for a negative char, which a byte above 127 becomes where
// char is signed.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a peer that has gone into
// an error instead of a SIGPIPE that would end the process. `more` tells the kernel that a body
// follows, so the head can share a packet with its start. A send that makes no progress for the
// socket's time-out also ends here as false.
bool SendAll(int fd, std::string_view data, bool more) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// `contentRange` is the value of a Content-Range field, or empty for none.
std::string Head(int code, const char* contentType, uint64_t length, bool keepAlive, bool allow = false,
                 const std::string& contentRange = "", const char* cacheControl = "no-cache") {
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + CdnResponder::ReasonOf(code) + "\r\n";
  head += "Server: tevo-cdn\r\n";
  head += std::string("Content-Type: ") + contentType + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Accept-Ranges: bytes\r\n";
  head += std::string("Cache-Control: ") + cacheControl + "\r\n";
  if (!contentRange.empty()) head += "Content-Range: " + contentRange + "\r\n";
  if (allow) head += "Allow: GET, HEAD\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

// The head of an answer the responder planned.
std::string Head(const CdnResponder::Answer& answer, bool keepAlive) {
  return Head(answer.status, answer.contentType, answer.contentLength, keepAlive, answer.allow, answer.contentRange,
              answer.cacheControl);
}

// Decodes the base64url text of an HTTP2-Settings field (padding optional); false when it is not
// base64url.
bool DecodeBase64Url(std::string_view text, std::string& out) {
  out.clear();
  while (text.ends_with('=')) text.remove_suffix(1);
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = c >= 'A' && c <= 'Z'   ? c - 'A'
                      : c >= 'a' && c <= 'z' ? c - 'a' + 26
                      : c >= '0' && c <= '9' ? c - '0' + 52
                      : c == '-'             ? 62
                      : c == '_'             ? 63
                                             : -1;
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return count < 6;  // a lone sixth of a byte at the end is no base64
}

// The HTTP/2 connection preface, the first bytes of every HTTP/2 client in cleartext.
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

struct CdnServer::Request : CdnResponder::Request {
  bool keepAlive = true;
  bool hasBody = false;        // a Content-Length above 0 or a Transfer-Encoding
  bool chunked = false;        // Transfer-Encoding: only receiver posts with a length are read
  uint64_t contentLength = 0;
  std::string body;            // receiver posts only
  bool upgradeToHttp2 = false;  // "Upgrade: h2c"
  std::optional<std::string> http2Settings;  // the HTTP2-Settings field's value, base64url
};

// One chunk is a twentieth of a second's worth of bytes, held between 512 bytes and 64 KiB. At
// 1,000,000 bytes per second it is 50,000 bytes; at 2,000 it would be 100 and is raised to 512.
// The rate must be above 0, because Reserve divides by it.
TokenBucket::TokenBucket(uint64_t bytesPerSecond)
    : m_rate(static_cast<double>(bytesPerSecond)),
      m_last(Clock::now()),
      m_chunk(std::clamp<uint64_t>(bytesPerSecond / 20, 512, 64 * 1024)) {
  // The bucket holds a single chunk, so a link that has been idle for long cannot save up a burst.
  m_capacity = static_cast<double>(m_chunk);
  m_tokens = m_capacity;
}

// Takes the bytes at once, even into debt, and returns the time at which that debt is paid; the
// caller does the waiting. At 1,000,000 bytes per second with a full bucket, three reservations of
// 50,000 made together return now, now + 50 ms and now + 100 ms. The debt is what queues the
// connections that share the bucket.
TokenBucket::Clock::time_point TokenBucket::Reserve(uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  const Clock::time_point now = Clock::now();
  m_tokens = std::min(m_capacity, m_tokens + std::chrono::duration<double>(now - m_last).count() * m_rate);
  m_last = now;
  m_tokens -= static_cast<double>(bytes);
  if (m_tokens >= 0) return now;
  return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-m_tokens / m_rate));
}

CdnServer::CdnServer(CdnOptions options) : m_options(std::move(options)) {
  // One bucket for the whole server, so the connections share the bandwidth. Without a cap the
  // pointer stays null, which SendBody checks.
  if (m_options.bandwidth > 0) m_link = std::make_unique<TokenBucket>(m_options.bandwidth);
}

CdnServer::~CdnServer() {
  // Stop comes before the closes below because the accept thread polls the pipe until it has been
  // joined.
  Stop();
  if (m_wakePipe[0] >= 0) close(m_wakePipe[0]);
  if (m_wakePipe[1] >= 0) close(m_wakePipe[1]);
}

bool CdnServer::Listen(std::string& error) {
  if (!m_responder.OpenRoot(error)) return false;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(m_options.port);
  if (const int rc = getaddrinfo(m_options.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = "--host " + m_options.host + ": " + gai_strerror(rc);
    return false;
  }
  m_listenFd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  const int one = 1;
  const bool bound = m_listenFd >= 0 && setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                     bind(m_listenFd, found->ai_addr, found->ai_addrlen) == 0 && listen(m_listenFd, SOMAXCONN) == 0;
  freeaddrinfo(found);
  if (!bound) {
    error = "cannot listen on " + m_options.host + ":" + port + ": " + std::strerror(errno);
    return false;
  }
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(address).sin_port);
  if (pipe2(m_wakePipe, O_CLOEXEC) != 0) {
    error = std::string("pipe2: ") + std::strerror(errno);
    return false;
  }
  // Two descriptors per connection: its socket and the file it is sending.
  rlimit limit{};
  const rlim_t descriptors = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  const rlim_t share = descriptors > kReservedDescriptors ? (descriptors - kReservedDescriptors) / 2 : 0;
  m_maxConnections = static_cast<int>(std::clamp<rlim_t>(share, 1, kMaxConnections));
  return true;
}

// An IPv6 address needs brackets, or its colons would run into the port's. The port is known once
// Listen has succeeded.
std::string CdnServer::baseUrl() const {
  const bool v6 = m_options.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + m_options.host + "]" : m_options.host) + ":" + std::to_string(m_port) + "/";
}

void CdnServer::Start() { m_acceptThread = std::thread([this] { AcceptLoop(); }); }

bool CdnServer::Stop() {
  if (m_stopping.exchange(true)) {
    if (m_acceptThread.joinable()) m_acceptThread.join();
  } else {
    if (m_wakePipe[1] >= 0) CdnResponder::WriteAll(m_wakePipe[1], "x");
    {
      std::lock_guard lock(m_mutex);  // an accept thread that waits for room sees the flag or the call
      m_changed.notify_all();
    }
    if (m_acceptThread.joinable()) m_acceptThread.join();
  }
  if (m_listenFd >= 0) {
    close(m_listenFd);
    m_listenFd = -1;
  }
  std::unique_lock lock(m_mutex);
  for (const int fd : m_open) shutdown(fd, SHUT_RDWR);
  m_changed.notify_all();
  return m_changed.wait_for(lock, kStopWait, [this] { return m_active == 0; });
}

void CdnServer::AcceptLoop() {
  pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
  // Room is awaited before polling, so clients above the limit stay in the kernel's listen queue
  // instead of being accepted and dropped.
  while (WaitForRoom()) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The byte is left in the pipe; whatever the listening socket reports, stopping comes first.
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: the connection stays in the listen queue, and the listening
      // socket stays readable, so trying again at once would spin. ECONNABORTED and the like
      // concern that one client only.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) WaitForConnectionEnd(kAcceptRetry);
      continue;
    }
    const int one = 1;
    // Small answers on a kept-alive connection go out at once instead of waiting for the peer's
    // acknowledgement of earlier data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that stops reading makes send block; this ends it after that long without progress.
    const timeval sendTimeout{m_options.sendTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    // The number goes into the log and into the fault draws, so faults follow the order in which
    // connections are accepted.
    const uint64_t connection = ++m_connections;
    {
      std::lock_guard lock(m_mutex);
      // Registered before the thread exists, so that Stop sees the connection and the thread's own
      // removal finds an entry to undo.
      m_open.insert(fd);
      ++m_active;
    }
    try {
      std::thread([this, fd, connection] { Serve(fd, connection); }).detach();
    } catch (const std::system_error&) {
      // No thread for it (the system's limit on threads or memory, or descriptors the thread
      // needs): this client is refused by closing its connection, and the server waits for a
      // running connection to end before it takes the next one, instead of stopping.
      {
        std::lock_guard lock(m_mutex);
        // Serve does not run for this socket, so its bookkeeping is undone here, before the close
        // frees the descriptor number.
        m_open.erase(fd);
        --m_active;
      }
      close(fd);
      WaitForConnectionEnd(kAcceptRetry);
    }
  }
}

// False means the server is stopping, which ends the accept loop.
bool CdnServer::WaitForRoom() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return IsStopping() || m_active < m_maxConnections; });
  return !IsStopping();
}

// Returns early once the count falls below its value at the call. Only the accept thread raises
// the count, and it is the one waiting here, so a drop means that a connection ended. One that
// ended just before the call goes unnoticed, and the time-out covers that.
void CdnServer::WaitForConnectionEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  const int active = m_active;
  m_changed.wait_for(lock, timeout, [&] { return IsStopping() || m_active < active; });
}

void CdnServer::Serve(int fd, uint64_t connection) {
  std::string buffer;
  bool reset = false;
  const auto headDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_options.headTimeoutSeconds);
  if (m_options.http2 && OpensWithHttp2Preface(fd, buffer, headDeadline)) {
    Http2Connection(fd, connection, m_options, m_responder, m_link.get(), m_stopping).Run(buffer);
  } else {
    reset = ServeHttp1(fd, connection, buffer, headDeadline);
  }
  std::lock_guard lock(m_mutex);
  m_open.erase(fd);
  if (reset) {
    const linger abort{1, 0};  // close() then sends RST instead of FIN
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  close(fd);
  --m_active;
  m_changed.notify_all();
}

bool CdnServer::ServeHttp1(int fd, uint64_t connection, std::string& buffer,
                           std::chrono::steady_clock::time_point headDeadline) {
  const auto headTimeout = std::chrono::seconds(m_options.headTimeoutSeconds);
  Request request;
  for (uint64_t index = 0; !IsStopping(); ++index) {
    const ReadResult result = ReadRequest(fd, buffer, request, headDeadline);
    if (result != ReadResult::Ok) {
      const int status = result == ReadResult::Malformed      ? 400
                         : result == ReadResult::HeadTooLarge ? 431
                         : result == ReadResult::HasBody      ? 413
                                                              : 0;
      if (status != 0) {
        const CdnResponder::Answer answer = CdnResponder::Refusal(status);
        const bool sent = SendAll(fd, Head(answer, false) + answer.text, false);
        Log(request, std::to_string(status), sent ? answer.text.size() : 0, connection);
      }
      break;
    }
    if (index == 0 && m_responder.IsReset(connection, 0)) {
      Log(request, "reset", 0, connection);
      return true;
    }
    // A first request may ask for HTTP/2 (as `curl --http2` does on http:// URLs); one that cannot
    // be upgraded, or whose settings are not readable, is answered on HTTP/1.1.
    if (index == 0 && m_options.http2 && request.upgradeToHttp2 && request.http2Settings && !request.hasBody &&
        (request.method == "GET" || request.method == "HEAD")) {
      Http2Connection::Upgrade upgrade{request, {}};
      if (DecodeBase64Url(*request.http2Settings, upgrade.settings)) {
        // The request goes on as stream 1 of the HTTP/2 connection the client asked for.
        if (SendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n", false)) {
          Http2Connection(fd, connection, m_options, m_responder, m_link.get(), m_stopping).Run(buffer, &upgrade);
        }
        return false;
      }
    }
    if (!Answer(fd, connection, index, request)) break;
    headDeadline = std::chrono::steady_clock::now() + headTimeout;
  }
  return false;
}

// Appends what the peer sends next to `buffer`, waiting at most until `deadline`; false when the
// connection ended, failed or stayed silent that long.
bool ReceiveMore(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Rounded up, since poll takes whole milliseconds: with 0.3 ms left, rounding down would give
    // 0 and end the wait early. It is worked out anew after an interrupted call, so signals do not
    // extend the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[16 * 1024];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

bool CdnServer::OpensWithHttp2Preface(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
  // An HTTP/1.1 request line parts from the preface within its first bytes ("GET", "POST", "PUT"),
  // so only a client that sends the preface, or stays silent, is waited for here.
  while (buffer.size() < kHttp2Preface.size() && kHttp2Preface.starts_with(buffer)) {
    if (!ReceiveMore(fd, buffer, deadline)) return false;
  }
  return buffer.starts_with(kHttp2Preface);
}

CdnServer::ReadResult CdnServer::ReadRequest(int fd, std::string& buffer, Request& request,
                                             std::chrono::steady_clock::time_point deadline) {
  request = Request{};
  std::size_t headEnd;
  for (;;) {
    // Blank lines before a request line are tolerated.
    buffer.erase(0, std::min(buffer.size(), buffer.find_first_not_of("\r\n")));
    // The cap holds the whole head, its closing blank line included, however the bytes arrived:
    // only its first kMaxHead bytes are searched for the end.
    headEnd = std::string_view(buffer).substr(0, kMaxHead).find("\r\n\r\n");
    if (headEnd != std::string::npos) break;
    if (buffer.size() >= kMaxHead) return ReadResult::HeadTooLarge;
    if (!ReceiveMore(fd, buffer, deadline)) return ReadResult::Closed;
  }
  const std::string head = buffer.substr(0, headEnd);
  buffer.erase(0, headEnd + 4);

  // Request line: METHOD SP TARGET SP HTTP/1.x
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = std::string_view(head).substr(0, lineEnd);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return ReadResult::Malformed;
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = line.substr(sp2 + 1);
  if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), IsTokenChar) ||
      request.target.empty() || request.target.find(' ') != std::string::npos ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return ReadResult::Malformed;
  }
  request.keepAlive = version == "HTTP/1.1";

  std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string_view field = std::string_view(head).substr(pos, end - pos);
    pos = end + 2;
    const std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return ReadResult::Malformed;
    const std::string_view name = field.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return ReadResult::Malformed;
    const std::string_view value = Trim(field.substr(colon + 1));
    if (IEquals(name, "Connection")) {
      // A comma-separated list of options; "close" and "keep-alive" are the ones that matter here.
      for (const std::string_view option : engine::SplitByComma(value)) {
        if (IEquals(option, "close")) request.keepAlive = false;
        if (IEquals(option, "keep-alive") && version == "HTTP/1.0") request.keepAlive = true;
      }
    } else if (IEquals(name, "Content-Length")) {
      if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return ReadResult::Malformed;
      }
      // A static CDN has no use for request bodies; one is refused rather than read, whatever its
      // size, unless it is a receiver's post (checked below, once the path is known).
      if (value.find_first_not_of('0') != std::string_view::npos) {
        request.hasBody = true;
        if (value.size() > 18) {
          request.contentLength = UINT64_MAX;
        } else {
          request.contentLength = std::stoull(std::string(value));
        }
      }
    } else if (IEquals(name, "Transfer-Encoding")) {
      request.hasBody = true;
      request.chunked = true;
    } else if (IEquals(name, "Range")) {
      request.range = std::string(value);
    } else if (IEquals(name, "Upgrade")) {
      for (const std::string_view protocol : engine::SplitByComma(value)) {
        if (IEquals(protocol, "h2c")) request.upgradeToHttp2 = true;
      }
    } else if (IEquals(name, "HTTP2-Settings")) {
      request.http2Settings = std::string(value);
    }
  }

  if (!CdnResponder::DecodeTarget(request.target, request.path)) return ReadResult::Malformed;
  if (!request.hasBody) return ReadResult::Ok;
  if (!IsReceiverPost(request) || request.chunked || request.contentLength > m_options.receiverMaxBody) {
    return ReadResult::HasBody;
  }
  // The body must arrive within the same time as the head.
  while (buffer.size() < request.contentLength) {
    if (!ReceiveMore(fd, buffer, deadline)) return ReadResult::Closed;
  }
  request.body = buffer.substr(0, request.contentLength);
  buffer.erase(0, request.contentLength);
  return ReadResult::Ok;
}

bool CdnServer::IsReceiverPost(const Request& request) const {
  // Compares the decoded path without its query. An empty file name turns the receiver off, and
  // such a post is then treated like one to another path.
  return !m_options.receiverFile.empty() && request.method == "POST" && request.path == "/collect";
}

bool CdnServer::Receive(int fd, uint64_t connection, int status, const Request& request) {
  std::string lines;
  size_t accepted = 0;
  std::string problem;  // why a batch was refused, told to the sender
  if (status == 200) {
    ReceiverBatch batch = ReceiverBatch::Read(request.body, m_options.receiverProject);
    status = batch.status;
    lines = std::move(batch.lines);
    accepted = batch.accepted;
    problem = std::move(batch.problem);
  }
  if (status == 200 && !lines.empty()) {
    std::lock_guard lock(m_receiverMutex);
    const int file = open(m_options.receiverFile.c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC, 0644);
    bool written = file >= 0;
    if (written) {
      std::string_view rest = lines;
      while (!rest.empty()) {
        const ssize_t n = write(file, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          written = false;
          break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      close(file);
    }
    if (!written) status = 500;
  }
  const std::string body = status == 200 ? "{\"accepted\":" + std::to_string(accepted) + "}\n"
                                         : std::to_string(status) + " " + CdnResponder::ReasonOf(status) +
                                               (problem.empty() ? "" : ": " + problem) + "\n";
  const bool sent = SendAll(fd, Head(status, status == 200 ? "application/json" : "text/plain", body.size(),
                                     request.keepAlive) + body, false);
  Log(request, std::to_string(status), sent ? body.size() : 0, connection);
  return sent && request.keepAlive;
}

bool CdnServer::Answer(int fd, uint64_t connection, uint64_t index, const Request& request) {
  if (m_options.latencyMs > 0 &&
      !SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.latencyMs))) {
    return false;
  }
  if (IsReceiverPost(request)) {
    const bool refused = m_options.errorStatus != 200 && m_responder.IsRefused(request.path, connection, index);
    return Receive(fd, connection, refused ? m_options.errorStatus : 200, request);
  }
  const CdnResponder::Answer answer = m_responder.Plan(request, connection, index);
  if (answer.kind == CdnResponder::Answer::Kind::Stall) {
    Log(request, "stall", 0, connection);
    // Read and drop whatever comes until the client goes (or the server stops).
    char chunk[4096];
    for (;;) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
    }
  }
  const std::string head = Head(answer, request.keepAlive);
  if (answer.kind == CdnResponder::Answer::Kind::Text) {
    const bool sent = SendAll(fd, answer.headOnly ? head : head + answer.text, false);
    Log(request, std::to_string(answer.status), sent && !answer.headOnly ? answer.text.size() : 0, connection);
    return sent && request.keepAlive;
  }
  const uint64_t toSend = answer.BodyToSend();
  uint64_t sent = 0;
  bool ok = SendAll(fd, head, toSend > 0);
  if (ok && toSend > 0) {
    sent = SendBody(fd, answer.file, answer.start, toSend);
    ok = sent == toSend;
  }
  close(answer.file);
  Log(request, std::to_string(answer.status), sent, connection);
  return ok && request.keepAlive && !answer.cut;
}

// Returns how many bytes were handed to the socket; fewer than `length` means a failure, a stop or
// a file that has become shorter.
uint64_t CdnServer::SendBody(int fd, int file, uint64_t start, uint64_t length) {
  auto offset = static_cast<off_t>(start);
  uint64_t sent = 0;
  while (sent < length && !IsStopping()) {
    uint64_t chunk = std::min(length - sent, m_link ? m_link->chunk() : kUncappedChunk);
    // The wait comes before the chunk is sent, so the shared link is not exceeded. It breaks off
    // when the server stops.
    if (m_link && !SleepUntil(m_link->Reserve(chunk))) break;
    // sendfile moves `offset` forward itself and may send less than asked, so the loop adds up
    // what really went out.
    const ssize_t n = sendfile(fd, file, &offset, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing moved for the send time-out
    sent += static_cast<uint64_t>(n);
  }
  return sent;
}

// True when the time was reached, false when the server is stopping. Notifications about ended
// connections wake the wait too, and the condition sends it back to sleep.
bool CdnServer::SleepUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(m_mutex);
  return !m_changed.wait_until(lock, until, [this] { return IsStopping(); });
}

void CdnServer::Log(const Request& request, const std::string& status, uint64_t bytes, uint64_t connection) const {
  m_responder.Log(request.method, request.target, status, bytes, connection);
}

}  // namespace tevo::cdn
