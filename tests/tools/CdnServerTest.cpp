// tevo-cdn as its clients see it: the real binary on an ephemeral loopback port, spoken to with
// plain sockets, so that cut bodies, resets and silence show exactly as they arrive.

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/CdnServerProcess.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"
#include "tools/Http2Client.h"

namespace tevo::test {
namespace {

namespace fs = std::filesystem;

// The server logs a request once its answer is sent, so the next connection's line may come first:
// the lines of a log in the order of their connections ("conn=N"), those of one connection in
// their own order.
std::vector<std::string> InConnectionOrder(std::vector<std::string> lines) {
  const auto connection = [](const std::string& line) {
    const size_t at = line.rfind(" conn=");
    return at == std::string::npos ? 0L : std::strtol(line.c_str() + at + 6, nullptr, 10);
  };
  std::stable_sort(lines.begin(), lines.end(),
                   [&](const std::string& a, const std::string& b) { return connection(a) < connection(b); });
  return lines;
}

// What a client got back on one request.
struct Reply {
  int status = 0;               // 0 when no status line arrived
  long contentLength = -1;      // -1 when none was announced
  std::string contentType;
  std::string contentRange;     // empty when none was sent
  std::string acceptRanges;     // empty when none was sent
  std::string cacheControl;     // empty when none was sent
  std::string body;
  bool closedEarly = false;     // the connection ended before the announced length
  int error = 0;                // errno of a failed recv (ECONNRESET for a reset)
};

class Connection {
 public:
  explicit Connection(int port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    timeval timeout{5, 0};  // nothing here waits longer than this for a byte
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { close(m_fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return m_connected; }

  void Send(const std::string& data) { ASSERT_EQ(send(m_fd, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size())); }

  // Sends a request for `target` and reads the reply; a HEAD reply has no body to read.
  // `fields` are extra header lines, each ending in CRLF.
  Reply Request(const std::string& target, const std::string& method = "GET", bool keepAlive = false,
                const std::string& fields = "") {
    Send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields +
         (keepAlive ? "" : "Connection: close\r\n") + "\r\n");
    return Read(method == "HEAD");
  }

  Reply Read(bool headOnly) {
    Reply reply;
    std::size_t headEnd;
    while ((headEnd = m_pending.find("\r\n\r\n")) == std::string::npos) {
      if (!Receive(reply)) return reply;
    }
    const std::string head = m_pending.substr(0, headEnd + 2);
    m_pending.erase(0, headEnd + 4);
    std::sscanf(head.c_str(), "HTTP/1.1 %d", &reply.status);
    for (std::size_t pos = head.find("\r\n") + 2; pos < head.size(); pos = head.find("\r\n", pos) + 2) {
      const std::string line = head.substr(pos, head.find("\r\n", pos) - pos);
      if (line.starts_with("Content-Length: ")) reply.contentLength = std::stol(line.substr(16));
      if (line.starts_with("Content-Type: ")) reply.contentType = line.substr(14);
      if (line.starts_with("Content-Range: ")) reply.contentRange = line.substr(15);
      if (line.starts_with("Accept-Ranges: ")) reply.acceptRanges = line.substr(15);
      if (line.starts_with("Cache-Control: ")) reply.cacheControl = line.substr(15);
    }
    const std::size_t length = headOnly ? 0 : static_cast<std::size_t>(std::max(reply.contentLength, 0L));
    while (m_pending.size() < length) {
      if (!Receive(reply)) {
        reply.closedEarly = true;
        break;
      }
    }
    reply.body = m_pending.substr(0, length);
    m_pending.erase(0, reply.body.size());
    return reply;
  }

  // True when nothing arrives for `wait`.
  bool StaysSilentFor(std::chrono::milliseconds wait) {
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) == 0;
  }

