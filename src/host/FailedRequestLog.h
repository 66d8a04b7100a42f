#pragma once
// The host's lines about failed requests: each failed request's full address with its HTTP status
// or transport error, on standard error, whatever the layer's own log switch says. A user whose
// launcher shows only the network-error panel sees why here.
//
// Rate-limited so that a CDN answering 404 to every file does not flood the terminal: the first
// `firstInFull` failures are printed one line each; after that each distinct fault (the same
// error text) gets at most one line per `window` seconds, and the failures it hid in between are
// counted into a line of their own once the window is over. The caller supplies the time (seconds
// of a steady clock), so the limiter itself never reads a clock.
//
// `Record` may be called from any thread (the HTTP backend reports on its network thread);
// `Tick` and `Finish` run on the host's main thread, once per frame and at the end.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tevo::host {

class FailedRequestLog {
 public:
  using Printer = std::function<void(std::string_view line)>;

  explicit FailedRequestLog(Printer print, std::size_t firstInFull = 5, double window = 5.0);

  // One failed request: `status` is the HTTP status (0 when none arrived), `error` its error text.
  void Record(std::string_view url, long status, std::string_view error, double now);
  // Prints the counts of faults whose window is over.
  void Tick(double now);
  // Prints every count still held.
  void Finish();

 private:
  struct Fault {
    bool printed = false;     // this fault has had a line
    double lastPrinted = 0;   // when it last got one
    std::size_t hidden = 0;   // failures since then without a line
    std::string lastUrl;      // the address of the last hidden one
  };
  void PrintHidden(const std::string& error, Fault& fault);

  Printer m_print;
  std::size_t m_firstInFull;
  double m_window;
  std::mutex m_lock;
  std::size_t m_printed = 0;
  std::map<std::string, Fault, std::less<>> m_faults;  // by error text; bounded by the distinct faults
};

}  // namespace tevo::host
