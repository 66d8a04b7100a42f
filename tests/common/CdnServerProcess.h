#pragma once
// Runs the real `tevo-cdn` binary on an ephemeral loopback port for the length of a test.
//
//   tevo::test::TempDir root;
//   tevo::test::CdnServerProcess cdn(root.path(), {"--error-rate", "1"});
//   Fetch(cdn.baseUrl() + "android/version");
//   EXPECT_EQ(cdn.WaitForLogLines(1).at(0), "GET /android/version 503 24 conn=1");
//
// The constructor returns once the server has printed its `listening on` line (it throws if the
// server does not come up within a few seconds); the destructor stops it with SIGTERM, and with
// SIGKILL if it has not gone after a few seconds more. The server's stdout is read on a thread of
// this object, so the log lines can be read at any time; its stderr goes to the test's stderr.
//
// The binary is found beside the test program's build folder (`<build>/tools/tevo-cdn`, the test
// program being `<build>/tests/<name>` or `<build>/bench/<name>`); the environment variable
// TEVO_CDN_BINARY names another one.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tevo::test {

class CdnServerProcess {
 public:
  explicit CdnServerProcess(const std::filesystem::path& root, std::vector<std::string> extraArgs = {});
  ~CdnServerProcess();
  CdnServerProcess(const CdnServerProcess&) = delete;
  CdnServerProcess& operator=(const CdnServerProcess&) = delete;

  int port() const { return m_port; }
  // "http://127.0.0.1:PORT/"
  std::string baseUrl() const;
  // The per-request log lines printed so far (the `listening on` line is not among them).
  std::vector<std::string> LogLines();
  // Waits until at least `count` log lines are there or `timeout` has passed; returns what is there.
  // A request's line is printed once its response has been sent, so a client may see the response
  // a moment before the line exists.
  std::vector<std::string> WaitForLogLines(std::size_t count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Stops the server (SIGTERM, then SIGKILL after a grace period) and returns its exit code, or
  // 128 + the signal number when a signal ended it. Later calls return the same value.
  int Stop();
  pid_t pid() const { return m_pid; }

  // The binary this launcher runs.
  static std::filesystem::path BinaryPath();

 private:
  void ReadOutput();

  pid_t m_pid = -1;
  int m_outFd = -1;
  int m_port = 0;
  int m_exitCode = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_haveFirstLine = false;
  bool m_outputClosed = false;
  std::string m_firstLine;
  std::vector<std::string> m_lines;
};

}  // namespace tevo::test