  // Sends `data` as the socket takes it until all is sent, the server answers or ends the
  // connection, or a few seconds have passed: for bytes the server is not meant to read, where a
  // blocking send could wait for ever.
  void SendUntilAnswered(std::string_view data) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!data.empty() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{m_fd, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if ((p.revents & POLLOUT) == 0) return;  // an answer, an end or an error
      const ssize_t n = send(m_fd, data.data(), std::min<std::size_t>(data.size(), 16 * 1024), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Waits until the server ends the connection (end of stream or reset) and returns when that was,
  // or nothing if it is still open at `deadline`. Whatever else arrives is dropped. With a
  // `trickle` text the client sends one byte of it every `every` meanwhile.
  std::optional<std::chrono::steady_clock::time_point> WaitForEnd(std::chrono::steady_clock::time_point deadline,
                                                                  const std::string& trickle = "",
                                                                  std::chrono::milliseconds every = std::chrono::milliseconds(200)) {
    std::size_t next = 0;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      pollfd p{m_fd, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(trickle.empty() ? wait.count() : std::min(wait, every).count()));
      if (ready > 0) {
        char buffer[64 * 1024];
        if (recv(m_fd, buffer, sizeof buffer, 0) <= 0) return std::chrono::steady_clock::now();
      } else if (ready == 0 && !trickle.empty()) {
        if (send(m_fd, &trickle[next++ % trickle.size()], 1, MSG_NOSIGNAL) != 1) return std::chrono::steady_clock::now();
      }
    }
    return std::nullopt;
  }

 private:
  bool Receive(Reply& reply) {
    char buffer[64 * 1024];
    const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    if (n < 0) reply.error = errno;
    if (n <= 0) return false;
    m_pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int m_fd;
  bool m_connected = false;
  std::string m_pending;
};

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// User plus system CPU time a process has used so far, from /proc/PID/stat.
double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces: state first,
  // then utime and stime as the 12th and 13th.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  double ticks = 0;
  for (int i = 0; i < 13 && fields >> field; ++i) {
    if (i >= 11) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Lowers this process's soft descriptor limit for its lifetime; programs started meanwhile
// inherit the lower limit.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lower = m_saved;
    lower.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~ScopedDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

 private:
  rlimit m_saved{};
};

// A CDN tree with a small text file, a 3 MB binary, a symlink inside and one leading out of it,
// and a secret beside the root that must never be served.
class CdnServerTest : public ::testing::Test {
 protected:
  CdnServerTest() : m_root(m_dir.path() / "cdn"), m_large(RandomBytes(3 << 20)) {
    WriteFile(m_root / "android/version", "1.0.7\n");
    WriteFile(m_root / "android/Resources/ui.bundle", m_large);
    WriteFile(m_root / "notes.txt", "text\n");
    WriteFile(m_dir.path() / "secret.txt", "secret\n");
    fs::create_symlink(m_dir.path() / "secret.txt", m_root / "escape.txt");
    fs::create_symlink("android/version", m_root / "alias");
  }

  TempDir m_dir;
  fs::path m_root;
  std::string m_large;
};

TEST_F(CdnServerTest, ServesFilesWholeAndNothingOutsideTheRoot) {
  CdnServerProcess cdn(m_root);
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;  // "*" for the large file; ignored for other statuses than 200
    std::string contentType;
  };
  const std::vector<Case> cases = {
      {"GET", "/android/version", 200, "1.0.7\n", "application/octet-stream"},
      {"GET", "/android/version?638201234567", 200, "1.0.7\n", ""},
      {"GET", "/android/%76ersion", 200, "1.0.7\n", ""},
      {"GET", "/android/Resources/ui.bundle", 200, "*", ""},
      {"GET", "/notes.txt", 200, "text\n", "text/plain"},
      {"GET", "/alias", 200, "1.0.7\n", ""},
      {"HEAD", "/android/version", 200, "", ""},
      {"GET", "/android/missing", 404, "", ""},
      {"GET", "/android", 404, "", ""},
      {"GET", "/../secret.txt", 404, "", ""},
      {"GET", "/android/../../secret.txt", 404, "", ""},
      {"GET", "/%2e%2e/secret.txt", 404, "", ""},
      {"GET", "/android%2F%2E%2E%2F..%2Fsecret.txt", 404, "", ""},
      {"GET", "/escape.txt", 404, "", ""},
      {"GET", "/bad%zzescape", 400, "", ""},
      {"GET", "no-slash", 400, "", ""},
      {"POST", "/android/version", 405, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Connection connection(cdn.port());
    ASSERT_TRUE(connection.connected());
    const Reply reply = connection.Request(c.target, c.method);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_FALSE(reply.closedEarly);
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    if (c.status != 200) continue;
    const std::string& expected = c.body == "*" ? m_large : c.body;
    if (c.method == "HEAD") {
      EXPECT_EQ(reply.contentLength, 6);
    } else {
      EXPECT_EQ(reply.body.size(), expected.size());
      EXPECT_TRUE(reply.body == expected);
    }
    if (!c.contentType.empty()) {
      EXPECT_EQ(reply.contentType, c.contentType);
    }
  }
  const std::vector<std::string> lines = InConnectionOrder(cdn.WaitForLogLines(cases.size()));
  ASSERT_EQ(lines.size(), cases.size());
  EXPECT_EQ(lines[0], "GET /android/version 200 6 conn=1");
  EXPECT_EQ(lines[3], "GET /android/Resources/ui.bundle 200 " + std::to_string(m_large.size()) + " conn=4");
  EXPECT_EQ(lines[6], "HEAD /android/version 200 0 conn=7");
  EXPECT_EQ(cdn.Stop(), 0) << "SIGTERM ends the server cleanly";
}

// Single ranges as nginx answers them; the log counts the bytes of the part that was sent.
TEST_F(CdnServerTest, SingleRangesAreAnsweredWithTheirPartAndOthersWithTheWholeFile) {
  CdnServerProcess cdn(m_root);
  const std::string size = std::to_string(m_large.size());
  struct Case {
    std::string target;
    std::string range;         // the Range field's value; empty for none
    int status;
    std::string contentRange;  // expected Content-Range; empty for none
    size_t first;              // the part of the file expected as the body (206 and 200)
    size_t length;
  };
  const std::vector<Case> cases = {
      {"/android/version", "bytes=2-", 206, "bytes 2-5/6", 2, 4},
      {"/android/version", "bytes=1-3", 206, "bytes 1-3/6", 1, 3},
      {"/android/version", "bytes=4-100", 206, "bytes 4-5/6", 4, 2},
      {"/android/version", "bytes=-2", 206, "bytes 4-5/6", 4, 2},
      {"/android/version", "bytes=-100", 206, "bytes 0-5/6", 0, 6},
      {"/android/version", "bytes=6-", 416, "bytes */6", 0, 0},
      {"/android/version", "bytes=-0", 416, "bytes */6", 0, 0},
      {"/android/version", "bytes=0-1,3-4", 200, "", 0, 6},
      {"/android/version", "items=1-2", 200, "", 0, 6},
      {"/android/version", "bytes=3-1", 200, "", 0, 6},
      {"/android/version", "", 200, "", 0, 6},
      {"/android/Resources/ui.bundle", "bytes=1000000-", 206, "bytes 1000000-" + std::to_string(m_large.size() - 1) + "/" + size,
       1000000, m_large.size() - 1000000},
      {"/android/missing", "bytes=1-", 404, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.range);
    Connection connection(cdn.port());
    ASSERT_TRUE(connection.connected());
    const Reply reply = connection.Request(c.target, "GET", false, c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.contentRange, c.contentRange);
    EXPECT_EQ(reply.acceptRanges, "bytes");
    EXPECT_FALSE(reply.closedEarly);
    if (c.status == 200 || c.status == 206) {
      const std::string& file = c.target == "/android/version" ? std::string("1.0.7\n") : m_large;
      EXPECT_TRUE(reply.body == file.substr(c.first, c.length));
    }
  }
  const std::vector<std::string> lines = InConnectionOrder(cdn.WaitForLogLines(cases.size()));
  ASSERT_EQ(lines.size(), cases.size());
  EXPECT_EQ(lines[0], "GET /android/version 206 4 conn=1");
  EXPECT_TRUE(lines[5].starts_with("GET /android/version 416 "));
  EXPECT_EQ(lines[11], "GET /android/Resources/ui.bundle 206 " + std::to_string(m_large.size() - 1000000) + " conn=12");
}

TEST_F(CdnServerTest, KeepAliveServesTwoRequestsOnOneConnection) {
  CdnServerProcess cdn(m_root);
  {
    Connection connection(cdn.port());
    EXPECT_EQ(connection.Request("/android/version", "GET", true).body, "1.0.7\n");
    EXPECT_EQ(connection.Request("/android/Resources/ui.bundle", "GET", true).body.size(), m_large.size());
  }
  Connection another(cdn.port());
  EXPECT_EQ(another.Request("/android/version").status, 200);
  const std::vector<std::string> lines = InConnectionOrder(cdn.WaitForLogLines(3));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" conn=1"));
  EXPECT_TRUE(lines[1].ends_with(" conn=1"));
  EXPECT_TRUE(lines[2].ends_with(" conn=2"));
}

// Each fault switched on alone, at rate 1, as a client meets it.
TEST_F(CdnServerTest, FaultsShowAsTheClientMeetsThem) {
  enum class Seen {
    Status,  // a whole reply with `status`
    Cut,     // a 200 announcing the full length, then the connection ends after about half
    Reset,   // the connection is reset, no reply
  };
  struct Case {
    std::vector<std::string> args;
    std::string target;
    Seen seen;
    int status;
    std::string logStatus;
  };
  const std::vector<Case> cases = {
      {{"--error-rate", "1"}, "/android/version", Seen::Status, 503, "503"},
      {{"--error-rate", "1", "--error-status", "500"}, "/android/version", Seen::Status, 500, "500"},
      {{"--error-rate", "0"}, "/android/version", Seen::Status, 200, "200"},
      {{"--fail-path", "/android/Res"}, "/android/Resources/ui.bundle", Seen::Status, 503, "503"},
      {{"--fail-path", "/android/Res", "--fail-path", "/x"}, "/android/version", Seen::Status, 200, "200"},
      {{"--cut-rate", "1"}, "/android/Resources/ui.bundle", Seen::Cut, 200, "200"},
      {{"--reset-rate", "1"}, "/android/version", Seen::Reset, 0, "reset"},
      {{"--latency-ms", "50", "--bandwidth", "100000000", "--seed", "9"}, "/android/version", Seen::Status, 200, "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.at(1) + " " + c.target);
    CdnServerProcess cdn(m_root, c.args);
    Connection connection(cdn.port());
    const Reply reply = connection.Request(c.target, "GET", true);
    switch (c.seen) {
      case Seen::Status:
        EXPECT_EQ(reply.status, c.status);
        EXPECT_FALSE(reply.closedEarly);
        break;
      case Seen::Cut:
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentLength, long(m_large.size()));
        EXPECT_TRUE(reply.closedEarly);
        EXPECT_EQ(reply.error, 0) << "closed, not reset";
        EXPECT_EQ(reply.body.size(), m_large.size() / 2);
        break;
      case Seen::Reset:
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.error, ECONNRESET);
        break;
    }
    const std::vector<std::string> lines = cdn.WaitForLogLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("GET " + c.target + " " + c.logStatus + " ")) << lines[0];
  }
}

