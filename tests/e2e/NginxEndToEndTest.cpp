// The same cold start as a release team's CDN would serve it: nginx, started by the test on a
// loopback port with a configuration of its own, serving the CDN tree that tevo-pack wrote; and
// the same over HTTPS and HTTP/2 with a certificate of a studio's own certificate authority, and
// over cleartext HTTP/2 with prior knowledge.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Release.h"
#include "common/LoopbackHttp.h"
#include "common/LoopbackPort.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tevo::test::ChildProcess;
using tevo::test::HeaderOf;
using tevo::test::HttpGet;

std::optional<fs::path> FindNginx() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return std::nullopt;
}

// A server certificate for 127.0.0.1 and the certificate authority that signed it.
struct TlsFiles {
  fs::path certificate;
  fs::path key;
  fs::path authority;  // the CA's certificate, the file a client is given to trust
};

// Makes a CA and a server certificate for 127.0.0.1 with the openssl program, in `dir`.
TlsFiles MakeTestAuthority(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string d = dir.string() + "/";
  std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                       "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
       "-subj", "/CN=tevo test studio CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign", "-keyout", d + "ca.key", "-out", d + "ca.pem"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
       "/CN=127.0.0.1", "-keyout", d + "server.key", "-out", d + "server.csr"},
      {"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
       "-CAcreateserial", "-days", "2", "-extfile", d + "server.ext", "-out", d + "server.pem"},
  };
  const char* openssl = access("/usr/bin/openssl", X_OK) == 0 ? "/usr/bin/openssl" : "/bin/openssl";
  for (auto step : steps) {
    step[0] = openssl;
    const auto run = tevo::test::RunToEnd(step, dir / "openssl.log", tevo::test::kRunDeadline);
    if (run.exitCode != 0) throw std::runtime_error("openssl failed:\n" + run.output);
  }
  return {dir / "server.pem", dir / "server.key", dir / "ca.pem"};
}

// The cache headers of a CDN tree, as the README gives them for nginx: a stored file (named by its
// content) may be kept for ever, every other answer (version file, file lists, release manifests,
// the CDN address list, errors) must be asked for again. The map belongs in the http block, the
// two locations in the server block.
constexpr const char* kCacheMap =
    "  map $status $tevo_stored_file_cache {\n"
    "    ~^2     \"public, max-age=31536000, immutable\";\n"
    "    default \"no-cache\";\n"
    "  }\n";
constexpr const char* kCacheLocations =
    "    location ~ \"/Resources/-?[0-9]+$\" {\n"
    "      add_header Cache-Control $tevo_stored_file_cache always;\n"
    "    }\n"
    "    location / {\n"
    "      add_header Cache-Control \"no-cache\" always;\n"
    "    }\n";

