#include "engine/CrashReporter.h"

#if __has_include(<execinfo.h>)  // glibc (and Android from API 33); elsewhere reports carry no frames
#include <execinfo.h>
#define TEVO_HAVE_BACKTRACE 1
#endif
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/Log.h"

namespace tevo::engine {
namespace {

constexpr size_t kHeaderBytes = 1024;
constexpr size_t kMaxIdBytes = 256;
constexpr int kMaxFrames = 64;
constexpr size_t kAltStackBytes = 64 * 1024;

// Everything the handler reads, prepared on the main thread. The header has two buffers: the
// main thread fills the one not in use and then publishes it, so a signal never sees half a line.
struct HandlerState {
  char reportPath[PATH_MAX] = {};
  char temporaryPath[PATH_MAX] = {};
  char header[2][kHeaderBytes] = {};
  size_t headerLength[2] = {0, 0};
  std::atomic<int> current{0};
  std::atomic<bool> ready{false};
};
HandlerState g_state;
alignas(16) char g_altStack[kAltStackBytes];

struct SignalName {
  int signal;
  const char* text;  // the whole reason line
};
constexpr SignalName kFatalSignals[] = {
    {SIGSEGV, "reason: SIGSEGV (signal 11)\n"}, {SIGBUS, "reason: SIGBUS (signal 7)\n"},
    {SIGFPE, "reason: SIGFPE (signal 8)\n"},   {SIGILL, "reason: SIGILL (signal 4)\n"},
    {SIGABRT, "reason: SIGABRT (signal 6)\n"},
};

// Loops because write may take only part of the data or be interrupted by a signal; any other
// failure ends it silently and leaves the text short.
void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// Writes the whole report; `reason` and `detail` are texts the caller owns, `detail` may be null.
void WriteReport(const char* reason, const char* detail) {
  if (!g_state.ready.load(std::memory_order_acquire)) return;
  const int fd = FileSystem::CreateTemporary(g_state.temporaryPath, 0600);
  if (fd < 0) return;
  const int which = g_state.current.load(std::memory_order_acquire);
  WriteAll(fd, g_state.header[which], g_state.headerLength[which]);
  WriteText(fd, reason);
  if (detail != nullptr) {
    WriteText(fd, detail);
    WriteText(fd, "\n");
  }
  WriteText(fd, "backtrace:\n");
#ifdef TEVO_HAVE_BACKTRACE
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, count, fd);
#endif
  fsync(fd);
  close(fd);
  rename(g_state.temporaryPath, g_state.reportPath);
}

void OnFatalSignal(int signal) {
  const char* reason = "reason: fatal signal\n";
  for (const auto& entry : kFatalSignals) {
    if (entry.signal == signal) reason = entry.text;
  }
  WriteReport(reason, nullptr);
  // The default action ends the process as the signal would have (and dumps core where set).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // The signal is blocked while its own handler runs, so this one stays pending until the handler
  // returns and then meets the default action set above.
  raise(signal);
}

void OnTerminate() {
  // Not a signal context: the exception's text may be read the ordinary way.
  const char* what = "unknown exception";
  std::string text;
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      text = e.what();
      if (text.size() > CrashReporter::kMaxDetailBytes) text.resize(CrashReporter::kMaxDetailBytes);
      what = text.c_str();
    } catch (...) {
    }
    WriteReport("reason: uncaught exception: ", what);
  } else {
    WriteReport("reason: terminate called without an exception\n", nullptr);
  }
  // abort raises SIGABRT; its report must not replace this one.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGABRT, &fallback, nullptr);
  std::abort();
}

// Keeps an id on one header line of at most 256 bytes. A break inside it would start a line that
// ParseReport could take for a field: "a\nreason: b" becomes "a reason: b" and stays part of the
// id.
std::string OneLine(const std::string& text) {
  std::string line = text.substr(0, kMaxIdBytes);
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  }
  return line;
}

