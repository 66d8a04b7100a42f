// The same cold start as a release team's CDN would serve it: nginx, started by the test on a
// loopback port with a configuration of its own, serving the CDN tree that tevo-pack wrote; and
// the same over HTTPS and HTTP/2 with a certificate of a studio's own certificate authority.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Release.h"
#include "common/LoopbackPort.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tevo::test::ChildProcess;

std::optional<fs::path> FindNginx() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return std::nullopt;
}

// The whole response to `GET path` on 127.0.0.1:port, or "" when nothing answers.
std::string HttpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  const timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return response;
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

// nginx in the foreground, one process, everything it writes inside `dir`; stopped gracefully
// (SIGQUIT) at the end, killed if it does not go. With `tls` it also serves the tree over HTTPS
// and HTTP/2 on a second port; the plain port stays for the check that it is up. A `limitRate`
// caps every response at that many bytes a second (nginx's limit_rate).
class NginxProcess {
 public:
  NginxProcess(const fs::path& binary, const fs::path& dir, const fs::path& root,
               std::optional<TlsFiles> tls = std::nullopt, std::uint64_t limitRate = 0)
      : m_dir(dir), m_tls(std::move(tls)), m_limitRate(limitRate) {
    // The port is picked before nginx binds it, so another program may take it in between: then
    // nginx exits at once and the next attempt picks another.
    for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
      m_port = tevo::test::ClosedLoopbackPort();
      if (m_tls) m_tlsPort = tevo::test::ClosedLoopbackPort();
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
            "  access_log \"" << dir << "/access.log\";\n"
            "  client_body_temp_path \"" << dir << "/client_body\";\n"
            "  proxy_temp_path \"" << dir << "/proxy\";\n"
            "  fastcgi_temp_path \"" << dir << "/fastcgi\";\n"
            "  uwsgi_temp_path \"" << dir << "/uwsgi\";\n"
            "  scgi_temp_path \"" << dir << "/scgi\";\n"
            "  sendfile on;\n";
    if (m_limitRate > 0) conf << "  limit_rate " << m_limitRate << ";\n";
    conf << "  server {\n"
            "    listen 127.0.0.1:" << m_port << ";\n"
            "    root \"" << root.string() << "\";\n"
            "  }\n";
    if (m_tls) {
      conf << "  server {\n"
              "    listen 127.0.0.1:" << m_tlsPort << " ssl http2;\n"
              "    ssl_certificate \"" << m_tls->certificate.string() << "\";\n"
              "    ssl_certificate_key \"" << m_tls->key.string() << "\";\n"
              "    root \"" << root.string() << "\";\n"
              "  }\n";
    }
    conf << "}\n";
  }

  fs::path m_dir;
  std::optional<TlsFiles> m_tls;
  std::uint64_t m_limitRate = 0;
  int m_port = 0;
  int m_tlsPort = 0;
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

// The same through a rate-limited nginx with a time-out of two seconds per request, which a 1.6 MB
// file at 500 KB/s cannot meet: nginx answers the range request, and the file arrives in parts
// without being sent twice. (What nginx counts as sent includes what was still in the socket's
// buffers when a request timed out.)
TEST(NginxEndToEnd, AFileLongerThanTheTimeOutArrivesThroughNginxRanges) {
  const auto binary = FindNginx();
  if (!binary) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::EvenContent(13, 1, 1'600'000));
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  fs::create_directories(dir.path() / "nginx");

  NginxProcess nginx(*binary, dir.path() / "nginx", release.cdn(), std::nullopt, 500'000);
  auto command = release.LauncherCommand(data, nginx.baseUrl());
  command.insert(command.end(), {"--setting", "requestTimeoutOverride=2"});
  tevo::test::ExpectReachedTheGame(tevo::test::RunToEnd(command, dir.path() / "launcher.log", tevo::test::kRunDeadline));
  EXPECT_EQ(nginx.Stop(), 0) << nginx.ErrorLog();
  release.Inspect(data).ExpectComplete();

  // Access log lines: ... "GET /path HTTP/1.1" STATUS BYTES "referrer" "agent".
  std::istringstream lines(nginx.AccessLog());
  std::uint64_t sent = 0;
  std::size_t parts = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t end = line.find("\" ", line.find("\"GET "));
    if (end == std::string::npos) continue;
    std::istringstream fields(line.substr(end + 2));
    int status = 0;
    std::uint64_t bytes = 0;
    fields >> status >> bytes;
    sent += bytes;
    parts += status == 206;
  }
  EXPECT_GE(parts, 1u) << nginx.AccessLog();
  EXPECT_LT(static_cast<double>(sent), 1.3 * static_cast<double>(release.downloadBytes())) << nginx.AccessLog();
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
