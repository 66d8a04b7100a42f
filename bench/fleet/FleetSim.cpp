// tevo-bench-fleet: a fleet of clients against one CDN through an outage, on a virtual clock.
//
// Every client runs the download engine's retry rules with the engine's own back-off type
// (RetryBackOff): a version file fetched by a self-retrying step (its fixed pause 0.2 s, none at
// its first failure), then a number of resource files through the waiting list with the adaptive
// parallel limit (10 at start, one down per failure and up per success, 1 to 10) and the fixed
// delay of 0.05 s of a failed file; the queue's back-off holds every start while it waits and each
// file has its own. The simulated CDN answers at most `capacity` requests a second and refuses
// the rest at once (503); during the outage it refuses every connection.
//
// The same run is made twice: with the back-off, and with the fixed delays alone (the baseline, a
// schedule that never waits). It prints the requests per second over time, the peak after
// recovery, and the time from recovery until 99 % of the clients have finished.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/RetryBackOff.h"

namespace {

using tevo::RetryBackOff;

struct Options {
  int clients = 10'000;
  double capacity = 1'000;  // requests a second the CDN answers
  int files = 10;           // resource files per client after the version file
  double arrival = 60;      // clients launch uniformly over this many seconds from the outage's start
  double outage = 600;      // seconds
  double after = 600;       // seconds simulated after recovery
  double latency = 0.1;     // seconds until an answered request has its body
  double bucket = 10;       // seconds per printed row
  uint32_t seed = 1;
  RetryBackOff::Schedule backOff;  // the engine's own unless changed on the command line
};

constexpr double kTick = 0.05;            // the simulation's step, the engine's poll interval
constexpr double kVersionPause = 0.2;     // the self-retrying step's fixed pause
constexpr double kFileDelay = 0.05;       // a failed file's fixed delay in the waiting list
constexpr int kAddresses = 1;             // one CDN address

struct File {
  double readyAt = 0;
  RetryBackOff own;
};

struct Request {
  double endsAt = 0;
  bool ok = false;
  bool version = false;
  File file;  // a resource file's record, back to the waiting list when it failed
};

struct Client {
  double launchAt = 0;
  bool started = false;
  bool versionDone = false;
  bool versionActive = false;
  bool versionFailedOnce = false;
  double versionReadyAt = 0;  // the self-retrying step's next attempt
  RetryBackOff versionOwn;
  RetryBackOff queue;
  int maxRequest = 10;
  std::deque<File> waiting;
  std::vector<Request> active;
  int filesDone = 0;
  double finishedAt = -1;
};

class Cdn {
 public:
  explicit Cdn(const Options& o) : m_options(o) {}
  // A request arriving at `now`: true when it will be answered with its body.
  bool Admit(double now) {
    ++m_arrivals;
    if (now < m_options.outage) return false;
    if (m_tokens >= 1) {
      m_tokens -= 1;
      return true;
    }
    return false;
  }
  void Tick() { m_tokens = std::min(m_tokens + m_options.capacity * kTick, m_options.capacity * kTick); }
  int64_t TakeArrivals() { return std::exchange(m_arrivals, 0); }

 private:
  const Options& m_options;
  double m_tokens = 0;
  int64_t m_arrivals = 0;
};

struct Result {
  std::vector<int64_t> perSecond;  // requests that reached the CDN in each second
  double finish99 = -1;            // seconds after recovery until 99 % had finished; -1: never
  int finished = 0;
  int64_t total = 0;
};

class Fleet {
 public:
  Fleet(const Options& o, RetryBackOff::Schedule schedule) : m_options(o), m_random(o.seed), m_cdn(o), m_schedule(schedule) {
    std::uniform_real_distribution<double> launch(0, o.arrival);
    m_clients.resize(static_cast<size_t>(o.clients));
    for (Client& c : m_clients) {
      c.launchAt = launch(m_random);
      c.queue = RetryBackOff(schedule);
      c.versionOwn = RetryBackOff(schedule);
    }
  }

