// tevo-cdn as its clients see it: the real binary on an ephemeral loopback port, spoken to with
// plain sockets, so that cut bodies, resets and silence show exactly as they arrive.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/CdnServerProcess.h"
#include "common/TempDir.h"

namespace tevo::test {
namespace {

namespace fs = std::filesystem;

// What a client got back on one request.
struct Reply {
  int status = 0;               // 0 when no status line arrived
  long contentLength = -1;      // -1 when none was announced
  std::string contentType;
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
  Reply Request(const std::string& target, const std::string& method = "GET", bool keepAlive = false) {
    Send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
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
  const std::vector<std::string> lines = cdn.WaitForLogLines(cases.size());
  ASSERT_EQ(lines.size(), cases.size());
  EXPECT_EQ(lines[0], "GET /android/version 200 6 conn=1");
  EXPECT_EQ(lines[3], "GET /android/Resources/ui.bundle 200 " + std::to_string(m_large.size()) + " conn=4");
  EXPECT_EQ(lines[6], "HEAD /android/version 200 0 conn=7");
  EXPECT_EQ(cdn.Stop(), 0) << "SIGTERM ends the server cleanly";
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
  const std::vector<std::string> lines = cdn.WaitForLogLines(3);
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

TEST(CdnServerCommandLine, HelpDocumentsEveryOptionAndBadOptionsExitWithTwo) {
  struct Case {
    std::string args;
    int exitCode;
    std::string output;  // a part of what is printed
  };
  const std::vector<Case> cases = {
      {"--help", 0, "--stall-path PREFIX"},
      {"-h", 0, "usage: tevo-cdn --root DIR --port N"},
      {"--root /tmp --bogus", 2, "unknown option --bogus"},
      {"--port 0", 2, "--root"},
      {"--root /tmp --error-rate 1.5", 2, "--error-rate"},
      {"--root /tmp --port abc", 2, "--port"},
      {"--root /tmp --latency-ms", 2, "needs a value"},
      {"--root /nonexistent/folder --port 0", 2, "not a folder"},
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
                             "--cut-rate", "--reset-rate", "--fail-path", "--stall-path", "--seed", "--quiet", "--help"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace tevo::test
