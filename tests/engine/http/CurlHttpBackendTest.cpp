// The real libcurl backend against tevo-cdn on loopback. These tests run a real network thread,
// so they poll the request against a wall-clock deadline instead of stepping virtual time alone.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/CdnServerProcess.h"
#include "common/EngineFixture.h"
#include "common/Files.h"
#include "common/LoopbackPort.h"
#include "common/TempDir.h"
#include "config/Crc.h"
#include "engine/CodeImage.h"
#include "engine/http/HttpClient.h"
#include "engine/http/HttpSlots.h"

namespace tevo::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RandomBytes;

// An address on which nobody listens: a port the system just handed out and took back.
std::string RefusedUrl() {
  return "http://127.0.0.1:" + std::to_string(tevo::test::ClosedLoopbackPort()) + "/android/version";
}

// A loopback server for one connection that answers with headers that give no length and then a
// body without end (up to kMaxBytes), until the client goes away.
class EndlessBodyServer {
 public:
  // Ends Serve's loop when the client keeps reading. A test can also compare sent() with it to see
  // that the client left earlier.
  static constexpr uint64_t kMaxBytes = uint64_t{256} << 20;

  // The socket is bound and listening before the thread starts, so url() can be used as soon as
  // the constructor returns, and a client that connects before accept runs waits in the backlog.
  EndlessBodyServer() {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves sin_port at 0, which makes bind pick a free port. getsockname
    // below reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(m_listen, 4), 0);
    EXPECT_EQ(getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_port = ntohs(address.sin_port);
    // Started last, because Serve uses m_listen and the two atomics from the other thread.
    m_thread = std::thread([this] { Serve(); });
  }
  // The order matters: shutdown wakes an accept that no client ever answered, join waits for Serve
  // to stop using the socket, and only then is the descriptor closed. With a client still
  // connected, join lasts until a send fails, times out or the cap is reached.
  ~EndlessBodyServer() {
    shutdown(m_listen, SHUT_RDWR);  // ends a pending accept
    m_thread.join();
    close(m_listen);
  }
  EndlessBodyServer(const EndlessBodyServer&) = delete;
  EndlessBodyServer& operator=(const EndlessBodyServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/endless"; }
  // True once Serve is over, which includes the case where accept failed and nothing was sent.
  bool finished() const { return m_finished.load(); }
  // Counts body bytes handed to the kernel, without the header. Some may still sit in socket
  // buffers, so this can be more than the client has read.
  uint64_t sent() const { return m_sent.load(); }

 private:
  void Serve() {
    const int fd = accept(m_listen, nullptr, nullptr);
    if (fd >= 0) {
      // A send blocked for 10 seconds returns -1, which leaves the loop below through the n <= 0
      // check.
      const timeval limit{10, 0};  // a client that stops reading cannot hold the test
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      char request[4096];
      (void)recv(fd, request, sizeof request, 0);  // one request; what it asks for does not matter
      // With neither a Content-Length nor chunked encoding, the body lasts until the connection
      // closes, so the client cannot tell its size from the header.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      const std::vector<char> chunk(16 * 1024, 'z');
      while (m_sent.load() < kMaxBytes) {
        // MSG_NOSIGNAL turns a write to a connection the client has closed into an error return.
        // Without it SIGPIPE would end the whole test process.
        const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        // send may take less than a full chunk, so the count goes by what it returned.
        m_sent += static_cast<uint64_t>(n);
      }
      close(fd);
    }
    // Set after the connection is closed and no more bytes are counted, so sent() is final once
    // finished() is true.
    m_finished = true;
  }

  int m_listen = -1;
  int m_port = 0;
  // Both are written by the server thread while the test thread polls them, hence atomic.
  std::atomic<uint64_t> m_sent{0};
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
};

// A loopback server for one connection that announces `total` body bytes, sends `sent` of them in
// small pieces spread over `spread`, and then sends nothing more until the client goes away.
class TrickleServer {
 public:
  TrickleServer(size_t total, size_t sent, std::chrono::milliseconds spread) : m_total(total), m_toSend(sent), m_spread(spread) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(m_listen, 4), 0);
    EXPECT_EQ(getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~TrickleServer() {
    shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    close(m_listen);
  }
  TrickleServer(const TrickleServer&) = delete;
  TrickleServer& operator=(const TrickleServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/trickle"; }

 private:
  static constexpr int kPieces = 20;

  void Serve() {
    const int fd = accept(m_listen, nullptr, nullptr);
    if (fd < 0) return;
    char request[4096];
    (void)recv(fd, request, sizeof request, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_total) + "\r\n\r\n";
    (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string piece(m_toSend / kPieces, 't');
    for (int i = 0; i < kPieces; ++i) {
      std::this_thread::sleep_for(m_spread / kPieces);
      if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) break;
    }
    // Silent now; waits (a bounded while) for the client to close.
    const timeval limit{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)recv(fd, request, sizeof request, 0);
    close(fd);
  }

  size_t m_total;
  size_t m_toSend;
  std::chrono::milliseconds m_spread;
  int m_listen = -1;
  int m_port = 0;
  std::thread m_thread;
};

class CurlHttpBackendTest : public test::EngineFixture {
 protected:
  // Takes a name with subdirectories, such as "android/Resources/big.bin", and creates the missing
  // ones first, since ofstream does not.
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = root.path() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Steps frames until `condition` holds; false if `limit` passed first.
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds without a
    // step, and one that came true during the last step still counts.
    while (!condition()) {
      if (Clock::now() > deadline) return false;
      engine->Step();
      // Gives the network thread real time to work between frames instead of spinning.
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool WaitUntilDone(const HttpRequest& request, std::chrono::milliseconds limit = 30s) {
    return WaitUntil([&] { return request.isDone(); }, limit);
  }

  // Returns the request already sent; the caller has to step the engine, usually through
  // WaitUntilDone, to see it end.
  static HttpRequest Send(const std::string& url, int timeoutSeconds = 0) {
    HttpRequest request = HttpRequest::Get(url);
    request.set_timeout(timeoutSeconds);
    request.SendWebRequest();
    return request;
  }

  // The directory each CdnServerProcess here serves. As a fixture member it outlives the servers,
  // which are locals of the tests.
  test::TempDir root;
};

TEST_F(CurlHttpBackendTest, BodyOfSeveralMegabytesArrivesWhole) {
  // The odd 17 bytes keep the size off any round buffer boundary, so the last piece is a short
  // one.
  const auto bytes = RandomBytes(3 * 1024 * 1024 + 17, 7);
  WriteFile("android/Resources/big.bin", bytes);
  test::CdnServerProcess cdn(root.path());

  HttpRequest request = Send(cdn.baseUrl() + "android/Resources/big.bin");
  ASSERT_TRUE(WaitUntilDone(request));
  EXPECT_EQ(request.error(), "");
  EXPECT_EQ(request.responseCode(), 200);
  EXPECT_EQ(request.downloadedBytes(), bytes.size());
  EXPECT_TRUE(request.data() == bytes);
}

TEST_F(CurlHttpBackendTest, ManyRequestsInFlightEachGetTheirOwnBody) {
  std::vector<std::vector<uint8_t>> files;
  for (uint32_t i = 0; i < 40; ++i) {
    files.push_back(RandomBytes(1000 + i * 1500, i));
    WriteFile("f/" + std::to_string(i), files.back());
  }
  test::CdnServerProcess cdn(root.path());

  std::vector<HttpRequest> requests;
  for (size_t i = 0; i < files.size(); ++i) requests.push_back(Send(cdn.baseUrl() + "f/" + std::to_string(i)));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(WaitUntilDone(requests[i]));
    EXPECT_EQ(requests[i].error(), "");
    EXPECT_EQ(requests[i].httpVersion(), 1);  // the server speaks HTTP/1.1
    EXPECT_TRUE(requests[i].data() == files[i]);
  }
}

// Prior knowledge is for servers that speak HTTP/2 without TLS: an answer in HTTP/1.1 ends the
// request with an error at once, never a hang.
TEST_F(CurlHttpBackendTest, PriorKnowledgeToAServerOfHttp1OnlyEndsWithAnError) {
  TrickleServer http1(4, 4, 0ms);
  HttpRequest request = HttpRequest::Get(http1.url());
  request.set_timeout(20);
  request.set_http2PriorKnowledge(true);
  request.SendWebRequest();
  ASSERT_TRUE(WaitUntilDone(request, 10s));
  EXPECT_NE(request.error(), "");
  EXPECT_EQ(request.httpVersion(), 0);
}

TEST_F(CurlHttpBackendTest, ServerFailuresEndAsErrorText) {
  WriteFile("android/version", RandomBytes(64 * 1024, 1));
  struct Case {
    const char* label;
    std::vector<std::string> serverArgs;
    std::string path;
    std::string error;
    long status;
  };
  // The error text is the status line, and a status with no known reason ends right after the
  // number, without a trailing space. In the last case the status is still 200, because the header
  // arrived before the body broke off: the response code alone does not show success.
  const Case cases[] = {
      {"missing file", {}, "android/missing", "HTTP/1.1 404 Not Found", 404},
      {"error status", {"--error-rate", "1", "--error-status", "503"}, "android/version",
       "HTTP/1.1 503 Service Unavailable", 503},
      {"status without a known reason", {"--fail-path", "/android/", "--error-status", "418"}, "android/version",
       "HTTP/1.1 418", 418},
      {"body cut short", {"--cut-rate", "1"}, "android/version",
       "Received a partial body (connection closed early)", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The failures are chosen by command line options, so each case starts a server of its own.
    test::CdnServerProcess cdn(root.path(), c.serverArgs);
    HttpRequest request = Send(cdn.baseUrl() + c.path);
    ASSERT_TRUE(WaitUntilDone(request));
    EXPECT_EQ(request.error(), c.error);
    EXPECT_EQ(request.responseCode(), c.status);
  }
}

TEST_F(CurlHttpBackendTest, AddressesThatCannotBeReachedEndAsErrorText) {
  struct Case {
    const char* label;
    std::string url;
    std::string error;  // the whole text, or its start when `prefixOnly`
    bool prefixOnly;
    bool endsInSend;  // ends inside SendWebRequest, before any network work
    // An empty name means the case sets no header.
    std::pair<std::string, std::string> header{};
  };
  // The header case also uses an address that refuses connections: had the request gone out, the
  // error would be "Cannot connect to destination host" instead. Its error names the header but
  // does not repeat the value.
  const Case cases[] = {
      {"refused connection", RefusedUrl(), "Cannot connect to destination host", false, false},
      {"no scheme", "127.0.0.1/android/version", "Malformed URL: ", true, true},
      {"relative path", "/android/version", "Malformed URL: ", true, true},
      {"no host", "http://", "Malformed URL: ", true, true},
      {"broken IPv6 host", "http://[::1/android/version", "Malformed URL: ", true, true},
      {"empty", "", "Malformed URL: ", true, true},
      {"header with a line break", RefusedUrl(), "Invalid request header: X-Tag", false, true,
       {"X-Tag", "a\r\nHost: elsewhere"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpRequest request = HttpRequest::Get(c.url);
    if (!c.header.first.empty()) request.SetRequestHeader(c.header.first, c.header.second);
    request.SendWebRequest();
    if (c.endsInSend) {
      // Checked before any engine step, so the request must have ended within the call itself.
      EXPECT_TRUE(request.isDone());
    }
    ASSERT_TRUE(WaitUntilDone(request));
    if (c.prefixOnly) {
      EXPECT_TRUE(request.error().starts_with(c.error)) << request.error();
      // The prefix must be followed by some detail, not stand alone.
      EXPECT_GT(request.error().size(), c.error.size());
    } else {
      EXPECT_EQ(request.error(), c.error);
    }
    // No response was received, so there is no status to report.
    EXPECT_EQ(request.responseCode(), 0);
    EXPECT_TRUE(request.data().empty());
  }
}

TEST_F(CurlHttpBackendTest, TimeOutAgainstAServerThatNeverAnswersEndsInAboutThatTime) {
  test::CdnServerProcess cdn(root.path(), {"--stall-path", "/stall/"});
  const auto start = Clock::now();
  HttpRequest request = Send(cdn.baseUrl() + "stall/version", 2);
  ASSERT_TRUE(WaitUntilDone(request, 20s));
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  EXPECT_EQ(request.error(), "Request timeout");
  // The lower bound shows that the request did not fail at once for another reason; it lies under
  // the 2 seconds asked for to allow for timer slack. The upper bound leaves room for a slow
  // machine, and the 20 second wait lies above it, so a late end fails here with its time.
  EXPECT_GE(elapsed.count(), 1.5);
  EXPECT_LE(elapsed.count(), 6.0);
}

// The time-out counts time without progress: a body that needs three times the time-out on a slow
// link arrives whole, in memory or streamed into a file, while bytes keep coming.
TEST_F(CurlHttpBackendTest, ABodyTakingLongerThanTheTimeOutArrivesWholeWhileBytesFlow) {
  const auto bytes = RandomBytes(600'000, 31);
  WriteFile("android/Resources/slow.bin", bytes);
  test::CdnServerProcess cdn(root.path(), {"--bandwidth", "200000"});  // about 3 s
  for (const bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "streamed into a file" : "in memory");
    const std::string file = (root.path() / "slow.part").string();
    HttpRequest request = HttpRequest::Get(cdn.baseUrl() + "android/Resources/slow.bin");
    request.set_timeout(1);
    if (toFile) request.set_bodyFile(file);
    request.SendWebRequest();
    ASSERT_TRUE(WaitUntilDone(request, 30s));
    EXPECT_EQ(request.error(), "");
    EXPECT_EQ(request.downloadedBytes(), bytes.size());
    if (toFile) {
      std::ifstream in(file, std::ios::binary);
      EXPECT_TRUE(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) == bytes);
    } else {
      EXPECT_TRUE(request.data() == bytes);
    }
  }
}

// Bytes that flow for twice the time-out keep the request alive; the silence after them ends it.
TEST_F(CurlHttpBackendTest, TheTimeOutCountsFromTheLastByteThatArrived) {
  constexpr size_t kSent = 20 * 1000;
  TrickleServer server(100'000, kSent, 2s);
  HttpRequest request = Send(server.url(), 1);
  ASSERT_TRUE(WaitUntilDone(request, 20s));
  EXPECT_EQ(request.error(), "Request timeout");
  EXPECT_EQ(request.downloadedBytes(), kSent) << "not cut while the bytes were coming";
}

TEST_F(CurlHttpBackendTest, SequentialRequestsReuseOneConnection) {
  WriteFile("android/version", {'1', '.', '0'});
  test::CdnServerProcess cdn(root.path());
  constexpr size_t kRequests = 5;
  for (size_t i = 0; i < kRequests; ++i) {
    // The query makes each address different while the same file is served. Each request is
    // finished before the next is sent, so one connection can serve them all.
    HttpRequest request = Send(cdn.baseUrl() + "android/version?" + std::to_string(i));
    ASSERT_TRUE(WaitUntilDone(request));
    ASSERT_EQ(request.text(), "1.0");
  }
  const auto lines = cdn.WaitForLogLines(kRequests);
  ASSERT_EQ(lines.size(), kRequests);
  // Takes the tail of the line, for example " conn=1". The leading space and the match at the
  // line's end keep " conn=11" from passing as the same connection.
  const std::string first = lines[0].substr(lines[0].rfind(" conn="));
  for (const auto& line : lines) EXPECT_TRUE(line.ends_with(first)) << line;
}

TEST_F(CurlHttpBackendTest, AbortEndsARunningTransfer) {
  const auto bytes = RandomBytes(4 * 1024 * 1024, 3);
  WriteFile("big.bin", bytes);
  test::CdnServerProcess cdn(root.path(), {"--bandwidth", "200000"});  // about 20 s for the whole body

  HttpRequest request = Send(cdn.baseUrl() + "big.bin");
  // Waits for the first bytes so that Abort hits a transfer under way, not one still connecting.
  ASSERT_TRUE(WaitUntil([&] { return request.downloadedBytes() > 0; }, 10s));
  ASSERT_FALSE(request.isDone());
  request.Abort();
  // 5 seconds is far less than the rest of the body would need, so ending in time is the abort's
  // doing.
  ASSERT_TRUE(WaitUntilDone(request, 5s));
  EXPECT_EQ(request.error(), "Request aborted");
  EXPECT_LT(request.downloadedBytes(), bytes.size());
}

TEST_F(CurlHttpBackendTest, EngineShutdownEndsOutstandingTransfers) {
  test::CdnServerProcess cdn(root.path(), {"--stall-path", "/stall/"});
  HttpRequest stalled = Send(cdn.baseUrl() + "stall/a");
  HttpRequest queued = Send(cdn.baseUrl() + "stall/b");
  engine->Step();
  // Destroys the engine while both requests are outstanding. From here on WaitUntil cannot be
  // used, as it steps the engine, so the requests must already be done and their state must
  // outlive it.
  engine.reset();
  ASSERT_TRUE(stalled.isDone());
  ASSERT_TRUE(queued.isDone());
  EXPECT_EQ(stalled.error(), "Request aborted");
  EXPECT_EQ(queued.error(), "Request aborted");
}

// A body longer than the request's maximum ends the request with an error as soon as that is
// clear, long before the whole body could have arrived: at once when the server announces the
// length, at the first bytes over it when it does not.
TEST_F(CurlHttpBackendTest, ABodyOverTheMaximumEndsTheRequestLongBeforeItIsAllThere) {
  constexpr uint64_t kLimit = 64 * 1024;
  const auto bytes = RandomBytes(4 * 1024 * 1024, 5);
  WriteFile("android/Resources/big.bin", bytes);
  test::CdnServerProcess cdn(root.path(), {"--bandwidth", "200000"});  // about 20 s for the whole body

  HttpRequest announced = HttpRequest::Get(cdn.baseUrl() + "android/Resources/big.bin");
  announced.set_maxBodySize(kLimit);
  announced.SendWebRequest();
  // At 200000 bytes a second the full 4 MiB takes about 21 seconds, so a request that read it all
  // would miss this limit.
  ASSERT_TRUE(WaitUntilDone(announced, 10s));
  EXPECT_EQ(announced.error(), "Body exceeds 65536 bytes");
  EXPECT_LE(announced.downloadedBytes(), kLimit);
  EXPECT_LE(announced.data().size(), kLimit);

  EndlessBodyServer endless;
  HttpRequest unannounced = HttpRequest::Get(endless.url());
  unannounced.set_maxBodySize(kLimit);
  unannounced.SendWebRequest();
  ASSERT_TRUE(WaitUntilDone(unannounced, 10s));
  EXPECT_EQ(unannounced.error(), "Body exceeds 65536 bytes");
  // The piece that crosses the maximum must not be counted or kept beyond it, even though it may
  // arrive in one read with allowed bytes.
  EXPECT_LE(unannounced.downloadedBytes(), kLimit);
  EXPECT_LE(unannounced.data().size(), kLimit);
  // The server notices that the client left only when a send fails, which may come after the
  // request has ended here. The wait is longer than Serve's 10 second send limit.
  ASSERT_TRUE(WaitUntil([&] { return endless.finished(); }, 15s));
  EXPECT_LT(endless.sent(), EndlessBodyServer::kMaxBytes) << "the client went away";
}

TEST_F(CurlHttpBackendTest, ABodyWithinTheMaximumArrivesWhole) {
  const auto bytes = RandomBytes(64 * 1024, 6);
  WriteFile("android/Resources/exact.bin", bytes);
  test::CdnServerProcess cdn(root.path());
  HttpRequest request = HttpRequest::Get(cdn.baseUrl() + "android/Resources/exact.bin");
  // The maximum equals the body's size, 65536 bytes: reaching it is allowed, only going over is an
  // error.
  request.set_maxBodySize(bytes.size());
  request.SendWebRequest();
  ASSERT_TRUE(WaitUntilDone(request));
  EXPECT_EQ(request.error(), "");
  EXPECT_TRUE(request.data() == bytes);
}


// A body streamed into a file that already holds some bytes: what the request keeps and what it
// asks for decides whether the file is continued, rewritten or emptied.
TEST_F(CurlHttpBackendTest, ABodyStreamedToAFileContinuesOrReplacesWhatTheFileHeld) {
  const auto bytes = RandomBytes(300'000, 21);
  WriteFile("android/Resources/part.bin", bytes);
  test::CdnServerProcess cdn(root.path());
  struct Case {
    const char* name;
    std::vector<uint8_t> held;  // the file's content before the request
    // How many bytes at the start of the file to keep; 0 rewrites it from the beginning.
    uint64_t resumeFrom;
    long status;
    bool resumed;
    std::vector<uint8_t> after;  // the file's content once done
    std::string error;
  };
  const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + 100'000);
  const std::vector<uint8_t> stale = RandomBytes(500, 22);
  const std::vector<uint8_t> tooLong = RandomBytes(bytes.size() + 10, 23);
  // With 100000 of 300000 bytes kept, the server answers 206 with the other 200000. With 500 stale
  // bytes and a start of 0, a plain 200 replaces them. With 300010 bytes kept, the start lies past
  // the end, so the answer is 416 and the file ends up empty.
  const std::vector<Case> cases = {
      {"no file yet", {}, 0, 200, false, bytes, ""},
      {"a prefix kept", prefix, prefix.size(), 206, true, bytes, ""},
      {"stale bytes not kept", stale, 0, 200, false, bytes, ""},
      {"kept bytes past the end", tooLong, tooLong.size(), 416, false, {}, "HTTP/1.1 416 Range Not Satisfiable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = root.path() / "body.part";
    // Each case starts from exactly its own content; removing a file that does not exist is not an
    // error.
    std::filesystem::remove(file);
    if (!c.held.empty()) {
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(c.held.data()), static_cast<std::streamsize>(c.held.size()));
    }
    HttpRequest request = HttpRequest::Get(cdn.baseUrl() + "android/Resources/part.bin");
    request.set_bodyFile(file.string(), c.resumeFrom);
    request.SendWebRequest();
    ASSERT_TRUE(WaitUntilDone(request));
    EXPECT_EQ(request.error(), c.error);
    EXPECT_EQ(request.responseCode(), c.status);
    EXPECT_EQ(request.resumed(), c.resumed);
    // The body of an error answer may be kept in memory, so the check is limited to successful
    // statuses.
    EXPECT_TRUE(request.data().empty() || c.status >= 400) << "a streamed body is not kept in memory";
    if (c.status < 400) {
      // Counts what this request received, not the file's size: 200000 for the continued file.
      EXPECT_EQ(request.downloadedBytes(), bytes.size() - c.resumeFrom);
    }
    std::vector<uint8_t> after;
    std::ifstream in(file, std::ios::binary);
    after.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(after == c.after) << after.size() << " bytes";
  }
  const auto lines = cdn.WaitForLogLines(cases.size());
  ASSERT_EQ(lines.size(), cases.size());
  // The server's own record of the second case: 200000 bytes sent, so the kept prefix was not
  // transferred again. The cases run one after another, so the log is in their order.
  EXPECT_EQ(lines[1], "GET /android/Resources/part.bin 206 200000 conn=1");
}

// A link planted at the partial file's name must not lead a body out of the download folder: it
// is removed, and the file is written anew (a continued body fails once, being no continuation).
TEST_F(CurlHttpBackendTest, ABodyIsNeverStreamedThroughALinkAtTheFilesName) {
  const auto bytes = RandomBytes(100'000, 31);
  WriteFile("android/Resources/part.bin", bytes);
  test::CdnServerProcess cdn(root.path());
  const std::filesystem::path victim = root.path() / "outside.bin";
  const std::filesystem::path file = root.path() / "body.part";
  struct Case {
    const char* name;
    uint64_t resumeFrom;
    bool written;  // the body is in the file afterwards
  };
  for (const Case& c : {Case{"a new body", 0, true}, Case{"a continued body", 1'000, false}}) {
    SCOPED_TRACE(c.name);
    std::ofstream(victim, std::ios::binary) << std::string(5'000, 'v');
    std::filesystem::remove(file);
    std::filesystem::create_symlink(victim, file);
    HttpRequest request = HttpRequest::Get(cdn.baseUrl() + "android/Resources/part.bin");
    request.set_bodyFile(file.string(), c.resumeFrom);
    request.SendWebRequest();
    ASSERT_TRUE(WaitUntilDone(request));
    EXPECT_EQ(std::filesystem::file_size(victim), 5'000u);
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    if (c.written) {
      EXPECT_EQ(request.error(), "");
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> after{std::istreambuf_iterator<char>(in), {}};
      EXPECT_TRUE(after == bytes) << after.size() << " bytes";
    } else {
      EXPECT_NE(request.error().find(file.string() + ": a symbolic link stood there"), std::string::npos)
          << request.error();
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    }
  }
}

// The digest is made on the network thread as the body is written: it covers the whole file, the
// kept prefix of a continued file included, and there is none for a request that did not ask for
// one or that failed.
TEST_F(CurlHttpBackendTest, ABodyStreamedToAFileIsDigestedWholeAsItArrives) {
  const auto bytes = RandomBytes(700'000, 31);
  WriteFile("android/Resources/digest.bin", bytes);
  test::CdnServerProcess cdn(root.path());
  const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + 300'000);
  const std::vector<uint8_t> tooLong = RandomBytes(bytes.size() + 10, 32);
  struct Case {
    const char* name;
    std::vector<uint8_t> held;
    uint64_t resumeFrom;
    bool digest;     // asked for
    bool digested;   // one came back
  };
  // The second case receives 400000 bytes but must digest all 700000. The last asks for a digest
  // and gets none, because its start past the end makes the request fail.
  const std::vector<Case> cases = {
      {"a new file", {}, 0, true, true},
      {"a prefix kept", prefix, prefix.size(), true, true},
      {"not asked for", {}, 0, false, false},
      {"a failed request", tooLong, tooLong.size(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = root.path() / "digest.part";
    std::filesystem::remove(file);
    if (!c.held.empty()) {
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(c.held.data()), static_cast<std::streamsize>(c.held.size()));
    }
    HttpRequest request = HttpRequest::Get(cdn.baseUrl() + "android/Resources/digest.bin");
    request.set_bodyFile(file.string(), c.resumeFrom);
    request.set_digestBody(c.digest);
    request.SendWebRequest();
    ASSERT_TRUE(WaitUntilDone(request));
    const HttpBodyDigest* digest = request.bodyDigest();
    // Asserted before use, since bodyDigest() gives null when there is no digest.
    ASSERT_EQ(digest != nullptr, c.digested);
    if (digest == nullptr) continue;
    EXPECT_EQ(request.error(), "");
    // Compared with a digest of the source bytes, so a prefix left out or hashed in the wrong
    // order would show.
    EXPECT_EQ(digest->crc32, Crc::Compute(bytes.data(), bytes.size()));
    EXPECT_TRUE(digest->sha256 == Sha256(bytes));
  }
}

// Digests are made off the network thread, many bodies at once: each transfer of many in flight
// still gets the digest of its own whole file, from the empty body to bodies past what the
// digests may queue, continued files included.
TEST_F(CurlHttpBackendTest, ManyDigestedTransfersInFlightEachGetTheirWholeFilesDigest) {
  constexpr size_t kChunk = 256 * 1024;  // a receive buffer, and a buffer handed to the digests
  struct Case {
    const char* name;
    size_t size;
    size_t kept;  // bytes already in the file, continued
  };
  const Case cases[] = {
      {"empty", 0, 0},
      {"one byte", 1, 0},
      {"exactly a chunk", kChunk, 0},
      {"a chunk and a byte", kChunk + 1, 0},
      {"more than a body may queue", 6 * 1024 * 1024 + 5, 0},
      {"a chunk kept", 3 * kChunk, kChunk},
      {"most of a large file kept", 5 * 1024 * 1024, 4 * 1024 * 1024 + 3},
  };
  constexpr int kCopies = 3;
  struct Running {
    const Case* c;
    std::vector<uint8_t> bytes;
    HttpRequest request;
  };
  std::vector<Running> running;
  for (int copy = 0; copy < kCopies; ++copy) {
    for (const Case& c : cases) {
      const std::string name = std::to_string(running.size()) + ".bin";
      auto bytes = RandomBytes(c.size, static_cast<uint32_t>(running.size() + 100));
      WriteFile("files/" + name, bytes);
      running.push_back({&c, std::move(bytes), {}});
    }
  }
  test::CdnServerProcess cdn(root.path());
  for (size_t i = 0; i < running.size(); ++i) {
    Running& r = running[i];
    const std::filesystem::path file = root.path() / (std::to_string(i) + ".part");
    if (r.c->kept > 0) test::WriteBytes(file, std::span(r.bytes).first(r.c->kept));
    r.request = HttpRequest::Get(cdn.baseUrl() + "files/" + std::to_string(i) + ".bin");
    r.request.set_bodyFile(file.string(), r.c->kept);
    r.request.set_digestBody(true);
    r.request.SendWebRequest();
  }
  for (Running& r : running) {
    SCOPED_TRACE(r.c->name);
    ASSERT_TRUE(WaitUntilDone(r.request));
    EXPECT_EQ(r.request.error(), "");
    EXPECT_EQ(r.request.resumed(), r.c->kept > 0);
    const HttpBodyDigest* digest = r.request.bodyDigest();
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(digest->crc32, Crc::Compute(r.bytes.data(), r.bytes.size()));
    EXPECT_TRUE(digest->sha256 == Sha256(r.bytes));
  }
}

// An abort in the middle of a digested body ends the transfer once, as aborted and without
// digest: nothing the digest threads still had queued ends it again, then or at shutdown.
TEST_F(CurlHttpBackendTest, ADigestedTransferAbortedMidBodyEndsOnceWithoutDigest) {
  const auto bytes = RandomBytes(8 * 1024 * 1024, 5);
  WriteFile("big.bin", bytes);
  test::CdnServerProcess cdn(root.path(), {"--bandwidth", "2000000"});  // about 4 s for the whole body

  HttpRequest request = HttpRequest::Get(cdn.baseUrl() + "big.bin");
  request.set_bodyFile((root.path() / "big.part").string());
  request.set_digestBody(true);
  request.SendWebRequest();
  ASSERT_TRUE(WaitUntil([&] { return request.downloadedBytes() > 3 * 256 * 1024; }, 10s));
  ASSERT_FALSE(request.isDone());
  request.Abort();
  ASSERT_TRUE(WaitUntilDone(request, 5s));
  auto expectAborted = [&] {
    EXPECT_EQ(request.error(), "Request aborted");
    EXPECT_EQ(request.responseCode(), 0);
    EXPECT_EQ(request.bodyDigest(), nullptr);
  };
  expectAborted();
  WaitUntil([] { return false; }, 200ms);  // frames go on; nothing may end it again
  expectAborted();
  engine.reset();  // the backend and its digest threads go
  expectAborted();
  EXPECT_LT(request.downloadedBytes(), bytes.size());
}

TEST_F(CurlHttpBackendTest, AServerThatSendsNothingEndsAsAStallLongBeforeTheTimeOut) {
  test::CdnServerProcess cdn(root.path(), {"--stall-path", "/stall/"});
  HttpRequest request = HttpRequest::Get(cdn.baseUrl() + "stall/version");
  // The total limit of 100 seconds lies well past the 20 second wait below, so only the 1 second
  // stall limit can end the request in time.
  request.set_timeout(100);
  request.set_stallTimeout(1);
  request.SendWebRequest();
  ASSERT_TRUE(WaitUntilDone(request, 20s));
  EXPECT_EQ(request.error(), HttpStallError(1));
  // The literal text is checked next to the helper, so a change to the helper's wording fails the
  // test too.
  EXPECT_EQ(request.error(), "Request stalled (nothing received for 1 s)");
}


// Transfers in slots: a freed slot takes the next waiting transfer on the network thread, so a
// queue of many small files drains with no frame stepped at all, never more than the limit at once.
TEST_F(CurlHttpBackendTest, SlotsRefillOnTheNetworkThreadWithoutFramesAndKeepTheirLimit) {
  std::vector<std::vector<uint8_t>> files;
  for (uint32_t i = 0; i < 60; ++i) {
    files.push_back(RandomBytes(100 + i * 37, i));
    WriteFile("f/" + std::to_string(i), files.back());
  }
  test::CdnServerProcess cdn(root.path());
  auto slots = std::make_shared<HttpSlots>();
  slots->set_limit(2);
  std::vector<HttpRequest> requests;
  for (size_t i = 0; i < files.size(); ++i) {
    HttpRequest request = HttpRequest::Get(cdn.baseUrl() + "f/" + std::to_string(i));
    request.set_slots(slots);
    request.SendWebRequest();
    requests.push_back(std::move(request));
  }
  const auto deadline = Clock::now() + 30s;
  int mostRunning = 0;
  const auto allDone = [&] {
    return std::all_of(requests.begin(), requests.end(), [](const HttpRequest& r) { return r.isDone(); });
  };
  while (!allDone() && Clock::now() < deadline) {
    mostRunning = std::max(mostRunning, slots->running());
    std::this_thread::sleep_for(1ms);  // no engine step: only the network thread moves
  }
  ASSERT_TRUE(allDone());
  EXPECT_LE(mostRunning, 2);
  EXPECT_EQ(slots->running(), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].error(), "");
    EXPECT_TRUE(requests[i].data() == files[i]);
  }
}

// What waits for a slot: held, it waits past a free slot until the hold ends (seen at the next
// frame); aborted, it ends at once; withdrawn, it ends without a byte sent when its turn comes.
TEST_F(CurlHttpBackendTest, AWaitingTransferIsHeldAbortedOrWithdrawnWithoutBeginning) {
  WriteFile("small", RandomBytes(500, 9));
  test::CdnServerProcess cdn(root.path(), {"--stall-path", "/stall/"});
  auto slots = std::make_shared<HttpSlots>();
  slots->set_limit(1);
  const auto send = [&](const std::string& path) {
    HttpRequest request = HttpRequest::Get(cdn.baseUrl() + path);
    request.set_slots(slots);
    request.SendWebRequest();
    return request;
  };
  HttpRequest stalled = send("stall/a");
  HttpRequest aborted = send("small");
  HttpRequest withdrawn = send("small");
  ASSERT_TRUE(WaitUntil([&] { return slots->running() == 1 && slots->waiting() == 2; }, 5s));
  aborted.Abort();
  ASSERT_TRUE(WaitUntilDone(aborted, 5s));
  EXPECT_EQ(aborted.error(), "Request aborted");
  EXPECT_FALSE(aborted.withdrawn());
  slots->Withdraw();
  HttpRequest held = send("small");
  slots->set_held(true);
  stalled.Abort();
  ASSERT_TRUE(WaitUntilDone(withdrawn, 5s));
  EXPECT_TRUE(withdrawn.withdrawn());
  EXPECT_EQ(withdrawn.error(), kHttpWithdrawnError);
  EXPECT_EQ(withdrawn.downloadedBytes(), 0u);
  for (int i = 0; i < 20; ++i) engine->Step();
  EXPECT_FALSE(held.isDone());
  EXPECT_EQ(slots->waiting(), 1u);
  slots->set_held(false);
  ASSERT_TRUE(WaitUntilDone(held, 5s));
  EXPECT_EQ(held.error(), "");
  EXPECT_EQ(held.data().size(), 500u);
}

}  // namespace
}  // namespace tevo::engine