// nginx in the foreground, one process, everything it writes inside `dir`; stopped gracefully
// (SIGQUIT) at the end, killed if it does not go. With `tls` it also serves the tree over HTTPS
// and HTTP/2 on a second port, with `h2c` over cleartext HTTP/2 only (prior knowledge) on a third;
// the plain port stays for the check that it is up. A `limitRate` caps every response at that
// many bytes a second (nginx's limit_rate); `requestsPerConnection` ends each connection after that
// many requests (nginx's keepalive_requests, 1000 by default). The access log's lines are nginx's
// combined format followed by the protocol and the connection's serial number.
class NginxProcess {
 public:
  NginxProcess(const fs::path& binary, const fs::path& dir, const fs::path& root,
               std::optional<TlsFiles> tls = std::nullopt, std::uint64_t limitRate = 0, bool h2c = false,
               int requestsPerConnection = 0)
      : m_dir(dir), m_tls(std::move(tls)), m_limitRate(limitRate), m_h2c(h2c), m_requestsPerConnection(requestsPerConnection) {
    // The port is picked before nginx binds it, so another program may take it in between: then
    // nginx exits at once and the next attempt picks another.
    for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
      m_port = tevo::test::ClosedLoopbackPort();
      if (m_tls) m_tlsPort = tevo::test::ClosedLoopbackPort();
      if (m_h2c) m_h2cPort = tevo::test::ClosedLoopbackPort();
      WriteConfig(root);
      auto process = std::make_unique<ChildProcess>(
          std::vector<std::string>{binary.string(), "-p", dir.string() + "/", "-e", (dir / "error.log").string(),
                                   "-c", (dir / "nginx.conf").string()},
          dir / "nginx.out");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!process->HasExited() && std::chrono::steady_clock::now() < deadline) {
        const std::string response = HttpGet(m_port, "/android/version");
        if (response.starts_with("HTTP/1.1 200") && response.find("Server: nginx") != std::string::npos) {
          m_process = std::move(process);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!m_process && !process->HasExited()) {
        throw std::runtime_error("nginx did not answer within 10 s:\n" + process->Output() + ErrorLog());
      }
    }
    if (!m_process) throw std::runtime_error("nginx did not start:\n" + ErrorLog());
  }
  ~NginxProcess() { Stop(); }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
  std::string tlsBaseUrl() const { return "https://127.0.0.1:" + std::to_string(m_tlsPort) + "/"; }
  std::string h2cBaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_h2cPort) + "/"; }
  int Stop() { return m_process ? m_process->Stop(SIGQUIT, std::chrono::seconds(5)) : -1; }
  std::string AccessLog() const { return ReadText(m_dir / "access.log"); }
  std::string ErrorLog() const { return ReadText(m_dir / "error.log"); }

 private:
  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  void WriteConfig(const fs::path& root) const {
    const std::string dir = m_dir.string();
    std::ofstream conf(m_dir / "nginx.conf");
    // A root nginx would switch to "nobody", who cannot read the test's private folders.
    if (geteuid() == 0) conf << "user root;\n";
    conf << "daemon off;\n"
            "master_process off;\n"
            "worker_processes 1;\n"
            "pid \"" << dir << "/nginx.pid\";\n"
            "error_log \"" << dir << "/error.log\" warn;\n"
            "events { worker_connections 256; }\n"
            "http {\n"
            "  default_type application/octet-stream;\n"
            "  log_format tevo '$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent '\n"
            "                  '\"$http_referer\" \"$http_user_agent\" $server_protocol $connection';\n"
            "  access_log \"" << dir << "/access.log\" tevo;\n"
            "  client_body_temp_path \"" << dir << "/client_body\";\n"
            "  proxy_temp_path \"" << dir << "/proxy\";\n"
            "  fastcgi_temp_path \"" << dir << "/fastcgi\";\n"
            "  uwsgi_temp_path \"" << dir << "/uwsgi\";\n"
            "  scgi_temp_path \"" << dir << "/scgi\";\n"
            "  sendfile on;\n";
    if (m_limitRate > 0) conf << "  limit_rate " << m_limitRate << ";\n";
    if (m_requestsPerConnection > 0) conf << "  keepalive_requests " << m_requestsPerConnection << ";\n";
    conf << kCacheMap;
    conf << "  server {\n"
            "    listen 127.0.0.1:" << m_port << ";\n"
            "    root \"" << root.string() << "\";\n"
         << kCacheLocations << "  }\n";
    if (m_tls) {
      conf << "  server {\n"
              "    listen 127.0.0.1:" << m_tlsPort << " ssl http2;\n"
              "    ssl_certificate \"" << m_tls->certificate.string() << "\";\n"
              "    ssl_certificate_key \"" << m_tls->key.string() << "\";\n"
              "    root \"" << root.string() << "\";\n"
           << kCacheLocations << "  }\n";
    }
    if (m_h2c) {
      conf << "  server {\n"
              "    listen 127.0.0.1:" << m_h2cPort << " http2;\n"
              "    root \"" << root.string() << "\";\n"
           << kCacheLocations << "  }\n";
    }
    conf << "}\n";
  }

  fs::path m_dir;
  std::optional<TlsFiles> m_tls;
  std::uint64_t m_limitRate = 0;
  bool m_h2c = false;
  int m_requestsPerConnection = 0;
  int m_port = 0;
  int m_tlsPort = 0;
  int m_h2cPort = 0;
  std::unique_ptr<ChildProcess> m_process;
};

TEST(NginxEndToEnd, ColdStartFromNginxDownloadsEveryFileByteIdentical) {
  const auto binary = FindNginx();
  if (!binary) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::MixedContent(4));
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  fs::create_directories(dir.path() / "nginx");

  NginxProcess nginx(*binary, dir.path() / "nginx", release.cdn());
  tevo::test::ExpectReachedTheGame(tevo::test::RunToEnd(release.LauncherCommand(data, nginx.baseUrl()),
                                                        dir.path() / "launcher.log", tevo::test::kRunDeadline));
  EXPECT_EQ(nginx.Stop(), 0) << nginx.ErrorLog();
  release.Inspect(data).ExpectComplete();
  // nginx served them: its access log has every download.
  const std::string log = nginx.AccessLog();
  for (const auto& file : release.downloads()) {
    EXPECT_NE(log.find("GET /android/Resources/" + file.storedName + " HTTP/1.1\" 200 "), std::string::npos)
        << file.storedName << "\n"
        << log;
  }
}

