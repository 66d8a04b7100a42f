// Analytics end to end: the real analytics SDK over libcurl to `tevo-cdn --receiver` on loopback,
// driven by tevo-analytics-probe, which starts the crash reporter and analytics as the boot does
// and reports the launch steps in the boot's stead (the boot itself waits for the publisher SDK).
// A launch's events arrive in order; a receiver that refuses loses none of them; a process killed
// with SIGKILL right after queuing an event delivers it at the next start.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "common/CdnServerProcess.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Each test runs probe processes against a receiver and judges them by their exit codes and by the
// JSON lines the receiver wrote. The runs of one test share a data folder that holds the probe's
// event queue, so what one run could not deliver is sent by a later one, and the order of the runs
// matters. gtest builds a new fixture, and with it a new folder, for each test, which is why
// app_install is expected only among the first run's events.
const std::string kProbe = TEVO_ANALYTICS_PROBE;
// The probe is given no project on its command line, so this has to equal the one it sends; with
// another, the receiver answers 403.
constexpr const char* kProject = "0123456789abcdef0123456789abcdef";
// Well above the 10 seconds that Probe passes by default, so it only ends a run that hangs.
constexpr auto kRunDeadline = 30s;
// Has to match the probe's output word for word, since the SIGKILL test waits for it.
constexpr const char* kHeld = "probe: every step is queued";

// A file that does not exist reads as no events, which the tests of refused batches rely on. A
// line that is not whole JSON throws and fails the test.
std::vector<Json> ReceivedEvents(const fs::path& file) {
  std::vector<Json> events;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) events.push_back(Json::parse(line));
  return events;
}

// Launch steps share one event name, so the step number is appended: step_type 400 becomes
// "launch_process 400".
std::vector<std::string> Names(const std::vector<Json>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) {
    std::string name = e["event"];
    if (name == "launch_process") name += " " + std::to_string(e["properties"]["step_type"].get<int>());
    names.push_back(name);
  }
  return names;
}