  Result Run() {
    Result result;
    const double end = m_options.outage + m_options.after;
    std::vector<double> finishTimes;
    int64_t second = 0;
    int64_t inSecond = 0;
    const size_t n = m_clients.size();
    for (int64_t tick = 0; tick * kTick < end; ++tick) {
      const double now = static_cast<double>(tick) * kTick;
      m_cdn.Tick();
      // A different client goes first each tick, so no one is always first at the CDN.
      const size_t offset = std::uniform_int_distribution<size_t>(0, n - 1)(m_random);
      for (size_t i = 0; i < n; ++i) {
        Client& c = m_clients[(i + offset) % n];
        if (c.finishedAt >= 0 || now < c.launchAt) continue;
        Step(c, now);
        if (c.finishedAt >= 0) finishTimes.push_back(c.finishedAt);
      }
      inSecond += m_cdn.TakeArrivals();
      if (static_cast<int64_t>((now + kTick) + 1e-9) > second) {
        result.perSecond.push_back(inSecond);
        result.total += inSecond;
        inSecond = 0;
        ++second;
      }
    }
    result.finished = static_cast<int>(finishTimes.size());
    std::sort(finishTimes.begin(), finishTimes.end());
    const auto need = static_cast<size_t>(0.99 * static_cast<double>(n) + 0.5);
    if (finishTimes.size() >= need && need > 0) result.finish99 = finishTimes[need - 1] - m_options.outage;
    return result;
  }

 private:
  double Unit() { return std::uniform_real_distribution<double>(0, 1)(m_random); }