// A partial file left by an earlier start is continued through nginx's ranges: one request for
// the rest, answered 206. The link (250 KB/s) makes that request (1.3 MB) last about two and a half
// times the test-only time-out of two seconds, which counts time without progress and so never
// cuts it.
TEST(NginxEndToEnd, APartialFileIsContinuedThroughNginxRangesInOneRequestLongerThanTheTimeOut) {
  const auto binary = FindNginx();
  if (!binary) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::EvenContent(13, 1, 1'600'000));
  ASSERT_EQ(release.downloads().size(), 1u);
  const auto& file = release.downloads().front();
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  constexpr std::size_t kKept = 300'000;
  fs::create_directories(data / "tevo" / "android");
  std::ofstream(data / "tevo" / "android" / (file.storedName + ".part"), std::ios::binary) << file.bytes->substr(0, kKept);
  fs::create_directories(dir.path() / "nginx");

  NginxProcess nginx(*binary, dir.path() / "nginx", release.cdn(), std::nullopt, 250'000);
  auto command = release.LauncherCommand(data, nginx.baseUrl());
  command.insert(command.end(), {"--setting", "requestTimeoutOverride=2"});
  const auto run = tevo::test::RunToEnd(command, dir.path() / "launcher.log", tevo::test::kRunDeadline);
  tevo::test::ExpectReachedTheGame(run);
  EXPECT_EQ(run.output.find("request failed"), std::string::npos) << run.output;
  EXPECT_EQ(nginx.Stop(), 0) << nginx.ErrorLog();
  release.Inspect(data).ExpectComplete();

  // Access log lines: ... "GET /path HTTP/1.1" STATUS BYTES "referrer" "agent".
  std::istringstream lines(nginx.AccessLog());
  std::vector<std::pair<int, std::uint64_t>> resources;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"GET /android/Resources/") == std::string::npos) continue;
    std::istringstream fields(line.substr(line.find("\" ", line.find("\"GET ")) + 2));
    int status = 0;
    std::uint64_t bytes = 0;
    fields >> status >> bytes;
    resources.emplace_back(status, bytes);
  }
  ASSERT_EQ(resources.size(), 1u) << nginx.AccessLog();
  EXPECT_EQ(resources[0].first, 206);
  EXPECT_EQ(resources[0].second, file.bytes->size() - kKept);
}

// nginx with the README's cache lines: the stored files may be kept for ever, the files that
// change with a release and every error are asked for again.
TEST(NginxEndToEnd, TheReadmesCacheLinesMarkStoredFilesImmutableAndEverythingElseNoCache) {
  const auto binary = FindNginx();
  if (!binary) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::EvenContent(15, 2, 1000));
  fs::create_directories(dir.path() / "nginx");
  NginxProcess nginx(*binary, dir.path() / "nginx", release.cdn());
  const int port = std::stoi(nginx.baseUrl().substr(nginx.baseUrl().rfind(':') + 1));
  const std::string forever = "public, max-age=31536000, immutable";
  const std::string list = "/android/" + std::to_string(tevo::test::Release::kResVersion);
  struct Case {
    std::string path;
    std::string status;
    std::string cacheControl;
  };
  std::vector<Case> cases = {
      {"/android/version?time=638396640000000000", "200", "no-cache"},
      {list + "?time=638396640000000000", "200", "no-cache"},
      {"/android/Resources/1234", "404", "no-cache"},
      {"/android/missing", "404", "no-cache"},
  };
  for (const auto& file : release.downloads()) cases.push_back({"/android/Resources/" + file.storedName, "200", forever});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string response = HttpGet(port, c.path);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 " + c.status)) << response.substr(0, 200);
    EXPECT_EQ(HeaderOf(response, "Cache-Control"), c.cacheControl) << response.substr(0, 400);
  }
}

}  // namespace

namespace {

// A studio's CDN with a certificate of its own authority: without the authority the launcher says
// which host it does not trust and why; with --ca-file it updates over HTTPS and HTTP/2.
TEST(NginxEndToEnd, HttpsWithAStudioAuthorityIsRefusedWithoutItsCaFileAndUpdatesWithIt) {
  const auto binary = FindNginx();
  if (!binary) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::MixedContent(5));
  const TlsFiles tls = MakeTestAuthority(dir.path() / "tls");
  fs::create_directories(dir.path() / "nginx");
  NginxProcess nginx(*binary, dir.path() / "nginx", release.cdn(), tls);