TEST_F(CdnServerTest, StalledPathIsNeverAnsweredWhileOthersAre) {
  CdnServerProcess cdn(m_root, {"--stall-path", "/android/Resources/"});
  Connection stalled(cdn.port());
  stalled.Send("GET /android/Resources/ui.bundle HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(cdn.WaitForLogLines(1).at(0), "GET /android/Resources/ui.bundle stall 0 conn=1");
  Connection other(cdn.port());
  EXPECT_EQ(other.Request("/android/version").status, 200);
  EXPECT_TRUE(stalled.StaysSilentFor(std::chrono::milliseconds(300)));
}

TEST_F(CdnServerTest, SameSeedGivesSameFaults) {
  const auto statuses = [&](const std::string& seed) {
    CdnServerProcess cdn(m_root, {"--error-rate", "0.5", "--seed", seed, "--quiet"});
    Connection connection(cdn.port());
    std::string seen;
    for (int i = 0; i < 24; ++i) seen += connection.Request("/android/version", "GET", true).status == 200 ? '.' : 'E';
    EXPECT_TRUE(cdn.LogLines().empty()) << "--quiet";
    return seen;
  };
  const std::string first = statuses("42");
  EXPECT_EQ(statuses("42"), first);
  EXPECT_NE(statuses("43"), first);
  EXPECT_NE(first.find('E'), std::string::npos);
  EXPECT_NE(first.find('.'), std::string::npos);
}

// A lower bound only: 2 x 100 KB through one 400 KB/s link cannot take much less than half a second,
// however the two connections share it. The upper bound is there only to catch a hang.
TEST_F(CdnServerTest, BandwidthCapIsSharedByAllConnections) {
  WriteFile(m_root / "100k.bin", RandomBytes(100'000));
  CdnServerProcess cdn(m_root, {"--bandwidth", "400000"});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::size_t> sizes(2);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    clients.emplace_back([&, i] { sizes[i] = Connection(cdn.port()).Request("/100k.bin").body.size(); });
  }
  for (std::thread& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(sizes, std::vector<std::size_t>(2, 100'000));
  EXPECT_GT(seconds, 0.35);
  EXPECT_LT(seconds, 20.0);
}

// Requests the server will not read to their end: a body of any announced size, and a head that
// never ends. Each is refused at once and the connection closed, however much more the client sends.
TEST_F(CdnServerTest, BodiesAndEndlessHeadsAreRefusedWithoutBeingRead) {
  CdnServerProcess cdn(m_root);
  struct Case {
    std::string label;
    std::string request;
    std::string more;  // sent after the request until the server answers
    int status;
    bool staysOpen;
  };
  const std::string endlessLine = "GET /android/version HTTP/1.1\r\nX-Padding: " + std::string(200'000, 'a');
  const std::vector<Case> cases = {
      {"a 100 GB body", "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 107374182400\r\n\r\n",
       std::string(1 << 20, 'b'), 413, false},
      {"a chunked body", "PUT /android/version HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n", 413,
       false},
      {"a body on a GET", "GET /android/version HTTP/1.1\r\nContent-Length: 1\r\n\r\n", "x", 413, false},
      {"a length of 30 digits", "GET /android/version HTTP/1.1\r\nContent-Length: " + std::string(30, '9') + "\r\n\r\n",
       "", 413, false},
      {"a head that never ends", endlessLine.substr(0, 1000), endlessLine.substr(1000), 431, false},
      {"an empty body", "GET /android/version HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Connection connection(cdn.port());
    connection.Send(c.request);
    connection.SendUntilAnswered(c.more);
    const Reply reply = connection.Read(false);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_FALSE(reply.closedEarly);
    const auto end = connection.WaitForEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(c.staysOpen ? 200 : 3000));
    EXPECT_EQ(end.has_value(), !c.staysOpen);
  }
  const std::vector<std::string> lines = InConnectionOrder(cdn.WaitForLogLines(cases.size()));
  ASSERT_EQ(lines.size(), cases.size());
  EXPECT_TRUE(lines[0].starts_with("POST /upload 413 ")) << lines[0];
  EXPECT_NE(lines[4].find(" 431 "), std::string::npos) << lines[4];
}

// The cap on a request head is exact: 65,536 bytes from the request line to the closing blank line
// are served, one byte more is a 431, however the bytes arrive.
TEST_F(CdnServerTest, ARequestHeadIsServedUpToSixtyFourKibibytesAndRefusedAboveThat) {
  CdnServerProcess cdn(m_root);
  // A head of exactly `size` bytes: the request line, a padding field, the closing blank line.
  const auto headOf = [](std::size_t size) {
    const std::string start = "GET /android/version HTTP/1.1\r\nConnection: close\r\nX-Padding: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'a') + end;
  };
  struct Case {
    std::size_t size;
    int status;
  };
  const std::vector<Case> cases = {
      {1000, 200}, {65'535, 200}, {65'536, 200}, {65'537, 431}, {66'000, 431}, {70'000, 431}, {80'000, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string head = headOf(c.size);
    ASSERT_EQ(head.size(), c.size);
    Connection connection(cdn.port());
    ASSERT_TRUE(connection.connected());
    connection.SendUntilAnswered(head);
    const Reply reply = connection.Read(false);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, "1.0.7\n");
    }
  }
}

// What an edge in front of the server may keep: the files named by their content for a year, the
// files that change with every release (and every error) never without asking again.
TEST_F(CdnServerTest, ContentAddressedFilesAreCachedForeverAndEverythingElseIsAskedAgain) {
  WriteFile(m_root / "android/Resources/4294967360", "stored\n");
  WriteFile(m_root / "android/Resources/-5776437344667136000", "stored\n");
  WriteFile(m_root / "android/Patches/4294967360--5776437344667136000", "patch\n");
  WriteFile(m_root / "android/Patches/4294967360-x", "patch\n");
  WriteFile(m_root / "android/1001", "list");
  WriteFile(m_root / "android/1001.manifest", "manifest");
  WriteFile(m_root / "config/android4/varnek_urls.txt", "ResDownLoadRel=http://127.0.0.1/\n");
  CdnServerProcess cdn(m_root);
  const std::string forever = "public, max-age=31536000, immutable";
  struct Case {
    std::string method;
    std::string target;
    std::string range;
    int status;
    std::string cacheControl;
  };
  const std::vector<Case> cases = {
      {"GET", "/android/Resources/4294967360", "", 200, forever},
      {"GET", "/android/Resources/4294967360?x=1", "bytes=2-", 206, forever},
      {"HEAD", "/android/Resources/4294967360", "", 200, forever},
      {"GET", "/android/Resources/-5776437344667136000", "", 200, forever},
      {"GET", "/android/Patches/4294967360--5776437344667136000", "", 200, forever},
      {"GET", "/android/Patches/4294967360-x", "", 200, "no-cache"},  // not a patch's name
      {"GET", "/android/version?time=638396640000000000", "", 200, "no-cache"},
      {"HEAD", "/android/version", "", 200, "no-cache"},
      {"GET", "/android/1001?time=1", "", 200, "no-cache"},
      {"GET", "/android/1001.manifest?time=1", "", 200, "no-cache"},
      {"GET", "/config/android4/varnek_urls.txt?638396640000000000", "", 200, "no-cache"},
      {"GET", "/android/Resources/ui.bundle", "", 200, "no-cache"},  // not a stored name
      {"GET", "/android/Resources/4294967361", "", 404, "no-cache"},
      {"GET", "/android/Resources/4294967360", "bytes=100-", 416, "no-cache"},
      {"POST", "/android/version", "", 405, "no-cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.range);
    Connection connection(cdn.port());
    ASSERT_TRUE(connection.connected());
    const Reply reply = connection.Request(c.target, c.method, false, c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.cacheControl, c.cacheControl);
  }
  CdnServerProcess failing(m_root, {"--error-rate", "1"});
  Connection connection(failing.port());
  const Reply refused = connection.Request("/android/Resources/4294967360");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.cacheControl, "no-cache") << "an error must not be kept";
}

// Receiver mode: "POST /collect" is the one request whose body is read, up to its cap; every event
// of an accepted batch becomes one line of the receiver's file, on a connection that stays open.
TEST_F(CdnServerTest, TheReceiverAppendsTheEventsOfAcceptedBatchesAndRefusesTheRest) {
  const fs::path file = m_dir.path() / "received.jsonl";
  CdnServerProcess cdn(m_root, {"--receiver", file.string(), "--receiver-project", "p1", "--receiver-max-body", "4096"});
  const auto post = [](const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Case {
    std::string label;
    std::string request;
    int status;
    bool staysOpen;
  };
  const std::vector<Case> cases = {
      {"a batch", post("/collect", R"({"project_id":"p1","events":[{"event":"a"},{"event":"b"}]})"), 200, true},
      {"another batch", post("/collect?x=1", R"({"project_id":"p1","events":[{"event":"c"}]})"), 200, true},
      {"not JSON", post("/collect", "{\"project_id\":"), 400, true},
      {"no events", post("/collect", R"({"project_id":"p1"})"), 400, true},
      {"another project", post("/collect", R"({"project_id":"p2","events":[{"event":"x"}]})"), 403, true},
      {"over the cap", post("/collect", R"({"project_id":"p1","events":[")" + std::string(5000, 'a') + "\"]}"), 413,
       false},
      {"chunked", "POST /collect HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413, false},
      {"another path", post("/upload", R"({"project_id":"p1","events":[]})"), 413, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Connection connection(cdn.port());
    connection.Send(c.request);
    const Reply reply = connection.Read(false);
    EXPECT_EQ(reply.status, c.status);
    const auto end =
        connection.WaitForEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(c.staysOpen ? 200 : 3000));
    EXPECT_EQ(end.has_value(), !c.staysOpen);
  }
  std::ifstream in(file, std::ios::binary);
  const std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(received, "{\"event\":\"a\"}\n{\"event\":\"b\"}\n{\"event\":\"c\"}\n");
  // Without --receiver a batch is a request with a body like any other.
  CdnServerProcess plain(m_root);
  Connection connection(plain.port());
  connection.Send(post("/collect", R"({"project_id":"p1","events":[]})"));
  EXPECT_EQ(connection.Read(false).status, 413);
}

// Receiver mode: only objects are events, and a batch nested past the bound is refused before it
// is read; either refuses the whole batch with 400 (nothing of it is written) and the server goes
// on receiving.
TEST_F(CdnServerTest, TheReceiverRefusesBatchesWhoseEventsAreNotObjectsOrNestTooDeep) {
  const fs::path file = m_dir.path() / "received.jsonl";
  CdnServerProcess cdn(m_root, {"--receiver", file.string()});
  const auto post = [](const std::string& body) {
    return "POST /collect HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const auto batch = [](const std::string& events) { return R"({"project_id":"p1","events":[)" + events + "]}"; };
  constexpr size_t kLevels = 100'000;  // a 200 KB body
  const std::string deep = std::string(kLevels, '[') + std::string(kLevels, ']');
  // An event that nests as deep as the batch's bound allows: batch, list, event, then arrays.
  const size_t inner = 128 - 3;
  const std::string deepest = R"({"event":"deepest","p":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
  struct Case {
    std::string label;
    std::string events;
    int status;
  };
  const std::vector<Case> cases = {
      {"scalars and a list", R"(1,"x",null,[2])", 400},
      {"an object and a number", R"({"event":"kept?"},2)", 400},
      {"an event nesting 100,000 lists", R"({"event":"deep","p":)" + deep + "}", 400},
      {"a list nesting 100,000 lists", deep, 400},
      {"the deepest event allowed", deepest, 200},
      {"an ordinary batch", R"({"event":"a"},{"event":"b"})", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Connection connection(cdn.port());
    connection.Send(post(batch(c.events)));
    const Reply reply = connection.Read(false);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 400) {
      EXPECT_TRUE(reply.body.starts_with("400 Bad Request: ")) << reply.body;
    }
  }
  std::ifstream in(file, std::ios::binary);
  const std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(received, deepest + "\n{\"event\":\"a\"}\n{\"event\":\"b\"}\n");
}

// A connection gets --head-timeout seconds for each request head, counted from the connection's
// start or from the end of the previous response, however the bytes trickle in meanwhile.
TEST_F(CdnServerTest, HeadNotCompleteWithinTheTimeOutIsDropped) {
  CdnServerProcess cdn(m_root, {"--head-timeout", "1"});
  struct Case {
    std::string label;
    bool servedFirst;     // one whole request is answered before the wait starts
    std::string trickle;  // sent one byte every 200 ms while waiting
  };
  const std::vector<Case> cases = {
      {"a connection that sends nothing", false, ""},
      {"a head sent a byte at a time", false, "GET /android/version HTTP/1.1\r\nX-Slow: " + std::string(100, 'a')},
      {"an idle keep-alive connection", true, ""},
      {"a second head sent a byte at a time", true, "GET /android/version HTTP/1.1\r\nX-Slow: " + std::string(100, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Connection connection(cdn.port());
    ASSERT_TRUE(connection.connected());
    if (c.servedFirst) {
      ASSERT_EQ(connection.Request("/android/version", "GET", true).status, 200);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = connection.WaitForEnd(start + std::chrono::seconds(4), c.trickle);
    if (!end) {
      ADD_FAILURE() << "still open after 4 s";
      continue;
    }
    EXPECT_GE(*end - start, std::chrono::milliseconds(800));
  }
  EXPECT_EQ(cdn.LogLines().size(), 2u) << "only the two whole requests are logged";
}

// A client that stops reading a response is dropped once the server could send nothing for
// --send-timeout seconds; the log shows how much of the body went out. The kernel may still move
// some of it for a few seconds after the client stops, hence the generous wait.
TEST_F(CdnServerTest, ClientThatStopsReadingIsDroppedAfterTheSendTimeOut) {
  constexpr uintmax_t kSize = 64 << 20;  // far more than the socket buffers of both ends hold
  std::ofstream(m_root / "huge.bin").close();
  fs::resize_file(m_root / "huge.bin", kSize);
  CdnServerProcess cdn(m_root, {"--send-timeout", "1"});
  Connection connection(cdn.port());
  connection.Send("GET /huge.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::vector<std::string> lines = cdn.WaitForLogLines(1, std::chrono::seconds(10));
  ASSERT_EQ(lines.size(), 1u) << "the response never ended";
  const std::string prefix = "GET /huge.bin 200 ";
  ASSERT_TRUE(lines[0].starts_with(prefix)) << lines[0];
  EXPECT_LT(std::stoull(lines[0].substr(prefix.size())), kSize);
}

// At the descriptor limit the server stops accepting until a connection ends, instead of trying
// again at once for ever: it uses next to no CPU, keeps serving the connections it has, and takes
// the waiting clients once the idle ones are gone. The limit is met two ways: set before the start
// (the server then holds back enough descriptors for the files it serves), and lowered under the
// running server, where accept itself fails.
TEST_F(CdnServerTest, AtTheDescriptorLimitItNeitherSpinsNorStopsServing) {
  constexpr rlim_t kLimit = 32;
  constexpr int kIdle = 48;  // more than the limit lets in
  struct Case {
    std::string label;
    bool lowerWhileRunning;
    int keptStatus;  // what a connection opened before gets for a file while at the limit
  };
  const std::vector<Case> cases = {
      {"limit set before the start", false, 200},
      {"limit lowered while running", true, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<CdnServerProcess> cdn;
    if (c.lowerWhileRunning) {
      cdn.emplace(m_root, std::vector<std::string>{"--head-timeout", "60"});
    } else {
      ScopedDescriptorLimit limit(kLimit);
      cdn.emplace(m_root, std::vector<std::string>{"--head-timeout", "60"});
    }
    Connection kept(cdn->port());
    ASSERT_EQ(kept.Request("/android/version", "GET", true).status, 200);
    if (c.lowerWhileRunning) {
      const rlimit lower{kLimit, kLimit};
      ASSERT_EQ(prlimit(cdn->pid(), RLIMIT_NOFILE, &lower, nullptr), 0) << std::strerror(errno);
    }

    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < kIdle; ++i) {
      idle.push_back(std::make_unique<Connection>(cdn->port()));
      ASSERT_TRUE(idle.back()->connected());
      idle.back()->Send("GET /android/version HTTP/1.1\r\n");
    }
    Connection waiting(cdn->port());
    ASSERT_TRUE(waiting.connected());
    waiting.Send("GET /notes.txt HTTP/1.1\r\nConnection: close\r\n\r\n");

    // A fault check, not a measurement: retrying accept at once would use about a second.
    const double before = CpuSeconds(cdn->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(CpuSeconds(cdn->pid()) - before, 0.3);
    ASSERT_TRUE(waiting.StaysSilentFor(std::chrono::milliseconds(0))) << "the server was not at its limit";

    const Reply keptReply = kept.Request("/android/version", "GET", true);
    EXPECT_EQ(keptReply.status, c.keptStatus);

    idle.clear();
    const Reply reply = waiting.Read(false);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "text\n");
    Connection fresh(cdn->port());
    EXPECT_EQ(fresh.Request("/android/version").status, 200);
  }
}

// HTTP/2 in cleartext with prior knowledge. The streams of one connection are answered by the same
// rules as HTTP/1.1 requests, all sent at once here; an HTTP/1.1 client of the same server is
// served as before, and curl speaks HTTP/2 to it.
TEST_F(CdnServerTest, Http2StreamsAreAnsweredByTheRulesOfHttp1Requests) {
  WriteFile(m_root / "android/Resources/4294967360", "stored\n");
  CdnServerProcess cdn(m_root);
  const std::string size = std::to_string(m_large.size());
  const std::string forever = "public, max-age=31536000, immutable";
  const std::string padding(40'000, 'a');  // two of them are over the 64 KiB of a header list
  struct Case {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    std::string body;          // "*" for the large file, "" where it is not checked
    std::string contentRange;  // expected Content-Range, empty for none
    std::string cacheControl;  // expected, empty where it is not checked
  };
  const std::vector<Case> cases = {
      {"GET", "/android/version", {}, 200, "1.0.7\n", "", "no-cache"},
      {"GET", "/android/version?638201234567", {}, 200, "1.0.7\n", "", ""},
      {"GET", "/android/%76ersion", {}, 200, "1.0.7\n", "", ""},
      {"GET", "/android/Resources/ui.bundle", {}, 200, "*", "", "no-cache"},
      {"GET", "/android/Resources/4294967360", {}, 200, "stored\n", "", forever},
      {"HEAD", "/android/Resources/ui.bundle", {}, 200, "", "", ""},
      {"GET", "/android/version", {{"range", "bytes=2-"}}, 206, "0.7\n", "bytes 2-5/6", ""},
      {"GET", "/android/Resources/ui.bundle", {{"range", "bytes=-10"}}, 206, m_large.substr(m_large.size() - 10),
       "bytes " + std::to_string(m_large.size() - 10) + "-" + std::to_string(m_large.size() - 1) + "/" + size, ""},
      {"GET", "/android/version", {{"range", "bytes=6-"}}, 416, "", "bytes */6", "no-cache"},
      {"GET", "/android/version", {{"range", "bytes=0-1,3-4"}}, 200, "1.0.7\n", "", ""},
      {"GET", "/android/missing", {}, 404, "404 Not Found\n", "", "no-cache"},
      {"GET", "/android", {}, 404, "", "", ""},
      {"GET", "/../secret.txt", {}, 404, "", "", ""},
      {"GET", "/%2e%2e/secret.txt", {}, 404, "", "", ""},
      {"GET", "/android%2F%2E%2E%2F..%2Fsecret.txt", {}, 404, "", "", ""},
      {"GET", "/escape.txt", {}, 404, "", "", ""},
      {"GET", "/bad%zzescape", {}, 400, "", "", ""},
      {"POST", "/android/version", {}, 405, "405 Method Not Allowed\n", "", ""},
      {"GET", "/android/version", {{"x-padding-1", padding}, {"x-padding-2", padding}}, 431, "", "", ""},
  };
  Http2Client client(cdn.port());
  ASSERT_TRUE(client.connected());
  for (const Case& c : cases) client.Submit(c.method, c.target, c.fields);
  ASSERT_TRUE(client.RunUntilAllClosed(std::chrono::seconds(10)));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Http2Client::Reply& reply = client.reply(i);
    SCOPED_TRACE(c.method + " " + c.target + " " + std::to_string(c.status));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_FALSE(reply.reset);
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    const std::string& body = c.body == "*" ? m_large : c.body;
    if (!body.empty()) {
      EXPECT_EQ(reply.body.size(), body.size());
      EXPECT_TRUE(reply.body == body);
    }
    if (c.method == "HEAD") {
      EXPECT_EQ(reply.fields.at("content-length"), size);
      EXPECT_TRUE(reply.body.empty());
    }
    EXPECT_EQ(reply.fields.count("content-range") ? reply.fields.at("content-range") : "", c.contentRange);
    if (!c.cacheControl.empty()) {
      EXPECT_EQ(reply.fields.at("cache-control"), c.cacheControl);
    }
    EXPECT_EQ(reply.fields.at("accept-ranges"), "bytes");
  }
  std::vector<std::string> lines = cdn.WaitForLogLines(cases.size());
  ASSERT_EQ(lines.size(), cases.size());
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with(" conn=1 h2")) << line;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GET /android/Resources/ui.bundle 200 " + size + " conn=1 h2"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "HEAD /android/Resources/ui.bundle 200 0 conn=1 h2"), lines.end());

  Connection http1(cdn.port());
  EXPECT_EQ(http1.Request("/android/version").body, "1.0.7\n");
  // curl with prior knowledge, and by an upgrade of its first request.
  for (const char* option : {"--http2-prior-knowledge", "--http2"}) {
    const ProgramResult curl =
        RunProgram("curl", std::string(option) + " --silent --show-error --max-time 10 --write-out ' %{http_version} %{http_code}' " +
                               cdn.baseUrl() + "android/version");
    EXPECT_EQ(curl.status, 0) << option << ": " << curl.output;
    EXPECT_EQ(curl.output, "1.0.7\n 2 200") << option;
  }
  lines = cdn.WaitForLogLines(cases.size() + 3);
  ASSERT_EQ(lines.size(), cases.size() + 3);
  EXPECT_EQ(lines[cases.size()], "GET /android/version 200 6 conn=2");
  EXPECT_EQ(lines[cases.size() + 1], "GET /android/version 200 6 conn=3 h2");
  EXPECT_EQ(lines[cases.size() + 2], "GET /android/version 200 6 conn=4 h2");
}

// Each stream waits out its latency by itself: 64 streams sent at once on one connection take
// about one latency, not 64. The upper bound is generous, only there to catch waits in turn.
TEST_F(CdnServerTest, Http2StreamsOnOneConnectionWaitTheirLatencyTogether) {
  constexpr std::size_t kStreams = 64;
  CdnServerProcess cdn(m_root, {"--latency-ms", "200"});
  Http2Client client(cdn.port());
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kStreams; ++i) client.Submit("GET", "/android/version?" + std::to_string(i));
  ASSERT_TRUE(client.RunUntilAllClosed(std::chrono::seconds(10)));
  const auto took = std::chrono::steady_clock::now() - start;
  for (std::size_t i = 0; i < kStreams; ++i) EXPECT_EQ(client.reply(i).body, "1.0.7\n") << i;
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(3));
  std::vector<std::string> lines = cdn.WaitForLogLines(kStreams);
  ASSERT_EQ(lines.size(), kStreams);
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with(" 200 6 conn=1 h2")) << line;

  // curl's --http2 on http:// URLs upgrades its first request, then sends the others as streams
  // of the same connection once it knows it speaks HTTP/2: about two latencies.
  std::string urls;
  for (std::size_t i = 0; i < kStreams; ++i) urls += " --output /dev/null " + cdn.baseUrl() + "android/version?" + std::to_string(i);
  const auto curlStart = std::chrono::steady_clock::now();
  const ProgramResult curl = RunProgram("curl", "--http2 --parallel --parallel-max 64 --silent --show-error --fail --max-time 10" + urls);
  EXPECT_LT(std::chrono::steady_clock::now() - curlStart, std::chrono::seconds(3));
  EXPECT_EQ(curl.status, 0) << curl.output;
  lines = cdn.WaitForLogLines(2 * kStreams);
  ASSERT_EQ(lines.size(), 2 * kStreams);
  for (std::size_t i = kStreams; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with(" 200 6 conn=2 h2")) << lines[i];
}

// The faults of HTTP/1.1, each on its stream alone: the connection goes on serving the others.
TEST_F(CdnServerTest, Http2FaultsHitTheirStreamAndLeaveTheOthersServed) {
  enum class Seen {
    Status,  // a whole answer with `status`
    Cut,     // a 200 announcing the whole length, half of the body, then RST_STREAM
    Reset,   // RST_STREAM at once, no answer
    Stall,   // nothing while the other stream is answered
  };
  struct Case {
    std::vector<std::string> args;
    Seen seen;
    int status;
    std::string logStatus;
  };
  const std::string bundle = "/android/Resources/ui.bundle";
  const std::vector<Case> cases = {
      {{"--error-rate", "1"}, Seen::Status, 503, "503"},
      {{"--error-rate", "1", "--error-status", "500"}, Seen::Status, 500, "500"},
      {{"--fail-path", "/android/Res"}, Seen::Status, 503, "503"},
      {{"--cut-rate", "1"}, Seen::Cut, 200, "200"},
      {{"--reset-rate", "1"}, Seen::Reset, 0, "reset"},
      {{"--stall-path", "/android/Res"}, Seen::Stall, 0, "stall"},
  };
  constexpr uint32_t kInternalError = 2;  // HTTP/2's INTERNAL_ERROR
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.at(1));
    CdnServerProcess cdn(m_root, c.args);
    Http2Client client(cdn.port());
    const std::size_t faulty = client.Submit("GET", bundle);
    // With a fail path, a stream of another path is answered as usual; with the other faults at
    // rate 1 it meets the same fault, so it is only asked for where the fault is a path's.
    const bool byPath = c.args.front() == "--fail-path" || c.args.front() == "--stall-path";
    const std::size_t other = client.Submit("GET", byPath ? "/android/version" : bundle);
    ASSERT_TRUE(client.RunUntil([&] { return client.reply(other).closed; }, std::chrono::seconds(10)));
    const Http2Client::Reply& reply = client.reply(faulty);
    switch (c.seen) {
      case Seen::Status:
        EXPECT_EQ(reply.status, c.status);
        EXPECT_FALSE(reply.reset);
        break;
      case Seen::Cut:
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.fields.at("content-length"), std::to_string(m_large.size()));
        EXPECT_TRUE(reply.reset);
        EXPECT_EQ(reply.resetCode, kInternalError);
        EXPECT_EQ(reply.body.size(), m_large.size() / 2);
        EXPECT_TRUE(reply.body == m_large.substr(0, m_large.size() / 2));
        break;
      case Seen::Reset:
        EXPECT_EQ(reply.status, 0);
        EXPECT_TRUE(reply.reset);
        EXPECT_EQ(reply.resetCode, kInternalError);
        break;
      case Seen::Stall:
        EXPECT_FALSE(reply.closed);
        EXPECT_EQ(reply.status, 0);
        break;
    }
    if (byPath) {
      EXPECT_EQ(client.reply(other).status, 200);
      EXPECT_EQ(client.reply(other).body, "1.0.7\n");
    }
    EXPECT_FALSE(client.goAway());
    const std::vector<std::string> lines = cdn.WaitForLogLines(2);
    ASSERT_EQ(lines.size(), 2u);
    const std::string expected = "GET " + bundle + " " + c.logStatus + " ";
    EXPECT_TRUE(lines[0].starts_with(expected) || lines[1].starts_with(expected)) << lines[0] << "\n" << lines[1];
  }
  // curl reports a cut stream as a failed transfer.
  CdnServerProcess cutting(m_root, {"--cut-rate", "1"});
  const ProgramResult curl = RunProgram("curl", "--http2-prior-knowledge --silent --max-time 10 --output /dev/null " +
                                                    cutting.baseUrl() + "android/Resources/ui.bundle");
  EXPECT_NE(curl.status, 0);
}

// The seeded faults of a stream depend on the seed, the connection and the stream's index on it.
TEST_F(CdnServerTest, Http2SameSeedGivesSameFaultsPerStream) {
  const auto statuses = [&](const std::string& seed) {
    CdnServerProcess cdn(m_root, {"--error-rate", "0.5", "--seed", seed, "--quiet"});
    Http2Client client(cdn.port());
    for (int i = 0; i < 24; ++i) client.Submit("GET", "/android/version");
    EXPECT_TRUE(client.RunUntilAllClosed(std::chrono::seconds(10)));
    std::string seen;
    for (std::size_t i = 0; i < client.count(); ++i) seen += client.reply(i).status == 200 ? '.' : 'E';
    return seen;
  };
  const std::string first = statuses("42");
  EXPECT_EQ(statuses("42"), first);
  EXPECT_NE(statuses("43"), first);
  EXPECT_NE(first.find('E'), std::string::npos);
  EXPECT_NE(first.find('.'), std::string::npos);
}

// The streams of all connections share the one link: 2 x 100 KB on one HTTP/2 connection and one
// HTTP/1.1 connection through 400 KB/s cannot take much less than 0.75 s.
TEST_F(CdnServerTest, Http2StreamsShareTheBandwidthCapWithHttp1Connections) {
  WriteFile(m_root / "100k.bin", RandomBytes(100'000));
  CdnServerProcess cdn(m_root, {"--bandwidth", "400000"});
  const auto start = std::chrono::steady_clock::now();
  std::size_t http1Size = 0;
  std::thread http1([&] { http1Size = Connection(cdn.port()).Request("/100k.bin").body.size(); });
  Http2Client client(cdn.port());
  client.Submit("GET", "/100k.bin");
  client.Submit("GET", "/100k.bin");
  EXPECT_TRUE(client.RunUntilAllClosed(std::chrono::seconds(20)));
  http1.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(client.reply(0).body.size(), 100'000u);
  EXPECT_EQ(client.reply(1).body.size(), 100'000u);
  EXPECT_EQ(http1Size, 100'000u);
  EXPECT_GT(seconds, 0.6);
  EXPECT_LT(seconds, 20.0);
}

// An HTTP/2 connection is bounded in time as an HTTP/1.1 one is: without a stream it ends after
// --head-timeout with GOAWAY; one whose client stops reading ends after --send-timeout; Stop()
// ends one with a stalled stream at once; bodies are not read. With --no-http2 the preface is a bad
// HTTP/1.1 request.
TEST_F(CdnServerTest, Http2ConnectionsAreBoundedInTimeAndEndWithTheServer) {
  {
    CdnServerProcess cdn(m_root, {"--head-timeout", "1"});
    Http2Client client(cdn.port());
    client.Submit("GET", "/android/version");
    ASSERT_TRUE(client.RunUntilAllClosed(std::chrono::seconds(5)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.RunUntil([] { return false; }, std::chrono::seconds(4)));
    EXPECT_TRUE(client.goAway());
    EXPECT_TRUE(client.ended());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  }
  {
    constexpr uintmax_t kSize = 64 << 20;  // far more than the socket buffers and windows hold
    std::ofstream(m_root / "huge.bin").close();
    fs::resize_file(m_root / "huge.bin", kSize);
    CdnServerProcess cdn(m_root, {"--send-timeout", "1"});
    Http2Client client(cdn.port());
    client.Submit("GET", "/huge.bin");
    client.Send();  // and nothing is read from here on
    const std::vector<std::string> lines = cdn.WaitForLogLines(1, std::chrono::seconds(10));
    ASSERT_EQ(lines.size(), 1u) << "the connection never ended";
    const std::string prefix = "GET /huge.bin 200 ";
    ASSERT_TRUE(lines[0].starts_with(prefix)) << lines[0];
    EXPECT_LT(std::stoull(lines[0].substr(prefix.size())), kSize);
  }
  {
    CdnServerProcess cdn(m_root, {"--stall-path", "/android/"});
    Http2Client client(cdn.port());
    client.Submit("GET", "/android/version");
    client.Send();
    ASSERT_EQ(cdn.WaitForLogLines(1).size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cdn.Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  // Request bodies are not read: a GET's is a 413, a POST is a 405 (receiver posts are HTTP/1.1's),
  // each answered at once and the rest of the body refused with RST_STREAM (NO_ERROR).
  {
    const fs::path received = m_dir.path() / "received.jsonl";
    CdnServerProcess cdn(m_root, {"--receiver", received.string(), "--latency-ms", "1000"});
    Http2Client client(cdn.port());
    const std::string body(1 << 20, 'b');  // more than the windows let through before an answer
    client.Submit("GET", "/android/version", {}, body);
    client.Submit("POST", "/collect", {{"content-type", "application/json"}}, R"({"project_id":"p1","events":[]})");
    client.Submit("GET", "/android/version");
    ASSERT_TRUE(client.RunUntil([&] { return client.reply(0).closed; }, std::chrono::seconds(3)));
    EXPECT_EQ(client.reply(0).status, 413);
    EXPECT_TRUE(client.reply(0).reset);
    EXPECT_EQ(client.reply(0).resetCode, 0u) << "NO_ERROR";
    EXPECT_FALSE(client.reply(2).closed) << "the others wait out their latency meanwhile";
    ASSERT_TRUE(client.RunUntilAllClosed(std::chrono::seconds(10)));
    EXPECT_EQ(client.reply(1).status, 405);
    EXPECT_EQ(client.reply(1).fields.at("allow"), "GET, HEAD");
    EXPECT_EQ(client.reply(2).status, 200);
    EXPECT_FALSE(fs::exists(received));
  }
  // Without HTTP/2, or with settings that are not base64url, an upgrade is not taken: the request
  // is answered on HTTP/1.1.
  const std::string upgrade = "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: ";
  CdnServerProcess plain(m_root, {"--no-http2"});
  Connection connection(plain.port());
  connection.Send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  EXPECT_EQ(connection.Read(false).status, 400);
  EXPECT_EQ(Connection(plain.port()).Request("/android/version", "GET", true, upgrade + "AAMAAABkAAQCAAAAAAIAAAAA\r\n").status, 200);
  CdnServerProcess cdn(m_root);
  EXPECT_EQ(Connection(cdn.port()).Request("/android/version", "GET", true, upgrade + "not*base64\r\n").status, 200);
}

TEST(CdnServerCommandLine, HelpDocumentsEveryOptionAndBadOptionsExitWithTwo) {
  struct Case {
    std::string args;
    int exitCode;
    std::string output;  // a part of what is printed
  };
  const std::vector<Case> cases = {
      {"--help", 0, "--stall-path PREFIX"},
      {"-h", 0, "usage: tevo-cdn --root DIR --port PORT"},
      {"--root /tmp --bogus", 2, "unknown option --bogus"},
      {"--port 0", 2, "--root"},
      {"--root /tmp --error-rate 1.5", 2, "--error-rate"},
      {"--root /tmp --port abc", 2, "--port"},
      {"--root /tmp --latency-ms", 2, "needs a value"},
      {"--root /tmp --head-timeout 0", 2, "--head-timeout"},
      {"--root /tmp --send-timeout x", 2, "--send-timeout"},
      {"--root /nonexistent/folder --port 0", 2, "not a folder"},
      {"--version", 0, "tevo-cdn " TEVO_VERSION "\n"},
      {"--root=/tmp --port=abc", 2, "--port"},
      {"--root /tmp --error-status=99", 2, "--error-status"},
      {"--root=/nonexistent/folder --port=0", 2, "not a folder"},
      {"--root=/tmp --bogus=1", 2, "unknown option --bogus"},
  };
  const std::string binary = CdnServerProcess::BinaryPath().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FILE* pipe = popen(("'" + binary + "' " + c.args + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    EXPECT_NE(output.find(c.output), std::string::npos) << output;
  }
  FILE* pipe = popen(("'" + binary + "' --help").c_str(), "r");
  std::string help(16384, '\0');
  help.resize(fread(help.data(), 1, help.size(), pipe));
  pclose(pipe);
  for (const char* option : {"--root", "--port", "--host", "--latency-ms", "--bandwidth", "--error-rate", "--error-status",
                             "--cut-rate", "--reset-rate", "--fail-path", "--stall-path", "--seed", "--head-timeout", "--send-timeout",
                             "--quiet", "--no-http2", "--help", "--version", "exit status:", "=503", "=127.0.0.1",
                             "--port PORT=0 ", "--bandwidth BYTES_PER_S=0 ", "0: no cap"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // Plain value names: no parser types or range notes, and one usage block.
  for (const char* noise : {":INT", ":UINT", ":FLOAT", " in [", "Usage:"}) {
    EXPECT_EQ(help.find(noise), std::string::npos) << noise << "\n" << help;
  }
}

}  // namespace
}  // namespace tevo::test
