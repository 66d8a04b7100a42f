#pragma once
// The crash-reporting SDK (a platform component): on a fatal signal or an uncaught exception it
// writes a report file into the data folder; at the next start the report is found, logged and
// handed to the analytics SDK, which sends it as its app-crash event and then has it removed.
//
// The report holds the app id, the user id (the game's role data), the reason and a backtrace;
// nothing else of the process (no environment, no memory, no addresses of the data folder).
//
//   crash report
//   app_id: 0123456789
//   user_id: role-1
//   reason: SIGSEGV (signal 11)
//   backtrace:
//   <one frame a line>
//
// The signal handler only does what is async-signal-safe: it writes buffers prepared beforehand
// (the file names and the lines with the app and user id, rebuilt on the main thread whenever
// they change), the reason from a fixed table and the frames with backtrace_symbols_fd, through
// open/write/rename; it allocates nothing. It runs on an alternate stack, so a stack overflow is
// reported too, and ends with the signal's default action. One process has one reporter.
//
// A report is written small (64 frames, an exception's text cut to kMaxDetailBytes), but the file
// found at start may be anything: only its first kMaxReportBytes are read. A longer file is set
// aside as "crash-report.txt.refused" (replacing an earlier one) and logged, and the part read is
// the pending report.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tevo::engine {

class CrashReporter {
 public:
  static constexpr const char* kReportName = "crash-report.txt";
  static constexpr size_t kMaxReportBytes = 64 * 1024;  // read of a report file found at start
  static constexpr size_t kMaxDetailBytes = 1024;       // of an uncaught exception's text in a report

  // What a report says, read back from the file.
  struct Report {
    std::string appId;
    std::string userId;
    std::string reason;
    std::string backtrace;
    std::string text;        // the file, or its first kMaxReportBytes
    uint64_t fileBytes = 0;  // the length of the file, more than `text` holds when it was cut
  };

  CrashReporter() = default;
  ~CrashReporter();
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  // The reporter's own messages on the engine's log (off: only the report found at start).
  void SetDebug(bool debug) { m_debug = debug; }
  bool debug() const { return m_debug; }
  // Remembers the app id, prepares the report for the running engine's data folder and looks
  // for the report of an earlier run (logged when found).
  void Initialize(const std::string& appId);
  // Installs the handler for fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and for
  // exceptions that nothing caught. Once per process; later calls do nothing.
  void EnableExceptionHandler();
  // The user id written into a report from now on; line breaks become spaces.
  void SetUserId(const std::string& userId);

  const std::string& appId() const { return m_appId; }
  const std::string& userId() const { return m_userId; }
  bool handlerEnabled() const { return m_handlerEnabled; }
  bool initialized() const { return m_initialized; }

  // The report of an earlier run, found by Initialize.
  bool hasPendingReport() const { return m_hasPending; }
  const Report& pendingReport() const { return m_pending; }
  // Deletes the report file once it was sent on.
  void RemovePendingReport();

  static Report ParseReport(const std::string& text);

 private:
  void PrepareHeader();
  void SetAside(uint64_t size);

  bool m_debug = true;
  bool m_initialized = false;
  bool m_handlerEnabled = false;
  bool m_hasPending = false;
  std::string m_appId;
  std::string m_userId;
  std::filesystem::path m_reportPath;
  Report m_pending;
};

}  // namespace tevo::engine