  // One tick of one client: requests that ended, then starts, as the engine's frame does.
  void Step(Client& c, double now) {
    for (size_t i = 0; i < c.active.size();) {
      Request& r = c.active[i];
      if (r.endsAt > now) {
        ++i;
        continue;
      }
      End(c, r, now);
      c.active.erase(c.active.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!c.versionDone) {
      if (!c.versionActive && now >= c.versionReadyAt && c.queue.IsReady(now) && c.versionOwn.IsReady(now)) {
        Send(c, -1, now);
        c.versionActive = true;
      }
      return;
    }
    if (c.filesDone == m_options.files) {
      c.finishedAt = now;
      return;
    }
    if (!c.queue.IsReady(now)) return;
    int budget = c.maxRequest - static_cast<int>(c.active.size());
    for (size_t p = 0; budget > 0 && p < c.waiting.size();) {
      if (c.waiting[p].readyAt > now) {
        ++p;
        --budget;  // delayed records take places of the budget too
        continue;
      }
      Send(c, static_cast<int>(p), now);
      --budget;
    }
  }

  void Send(Client& c, int waitingIndex, double now) {
    Request r;
    r.ok = m_cdn.Admit(now);
    // A refused connection or a 503 comes back in one step; a body after the latency.
    r.endsAt = now + (r.ok ? m_options.latency : kTick);
    r.version = waitingIndex < 0;
    if (!r.version) {
      r.file = c.waiting[static_cast<size_t>(waitingIndex)];
      c.waiting.erase(c.waiting.begin() + waitingIndex);
    }
    c.active.push_back(r);
  }

  void End(Client& c, Request& r, double now) {
    if (r.version) {
      c.versionActive = false;
      if (r.ok) {
        c.queue.OnProgress();
        c.versionOwn.OnProgress();
        c.versionDone = true;
        for (int f = 0; f < m_options.files; ++f) c.waiting.push_back(File{0, RetryBackOff(m_schedule)});
        return;
      }
      c.queue.OnFailed(0, now, kAddresses, Unit());
      c.versionOwn.OnFailed(0, now, kAddresses, Unit());
      // The first failure is retried at once, later ones after the pause, and never before the waits end.
      c.versionReadyAt = now + (c.versionFailedOnce ? kVersionPause : 0);
      c.versionFailedOnce = true;
      return;
    }
    File& file = r.file;
    if (r.ok) {
      c.queue.OnProgress();
      c.maxRequest = std::min(10, c.maxRequest + 1);
      ++c.filesDone;
      return;
    }
    c.queue.OnFailed(0, now, kAddresses, Unit());
    file.own.OnFailed(0, now, kAddresses, Unit());
    file.readyAt = std::max(now + kFileDelay, file.own.notBefore());
    c.maxRequest = std::max(1, c.maxRequest - 1);
    c.waiting.push_back(std::move(file));
  }

  const Options& m_options;
  std::mt19937 m_random;
  Cdn m_cdn;
  RetryBackOff::Schedule m_schedule;
  std::vector<Client> m_clients;
};

void PrintHelp() {
  std::puts(
      "Usage: tevo-bench-fleet [options]\n"
      "Simulates a fleet of clients on a virtual clock against one CDN with a capacity in requests\n"
      "per second: an outage from the start, during which the clients launch, then recovery. Every\n"
      "client runs the download engine's retry rules and back-off (RetryBackOff). The same run is\n"
      "made with the back-off and with the fixed delays alone (the baseline), and printed side by side.\n"
      "\n"
      "Options:\n"
      "  --clients N      clients (default 10000)\n"
      "  --capacity R     requests per second the CDN answers; more are refused with 503 (default 1000)\n"
      "  --files N        resource files per client after the version file (default 10)\n"
      "  --arrival S      seconds over which the clients launch, from the outage's start (default 60)\n"
      "  --outage S       seconds of total outage (default 600)\n"
      "  --after S        seconds simulated after recovery (default 600)\n"
      "  --latency S      seconds until an answered request has its body (default 0.1)\n"
      "  --bucket S       seconds per printed row (default 10)\n"
      "  --seed N         seed of the launch times, the jitter and the CDN's order (default 1)\n"
      "  --first S        the back-off's first wait (default: the engine's, 0.5)\n"
      "  --cap S          the back-off's longest wait (default: the engine's, 60)\n"
      "  --jitter F       the back-off's random fraction of each wait, 0 to 1 (default: the engine's, 0.5)\n"
      "  --help           this text\n"
      "\n"
      "Exit status: 0 after the run, 2 for a bad command line.");
}

bool ParseNumber(std::string_view text, double& out) {
  char* end = nullptr;
  const std::string copy(text);
  out = std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size() && out >= 0;
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "tevo-bench-fleet: %s (see --help)\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      PrintHelp();
      return 0;
    }
    std::string value;
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      value = std::string(arg.substr(eq + 1));
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Usage("option " + std::string(arg) + " needs a value");
    }
    double number = 0;
    if (!ParseNumber(value, number)) return Usage("option " + std::string(arg) + " takes a number >= 0, not \"" + value + "\"");
    if (arg == "--clients" && number >= 1) {
      o.clients = static_cast<int>(number);
    } else if (arg == "--capacity" && number > 0) {
      o.capacity = number;
    } else if (arg == "--files") {
      o.files = static_cast<int>(number);
    } else if (arg == "--arrival") {
      o.arrival = number;
    } else if (arg == "--outage") {
      o.outage = number;
    } else if (arg == "--after" && number > 0) {
      o.after = number;
    } else if (arg == "--latency" && number >= kTick) {
      o.latency = number;
    } else if (arg == "--bucket" && number >= 1) {
      o.bucket = number;
    } else if (arg == "--seed") {
      o.seed = static_cast<uint32_t>(number);
    } else if (arg == "--first" && number > 0) {
      o.backOff.firstWait = number;
    } else if (arg == "--cap" && number > 0) {
      o.backOff.maxWait = number;
    } else if (arg == "--jitter" && number <= 1) {
      o.backOff.jitter = number;
    } else {
      return Usage("unknown option or value out of range: " + std::string(arg) + " " + value);
    }
  }

  const RetryBackOff::Schedule backOff = o.backOff;
  const RetryBackOff::Schedule fixed{.grows = false};
  std::printf("fleet: %d clients, CDN capacity %.0f req/s, 1 version file + %d files each, launched over %.0f s,\n"
              "outage %.0f s from the start, then %.0f s after recovery; back-off %.2f s doubling to %.0f s, jitter %.0f %%\n\n",
              o.clients, o.capacity, o.files, o.arrival, o.outage, o.after, backOff.firstWait, backOff.maxWait,
              backOff.jitter * 100);
  const Result with = Fleet(o, backOff).Run();
  const Result base = Fleet(o, fixed).Run();

  // Rows: the mean and the peak of the requests per second within each bucket.
  std::printf("%10s  %26s  %26s\n", "", "back-off", "fixed delays (baseline)");
  std::printf("%10s  %12s %13s  %12s %13s\n", "t (s)", "mean req/s", "peak req/s", "mean req/s", "peak req/s");
  const auto seconds = std::min(with.perSecond.size(), base.perSecond.size());
  const auto step = static_cast<size_t>(o.bucket);
  for (size_t s = 0; s < seconds; s += step) {
    auto row = [&](const Result& r) {
      int64_t sum = 0, peak = 0;
      const size_t until = std::min(seconds, s + step);
      for (size_t k = s; k < until; ++k) {
        sum += r.perSecond[k];
        peak = std::max(peak, r.perSecond[k]);
      }
      return std::pair<double, int64_t>(static_cast<double>(sum) / static_cast<double>(until - s), peak);
    };
    const auto [wm, wp] = row(with);
    const auto [bm, bp] = row(base);
    std::printf("%10zu  %12.0f %13lld  %12.0f %13lld%s\n", s, wm, static_cast<long long>(wp), bm,
                static_cast<long long>(bp), static_cast<double>(s) == o.outage ? "   <- recovery" : "");
  }
  auto peakAfter = [&](const Result& r) {
    int64_t peak = 0;
    for (size_t k = static_cast<size_t>(o.outage); k < r.perSecond.size(); ++k) peak = std::max(peak, r.perSecond[k]);
    return peak;
  };
  auto peakDuring = [&](const Result& r) {
    int64_t peak = 0;
    for (size_t k = 0; k < std::min(r.perSecond.size(), static_cast<size_t>(o.outage)); ++k) peak = std::max(peak, r.perSecond[k]);
    return peak;
  };
  auto finish = [](const Result& r) {
    return r.finish99 < 0 ? std::string("not within the run") : std::to_string(static_cast<int>(r.finish99 + 0.5)) + " s";
  };
  std::printf("\n%-44s  %14s  %14s\n", "", "back-off", "fixed delays");
  std::printf("%-44s  %14lld  %14lld\n", "peak req/s during the outage", static_cast<long long>(peakDuring(with)),
              static_cast<long long>(peakDuring(base)));
  std::printf("%-44s  %14lld  %14lld\n", "peak req/s after recovery", static_cast<long long>(peakAfter(with)),
              static_cast<long long>(peakAfter(base)));
  std::printf("%-44s  %13.2fx  %13.2fx\n", "  as a multiple of the CDN's capacity", static_cast<double>(peakAfter(with)) / o.capacity,
              static_cast<double>(peakAfter(base)) / o.capacity);
  std::printf("%-44s  %14s  %14s\n", "99 % of clients finished, after recovery", finish(with).c_str(), finish(base).c_str());
  std::printf("%-44s  %14d  %14d\n", "clients finished", with.finished, base.finished);
  std::printf("%-44s  %14s  %14s\n", "goal: peak after recovery <= 2 x capacity",
              peakAfter(with) <= 2 * o.capacity ? "met" : "not met", peakAfter(base) <= 2 * o.capacity ? "met" : "not met");
  std::printf("%-44s  %14s  %14s\n", "goal: 99 % finished within 180 s",
              with.finish99 >= 0 && with.finish99 <= 180 ? "met" : "not met",
              base.finish99 >= 0 && base.finish99 <= 180 ? "met" : "not met");
  std::printf("%-44s  %14lld  %14lld\n", "requests in all", static_cast<long long>(with.total),
              static_cast<long long>(base.total));
  return 0;
}
