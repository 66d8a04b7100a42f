#include "host/FailedRequestLog.h"

namespace tevo::host {
namespace {

// A transport error that the certificate check raised: the server's chain is not one the system
// trusts, which for a studio's own CDN usually means its certificate authority is missing.
bool IsCertificateError(std::string_view error) {
  return error.find("certificate") != std::string_view::npos || error.find("SSL peer") != std::string_view::npos;
}

constexpr std::string_view kCertificateHint =
    " (if the server's certificate comes from your own certificate authority, trust it with --ca-file FILE or "
    "the build setting \"caBundle\")";

}  // namespace

FailedRequestLog::FailedRequestLog(Printer print, std::size_t firstInFull, double window)
    : m_print(std::move(print)), m_firstInFull(firstInFull), m_window(window) {}

void FailedRequestLog::Record(std::string_view url, long status, std::string_view error, double now) {
  const std::lock_guard lock(m_lock);
  auto it = m_faults.find(error);
  if (it == m_faults.end()) it = m_faults.emplace(std::string(error), Fault{}).first;
  Fault& fault = it->second;
  if (m_printed < m_firstInFull || !fault.printed || now - fault.lastPrinted >= m_window) {
    PrintHidden(it->first, fault);
    std::string line = "tevo-launcher: request failed: " + std::string(url) + ": ";
    // A status error's text already carries its status; only a status beside another error adds it.
    if (status >= 400 && error.find(std::to_string(status)) == std::string_view::npos) {
      line += "HTTP status " + std::to_string(status) + ", ";
    }
    line += error;
    // Once per distinct fault: the lines of the same fault that follow carry the error alone.
    if (!fault.printed && IsCertificateError(error)) line += kCertificateHint;
    m_print(line);
    ++m_printed;
    fault.printed = true;
    fault.lastPrinted = now;
    return;
  }
  ++fault.hidden;
  fault.lastUrl = url;
}

void FailedRequestLog::Tick(double now) {
  const std::lock_guard lock(m_lock);
  for (auto& [error, fault] : m_faults) {
    if (fault.hidden > 0 && now - fault.lastPrinted >= m_window) {
      PrintHidden(error, fault);
      // The count line opens a new window, so a fault that goes on failing stays at one line per
      // window.
      fault.lastPrinted = now;
    }
  }
}

void FailedRequestLog::Finish() {
  const std::lock_guard lock(m_lock);
  for (auto& [error, fault] : m_faults) PrintHidden(error, fault);
}

void FailedRequestLog::PrintHidden(const std::string& error, Fault& fault) {
  if (fault.hidden == 0) return;
  m_print("tevo-launcher: " + std::to_string(fault.hidden) + " more failed request" + (fault.hidden == 1 ? "" : "s") +
          ": " + error + " (the last: " + fault.lastUrl + ")");
  fault.hidden = 0;
  fault.lastUrl.clear();
}

}  // namespace tevo::host