  auto untrusted = release.LauncherCommand(tevo::test::NewDataFolder(dir.path() / "untrusted"), nginx.tlsBaseUrl());
  untrusted.insert(untrusted.end(), {"--view", "off", "--frames", "60"});
  const auto refused = tevo::test::RunToEnd(untrusted, dir.path() / "untrusted.log", tevo::test::kRunDeadline);
  EXPECT_EQ(refused.exitCode, 3) << refused.output;
  EXPECT_NE(refused.output.find("tevo-launcher: request failed: " + nginx.tlsBaseUrl() + "android/version?time="),
            std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("The certificate of 127.0.0.1 is not trusted: SSL certificate problem: unable to get "
                                "local issuer certificate"),
            std::string::npos)
      << refused.output;

  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  auto trusted = release.LauncherCommand(data, nginx.tlsBaseUrl());
  trusted.insert(trusted.end(), {"--ca-file", tls.authority.string()});
  const auto run = tevo::test::RunToEnd(trusted, dir.path() / "launcher.log", tevo::test::kRunDeadline);
  tevo::test::ExpectReachedTheGame(run);
  EXPECT_EQ(run.output.find("request failed"), std::string::npos) << run.output;
  EXPECT_EQ(nginx.Stop(), 0) << nginx.ErrorLog();
  release.Inspect(data).ExpectComplete();
  const std::string log = nginx.AccessLog();
  for (const auto& file : release.downloads()) {
    EXPECT_NE(log.find("GET /android/Resources/" + file.storedName + " HTTP/2.0\" 200 "), std::string::npos)
        << file.storedName << "\n"
        << log;
  }
}

}  // namespace

namespace {

// A CDN that speaks HTTP/2: over TLS (ALPN picks it) and over cleartext with the prior-knowledge
// setting. Every download comes over HTTP/2, byte-identical; the requests share a few connections,
// and the parallel limit climbs past HTTP/1.1's 10 to the HTTP/2 ceiling. A CDN that ends its
// connections every 100 requests costs no request: the next ones go on new connections (libcurl
// then opens one for each transfer that was waiting to join, some sixty per end, so the bound is
// looser there).
struct Http2Cdn {
  const char* name;
  bool tls;                   // else cleartext with prior knowledge
  int requestsPerConnection;  // 0: nginx's default (1000)
  size_t requestsPerConnectionAtLeast;
  friend void PrintTo(const Http2Cdn& c, std::ostream* os) { *os << c.name; }
};

class NginxHttp2Test : public ::testing::TestWithParam<Http2Cdn> {};

TEST_P(NginxHttp2Test, ManyFilesComeOverHttp2OnAFewConnectionsByteIdentical) {
  const Http2Cdn& c = GetParam();
  const auto binary = FindNginx();
  if (!binary) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::EvenContent(24, 300, 4096));
  std::optional<TlsFiles> tls;
  if (c.tls) tls = MakeTestAuthority(dir.path() / "tls");
  fs::create_directories(dir.path() / "nginx");
  NginxProcess nginx(*binary, dir.path() / "nginx", release.cdn(), tls, 0, !c.tls, c.requestsPerConnection);

  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  auto command = release.LauncherCommand(data, c.tls ? nginx.tlsBaseUrl() : nginx.h2cBaseUrl());
  if (c.tls) {
    command.insert(command.end(), {"--ca-file", tls->authority.string()});
  } else {
    command.insert(command.end(), {"--setting", "cdnHttp2PriorKnowledge=1"});
  }
  const auto run = tevo::test::RunToEnd(command, dir.path() / "launcher.log", tevo::test::kRunDeadline);
  tevo::test::ExpectReachedTheGame(run);
  EXPECT_EQ(run.output.find("request failed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("HttpDownLoadHelper requests in flight : up to 64 (the CDN answers over HTTP/2)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(nginx.Stop(), 0) << nginx.ErrorLog();
  release.Inspect(data).ExpectComplete();

  // The last two fields of a line: the protocol and the connection.
  std::istringstream lines(nginx.AccessLog());
  std::set<std::string> connections;
  size_t requests = 0;
  size_t resources = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t connectionAt = line.rfind(' ');
    const size_t protocolAt = line.rfind(' ', connectionAt - 1);
    const std::string protocol = line.substr(protocolAt + 1, connectionAt - protocolAt - 1);
    if (line.find("\"GET /android/Resources/") != std::string::npos) {
      ++resources;
      EXPECT_EQ(protocol, "HTTP/2.0") << line;
    }
    if (protocol != "HTTP/2.0") continue;  // the check that nginx is up
    ++requests;
    connections.insert(line.substr(connectionAt + 1));
  }
  EXPECT_EQ(resources, release.downloads().size());
  EXPECT_GE(requests, connections.size() * c.requestsPerConnectionAtLeast)
      << connections.size() << " connections\n" << nginx.AccessLog();
}

INSTANTIATE_TEST_SUITE_P(Cdns, NginxHttp2Test,
                         ::testing::Values(Http2Cdn{"OverTls", true, 0, 100}, Http2Cdn{"CleartextWithPriorKnowledge", false, 0, 100},
                                           Http2Cdn{"OverTlsConnectionsEndEvery100Requests", true, 100, 3},
                                           Http2Cdn{"CleartextConnectionsEndEvery100Requests", false, 100, 3}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