bool CopyPath(const std::filesystem::path& path, char* out) {
  const std::string& text = path.native();
  // The terminating zero must fit too: with a PATH_MAX of 4096 the longest path accepted has 4095
  // bytes. A longer one leaves `ready` false, and no report is written.
  if (text.size() + 1 > PATH_MAX) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

CrashReporter::~CrashReporter() {
  // The engine that named the data folder is going; a later crash writes nothing.
  g_state.ready.store(false, std::memory_order_release);
}

void CrashReporter::Initialize(const std::string& appId) {
  m_appId = OneLine(appId);
  m_initialized = true;
  m_reportPath = Engine::Get().application().persistentDataPath() / kReportName;
  std::filesystem::path temporary = m_reportPath;
  temporary += ".tmp";
  const bool paths = CopyPath(m_reportPath, g_state.reportPath) && CopyPath(temporary, g_state.temporaryPath);
  PrepareHeader();
  g_state.ready.store(paths, std::memory_order_release);
#ifdef TEVO_HAVE_BACKTRACE
  // Loads the unwinder now: its first use may allocate, which the handler must not.
  void* frames[2];
  backtrace(frames, 2);
#endif

  std::string text;
  uint64_t size = 0;
  if (FileSystem::IsFile(m_reportPath) && FileSystem::ReadAtMost(m_reportPath, kMaxReportBytes, text, &size)) {
    m_pending = ParseReport(text);
    m_pending.fileBytes = size;
    m_hasPending = true;
    if (size > text.size()) SetAside(size);
    Log::Warning("crash report of an earlier run: " + m_pending.reason.substr(0, kMaxDetailBytes) + " (app id " +
                 m_pending.appId + ")");
  }
  if (m_debug) Log::Info("crash reporter: initialised with app id " + m_appId);
}

void CrashReporter::SetAside(uint64_t size) {
  std::filesystem::path aside = m_reportPath;
  aside += ".refused";
  const std::string what = "the crash report of an earlier run is " + std::to_string(size) +
                           " bytes; its first " + std::to_string(kMaxReportBytes) + " are sent on, and the file ";
  if (auto moved = FileSystem::Move(m_reportPath, aside); moved) {
    Log::Warning(what + "is set aside as " + aside.filename().string());
  } else {
    Log::Warning(what + "cannot be set aside: " + moved.error);
  }
}

void CrashReporter::EnableExceptionHandler() {
  if (m_handlerEnabled) return;
  m_handlerEnabled = true;
  stack_t stack{};
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof g_altStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = &OnFatalSignal;
  // SA_RESETHAND restores the default action on entry, so a second fault of the same kind inside
  // the handler ends the process instead of entering it again.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const auto& entry : kFatalSignals) sigaction(entry.signal, &action, nullptr);
  std::set_terminate(&OnTerminate);
  if (m_debug) Log::Info("crash reporter: handler enabled");
}

void CrashReporter::SetUserId(const std::string& userId) {
  m_userId = OneLine(userId);
  PrepareHeader();
}

void CrashReporter::PrepareHeader() {
  // With `current` at 0 this fills buffer 1 and then publishes it; text and length must both be in
  // place before the store.
  const int next = 1 - g_state.current.load(std::memory_order_acquire);
  const std::string header = "crash report\napp_id: " + m_appId + "\nuser_id: " + m_userId + "\n";
  // Two ids of 256 bytes and 32 bytes of fixed text make 544, so nothing is cut here; raising
  // kMaxIdBytes must keep the sum within kHeaderBytes.
  const size_t length = std::min(header.size(), kHeaderBytes);
  std::memcpy(g_state.header[next], header.data(), length);
  g_state.headerLength[next] = length;
  g_state.current.store(next, std::memory_order_release);
}

void CrashReporter::RemovePendingReport() {
  if (!m_hasPending) return;
  if (auto r = FileSystem::Delete(m_reportPath); !r) Log::Error("the crash report cannot be removed: " + r.error);
  m_hasPending = false;
}

CrashReporter::Report CrashReporter::ParseReport(const std::string& text) {
  Report report;
  report.text = text;
  size_t pos = 0;
  bool inBacktrace = false;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (inBacktrace) {
      // Exactly the bytes after "backtrace:": a last line without its line break stays without.
      report.backtrace += line;
      if (end < text.size()) report.backtrace += '\n';
    } else if (line.starts_with("app_id: ")) {
      report.appId = line.substr(8, kMaxIdBytes);
    } else if (line.starts_with("user_id: ")) {
      report.userId = line.substr(9, kMaxIdBytes);
    } else if (line.starts_with("reason: ")) {
      report.reason = line.substr(8);
    } else if (line == "backtrace:") {
      inBacktrace = true;
    }
  }
  return report;
}

}  // namespace tevo::engine