class AnalyticsEndToEnd : public ::testing::Test {
 protected:
  fs::path data() const { return dir.path() / "data"; }
  fs::path received() const { return dir.path() / "received.jsonl"; }
  fs::path root() const {
    fs::create_directories(dir.path() / "root");
    return dir.path() / "root";
  }
  // Extra arguments go last, so a repeated option follows the default one. The foreign project
  // test counts on the later --receiver-project being the one in force.
  std::vector<std::string> Receiver(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--receiver", received().string(), "--receiver-project", kProject};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The name selects the output file, which each start truncates, so runs within a test need
  // different names. Runs that cannot succeed pass fewer seconds to keep the test short.
  tevo::test::RunResult Probe(const std::string& receiverUrl, const std::string& steps, const std::string& name,
                              double seconds = 10) const {
    return tevo::test::RunToEnd({kProbe, "--data", data().string(), "--receiver", receiverUrl, "--steps", steps,
                                 "--seconds", std::to_string(seconds)},
                                dir.path() / (name + ".out"), kRunDeadline);
  }

  tevo::test::TempDir dir;
};

TEST_F(AnalyticsEndToEnd, ALaunchsEventsReachTheReceiverInOrder) {
  tevo::test::CdnServerProcess receiver(root(), Receiver());
  const auto run = Probe(receiver.baseUrl(), "400,401,403,405,406,408,700,701", "launch");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto events = ReceivedEvents(received());
  // Step 1 was not asked for in the list above; the start reports it before the requested steps.
  EXPECT_EQ(Names(events), (std::vector<std::string>{"app_start", "app_install", "launch_process 1",
                                                     "launch_process 400", "launch_process 401", "launch_process 403",
                                                     "launch_process 405", "launch_process 406", "launch_process 408",
                                                     "launch_process 700", "launch_process 701"}));
  // The first two events are no launch steps, so the comparison starts at index 2 and takes that
  // event as the reference for the launch's ids.
  for (size_t i = 2; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["properties"]["random_id"], events[2]["properties"]["random_id"]);
    EXPECT_EQ(events[i]["properties"]["launch_time"], events[2]["properties"]["launch_time"]);
    EXPECT_EQ(events[i]["device_id"], events[0]["device_id"]);
    EXPECT_EQ(events[i]["preset"]["network_type"], "wifi");
  }
  // All that is left for the next start is the app end of the shutdown.
  std::ifstream queue(data() / "analytics-queue.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(queue, line));
  EXPECT_EQ(Json::parse(line)["event"], "app_end");
  EXPECT_FALSE(std::getline(queue, line));
}

TEST_F(AnalyticsEndToEnd, BatchesOfAnotherProjectAreRefusedAndKept) {
  tevo::test::CdnServerProcess receiver(root(), Receiver({"--receiver-project", "ffffffffffffffffffffffffffffffff"}));
  const auto run = Probe(receiver.baseUrl(), "400", "foreign", 1.5);
  // In these tests 3 is the exit code of a run that ended with its events undelivered.
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_TRUE(ReceivedEvents(received()).empty());
  const auto lines = receiver.WaitForLogLines(1);
  ASSERT_FALSE(lines.empty());
  // Shows that the batch did reach the receiver and was turned down there, so the empty file is
  // not due to a lost connection.
  EXPECT_TRUE(lines[0].starts_with("POST /collect 403 ")) << lines[0];
}

TEST_F(AnalyticsEndToEnd, AReceiverThatIsDownLosesNoEvent) {
  {
    tevo::test::CdnServerProcess refusing(root(), Receiver({"--fail-path", "/collect"}));
    const auto run = Probe(refusing.baseUrl(), "400", "refused", 2);
    EXPECT_EQ(run.exitCode, 3) << run.output;
  }
  // Nothing listens there any more.
  {
    tevo::test::CdnServerProcess gone(root(), Receiver());
    // Read while the server still runs; starting and stopping one yields a real loopback address
    // with nobody behind it.
    const std::string url = gone.baseUrl();
    gone.Stop();
    const auto run = Probe(url, "402", "down", 1.5);
    EXPECT_EQ(run.exitCode, 3) << run.output;
  }
  EXPECT_TRUE(ReceivedEvents(received()).empty());
  tevo::test::CdnServerProcess receiver(root(), Receiver());
  // Five events wait from the first run and four from the second, and this run adds three, so
  // twelve arrive. Its own app_end is missing because it is queued at shutdown, for the next
  // start.
  const auto run = Probe(receiver.baseUrl(), "401", "later");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Every event of the three runs, each once, in the order they were queued.
  EXPECT_EQ(Names(ReceivedEvents(received())),
            (std::vector<std::string>{"app_start", "app_install", "launch_process 1", "launch_process 400", "app_end",
                                      "app_start", "launch_process 1", "launch_process 402", "app_end", "app_start",
                                      "launch_process 1", "launch_process 401"}));
}

TEST_F(AnalyticsEndToEnd, AnEventQueuedRightBeforeASigkillArrivesAtTheNextStart) {
  {
    tevo::test::CdnServerProcess refusing(root(), Receiver({"--fail-path", "/collect"}));
    // With --hold the probe stays alive after queuing, so the test decides when it dies.
    tevo::test::ChildProcess probe({kProbe, "--data", data().string(), "--receiver", refusing.baseUrl(), "--steps",
                                    "400,406", "--hold"},
                                   dir.path() / "killed.out");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (probe.Output().find(kHeld) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(probe.Output().find(kHeld), std::string::npos) << probe.Output();
    // SIGKILL cannot be handled, so no shutdown code runs and nothing is flushed late. The
    // expected code is 128 + 9 = 137.
    EXPECT_EQ(probe.Stop(SIGKILL, 5s), 128 + SIGKILL);
  }
  EXPECT_TRUE(ReceivedEvents(received()).empty());
  tevo::test::CdnServerProcess receiver(root(), Receiver());
  // No steps are requested, so this run adds only app_start and step 1 to the five events left
  // behind.
  const auto run = Probe(receiver.baseUrl(), "", "next");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The killed run had no app end; its events come first.
  EXPECT_EQ(Names(ReceivedEvents(received())),
            (std::vector<std::string>{"app_start", "app_install", "launch_process 1", "launch_process 400",
                                      "launch_process 406", "app_start", "launch_process 1"}));
}

// What a receiver refuses never blocks what comes after: a crash report of 50 MB from an earlier
// run goes out cut to a few kilobytes, and an event over the receiver's body cap, left in the
// queue by an earlier run, is refused with 413 and dropped. Either way the launch steps arrive.
TEST_F(AnalyticsEndToEnd, WhatTheReceiverRefusesIsCutOrDroppedAndTheLaunchStillArrives) {
  struct Case {
    const char* label;
    const char* file;     // planted in the data folder before the start
    std::string text;
    std::vector<std::string> receiverOptions;
    std::vector<std::string> received;
  };
  std::string crash = "crash report\napp_id: 0123456789\nuser_id: role-1\nreason: SIGSEGV (signal 11)\nbacktrace:\n";
  crash.resize(size_t{50} << 20, 'f');
  const Json big = {{"event", "oversized"}, {"time", 1}, {"properties", {{"p", std::string(20'000, 'o')}}}};
  const Json small = {{"event", "earlier"}, {"time", 2}, {"properties", Json::object()}};
  const std::vector<Case> cases = {
      {"a crash report of 50 MB", "crash-report.txt", crash, {},
       {"app_start", "app_install", "app_crash", "launch_process 1", "launch_process 400"}},
      {"an event over the receiver's cap", "analytics-queue.jsonl", big.dump() + "\n" + small.dump() + "\n",
       {"--receiver-max-body", "8192"},
       {"earlier", "app_start", "app_install", "launch_process 1", "launch_process 400"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(data());
    fs::remove(received());
    fs::create_directories(data());
    std::ofstream(data() / c.file, std::ios::binary) << c.text;
    tevo::test::CdnServerProcess receiver(root(), Receiver(c.receiverOptions));
    const auto run = Probe(receiver.baseUrl(), "400", "refused");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto events = ReceivedEvents(received());
    EXPECT_EQ(Names(events), c.received);
    if (!events.empty() && events[0]["event"] == "app_crash") {
      EXPECT_LT(events[0]["properties"]["crash_backtrace"].get<std::string>().size(), 20'000u);
    }
  }
}

}  // namespace
