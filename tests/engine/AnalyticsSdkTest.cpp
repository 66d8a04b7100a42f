#include "engine/AnalyticsSdk.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/EngineFixture.h"
#include "common/LoopbackPort.h"
#include "engine/CrashReporter.h"
#include "engine/FileSystem.h"

namespace tevo::engine {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kProjectId = "00112233445566778899aabbccddeeff";
constexpr const char* kReceiver = "http://127.0.0.1:9/";
// Built from the receiver address, whose trailing slash is needed here because the path is
// appended as it stands. The scripted backend matches and counts requests by this full address.
const std::string kCollect = std::string(kReceiver) + "collect";

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Splits on newlines and parses each piece. A last line without a newline is still taken: `end` is
// then npos, the oversized count is clamped by substr, and `pos` jumps to the end of the text.
// Empty text gives no lines, while a damaged line makes the parser throw, so a test that calls
// this also proves that each line in the file is whole JSON.
std::vector<Json> Lines(const std::string& text) {
  std::vector<Json> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    lines.push_back(Json::parse(text.substr(pos, end - pos)));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

class AnalyticsSdkTest : public test::EngineFixture {
 protected:
  // Set in the constructor because GoogleTest runs it before SetUp, so the flag is in place before
  // the fixture's set-up reads it.
  AnalyticsSdkTest() { scripted = true; }

  // Looked up through `engine` on each call, since StartEngine() in the middle of a test replaces
  // the engine; a reference kept from before would dangle.
  AnalyticsSdk& sdk() { return engine->analytics(); }
  std::filesystem::path QueueFile() { return engine->application().persistentDataPath() / "analytics-queue.jsonl"; }
  std::vector<Json> QueuedEvents() { return Lines(ReadText(QueueFile())); }
  // Reads the names from the body actually posted, in sending order. `request` counts from zero
  // over all requests so far, and an index with no request throws instead of reading past the end.
  std::vector<std::string> SentNames(size_t request) {
    std::vector<std::string> names;
    const Json batch = Json::parse(http->requests().at(request).body);
    for (const auto& e : batch["events"]) names.push_back(e["event"]);
    return names;
  }
  // Left to each test rather than done at set-up, so that a test can first put a queue file or
  // crash report on disk for start-up to find. It must be called again after StartEngine().
  void Start() { sdk().Initialize(kProjectId, kReceiver); }
};

TEST_F(AnalyticsSdkTest, EventsAreOnDiskBeforeTheFlushAndLeaveOnlyAfterA2xx) {
  http->On(kCollect, test::ScriptedHttpBackend::Body("{}"));
  Start();
  sdk().Track("first", {{"a", 1}});
  sdk().Track("second", {{"b", 2}});
  ASSERT_EQ(QueuedEvents().size(), 2u);
  EXPECT_EQ(QueuedEvents()[0]["event"], "first");
  EXPECT_EQ(QueuedEvents()[0]["properties"], (Json{{"a", 1}}));
  EXPECT_EQ(QueuedEvents()[1]["distinct_id"], sdk().GetDeviceId());
  // The request exists as soon as this returns, with no frame stepped, so its body can be checked
  // while the events are still queued.
  sdk().Flush();
  ASSERT_EQ(http->requests().size(), 1u);
  const auto& post = http->requests()[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  const Json batch = Json::parse(post.body);
  EXPECT_EQ(batch["project_id"], kProjectId);
  EXPECT_EQ(SentNames(0), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(sdk().queuedCount(), 2u);  // not answered yet
  StepFrames(3);
  EXPECT_EQ(sdk().queuedCount(), 0u);
  EXPECT_EQ(ReadText(QueueFile()), "");
}

TEST_F(AnalyticsSdkTest, AFailedFlushKeepsTheEventsAndRetriesAfterADoublingBackOff) {
  // The three answers are used up in order, one per request: an error status, a failure without
  // any status, then success. Both kinds of failure must keep the event.
  http->On(kCollect, test::ScriptedHttpBackend::Status(503));
  http->On(kCollect, test::ScriptedHttpBackend::Failure("Cannot connect to destination host"));
  http->On(kCollect, test::ScriptedHttpBackend::Body("{}"));
  Start();
  sdk().Track("kept", {});
  sdk().Flush();
  StepFrames(2);  // the 503 is in
  EXPECT_EQ(sdk().queuedCount(), 1u);
  EXPECT_EQ(QueuedEvents().size(), 1u);
  sdk().Flush();  // held until the back-off of 1 s is over
  // At 60 frames a second the 1 s back-off is 60 frames. These 50 end short of it, and the 15
  // after them pass it, at 65.
  StepFrames(50);
  EXPECT_EQ(http->CountRequests(kCollect), 1u);
  StepFrames(15);
  EXPECT_EQ(http->CountRequests(kCollect), 2u);  // the connection failure comes next
  StepFrames(2);
  EXPECT_EQ(sdk().queuedCount(), 1u);
  // 100 frames stay below the 120 of the doubled back-off even if it began a few frames before
  // this line; the next 30 bring the total to 130. Flush is not called again, so the third request
  // shows that retries start by themselves.
  StepFrames(100);  // the second back-off is 2 s
  EXPECT_EQ(http->CountRequests(kCollect), 2u);
  StepFrames(30);
  EXPECT_EQ(http->CountRequests(kCollect), 3u);
  StepFrames(2);
  EXPECT_EQ(sdk().queuedCount(), 0u);
  EXPECT_EQ(SentNames(2), (std::vector<std::string>{"kept"}));
}

TEST_F(AnalyticsSdkTest, EventsQueuedWhileASendRunsGoWithTheNextOne) {
  http->On(kCollect, test::ScriptedHttpBackend::Body("{}"));
  Start();
  sdk().Track("one", {});
  sdk().Flush();
  sdk().Track("two", {});
  // The first request is still unanswered, so this flush must not open a second one beside it. The
  // second batch goes out during the frames below and holds only "two", which shows that "one" is
  // not sent again.
  sdk().Flush();
  EXPECT_EQ(http->requests().size(), 1u);
  StepFrames(4);
  ASSERT_EQ(http->requests().size(), 2u);
  EXPECT_EQ(SentNames(0), (std::vector<std::string>{"one"}));
  EXPECT_EQ(SentNames(1), (std::vector<std::string>{"two"}));
  EXPECT_EQ(sdk().queuedCount(), 0u);
}

TEST_F(AnalyticsSdkTest, TheQueueOfAnEarlierRunIsSentAndADamagedLineIsSkipped) {
  const Json kept = {{"event", "from_last_run"}, {"time", 1}, {"properties", Json::object()}};
  // The second line breaks off inside a string and has no newline, like a write that was
  // interrupted. It is 16 bytes long, the size the warning must report.
  const std::string text = kept.dump() + "\n" + "{\"event\":\"cut sh";
  // Has to come before Start(), because the queue of an earlier run is loaded when the SDK is
  // initialised.
  ASSERT_TRUE(FileSystem::WriteDurable(QueueFile(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
  http->On(kCollect, test::ScriptedHttpBackend::Body("{}"));
  Start();
  EXPECT_EQ(sdk().queuedCount(), 1u);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "analytics: skipped a damaged line of the event queue (16 bytes)"));
  sdk().Track("this_run", {});
  // Parsing succeeds here only because the damaged tail is gone from the file by now; had the new
  // event been appended to it, Lines() would throw.
  const auto queued = QueuedEvents();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0]["event"], "from_last_run");
  EXPECT_EQ(queued[1]["event"], "this_run");
  sdk().Flush();
  EXPECT_EQ(SentNames(0), (std::vector<std::string>{"from_last_run", "this_run"}));
}

TEST_F(AnalyticsSdkTest, TheDeviceIdStaysAcrossRunsAndOnlyTheFirstRunIsAnInstall) {
  Start();
  sdk().EnableAutoTrack(AutoTrackType::AppStart, {{"pid", 7}});
  sdk().EnableAutoTrack(AutoTrackType::AppInstall, {{"pid", 7}});
  // A copy, because the engine that produced it is replaced below and the value is compared
  // afterwards.
  const std::string id = sdk().GetDeviceId();
  EXPECT_EQ(id.size(), 36u);
  ASSERT_EQ(sdk().events().size(), 2u);
  EXPECT_EQ(sdk().events()[1].name, "app_install");
  EXPECT_EQ(sdk().events()[1].properties, (Json{{"pid", 7}}));
  // Stands for the next launch: a new engine that finds the stored device id, while events()
  // starts empty again. Enabling the install event then adds nothing, leaving app_start alone.
  StartEngine();
  Start();
  sdk().EnableAutoTrack(AutoTrackType::AppStart, {});
  sdk().EnableAutoTrack(AutoTrackType::AppInstall, {});
  EXPECT_EQ(sdk().GetDeviceId(), id);
  ASSERT_EQ(sdk().events().size(), 1u);
  EXPECT_EQ(sdk().events()[0].name, "app_start");
}

TEST_F(AnalyticsSdkTest, AccountAndDistinctIdsGoIntoEveryEvent) {
  Start();
  sdk().SetDistinctId("distinct-1");
  sdk().Login("role-5");
  sdk().Track("in", {});
  sdk().Logout();
  sdk().Track("out", {});
  const auto queued = QueuedEvents();
  EXPECT_EQ(queued[0]["distinct_id"], "distinct-1");
  EXPECT_EQ(queued[0]["account_id"], "role-5");
  // After Logout the key is absent altogether, not present with an empty value.
  EXPECT_FALSE(queued[1].contains("account_id"));
  EXPECT_EQ(queued[1]["preset"]["network_type"], "wifi");
  // No frame has been stepped, so the virtual clock still reads its start value. Ticks since the
  // Unix epoch are divided down to milliseconds, the unit of "time".
  EXPECT_EQ(queued[1]["time"], (test::kTestStartUtcTicks - kUnixEpochTicks) / kTicksPerMillisecond);
}

TEST_F(AnalyticsSdkTest, AppEndIsQueuedAtShutdownWithTheRunsLength) {
  Start();
  sdk().EnableAutoTrack(AutoTrackType::AppEnd, {{"gid", 1}});
  StepFrames(120);
  // Shuts down without destroying the engine, since QueueFile() still asks it for the data path
  // afterwards.
  engine->Shutdown();
  const auto queued = QueuedEvents();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["event"], "app_end");
  EXPECT_EQ(queued[0]["properties"]["gid"], 1);
  // 120 frames at 60 a second make 2.0 s; the tolerance of 0.05 s allows three frames either way.
  EXPECT_NEAR(queued[0]["properties"]["duration"].get<double>(), 2.0, 0.05);
}

TEST_F(AnalyticsSdkTest, ACrashReportOfAnEarlierRunBecomesTheAppCrashEventAndIsRemoved) {
  const auto report = engine->application().persistentDataPath() / CrashReporter::kReportName;
  const std::string text = "crash report\napp_id: 0a1b2c3d4e\nuser_id: role-3\nreason: SIGSEGV (signal 11)\n"
                           "backtrace:\nframe one\nframe two\n";
  ASSERT_TRUE(FileSystem::WriteDurable(report, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
  // The reporter has to read the report before AppCrash is enabled, as the event's properties are
  // taken from what it found.
  engine->crashReporter().Initialize("0a1b2c3d4e");
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "crash report of an earlier run: SIGSEGV (signal 11) (app id 0a1b2c3d4e)"));
  Start();
  sdk().EnableAutoTrack(AutoTrackType::AppCrash, {{"pid", 7}});
  ASSERT_EQ(sdk().events().size(), 1u);
  const auto& crash = sdk().events()[0];
  EXPECT_EQ(crash.name, "app_crash");
  EXPECT_EQ(crash.properties["pid"], 7);
  EXPECT_EQ(crash.properties["crash_reason"], "SIGSEGV (signal 11)");
  EXPECT_EQ(crash.properties["crash_user_id"], "role-3");
  // The backtrace is everything after its heading line, inner and final newlines included.
  EXPECT_EQ(crash.properties["crash_backtrace"], "frame one\nframe two\n");
  EXPECT_EQ(QueuedEvents().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(report));
  // The test never calls Flush: enabling the crash event sends it straight away. The event is
  // still in the queue file above because no frame has brought an answer.
  EXPECT_EQ(http->CountRequests(kCollect), 1u);
}

// A receiver that refuses every batch holding the event "poison" (as too large, or as malformed)
// and takes every other: the poison is dropped with one warning, every other event arrives, in
// order, and the queue ends empty.
TEST_F(AnalyticsSdkTest, AnEventTheReceiverRefusesAsTooLargeOrMalformedIsDroppedAndTheRestArrive) {
  for (const long refusal : {413L, 400L}) {
    SCOPED_TRACE(refusal);
    StartEngine();
    log.Clear();
    http->OnEach(kCollect, [&](const test::ScriptedHttpBackend::Record& post) {
      return post.body.find("\"poison\"") != std::string::npos ? test::ScriptedHttpBackend::Status(refusal)
                                                                : test::ScriptedHttpBackend::Body("{}");
    });
    std::filesystem::remove(QueueFile());
    Start();
    for (const char* name : {"a", "b", "poison", "c", "d", "e"}) sdk().Track(name, {});
    sdk().Flush();
    StepFrames(600);  // the drop is followed by a back-off of 1 s
    std::vector<std::string> delivered;
    for (size_t i = 0; i < http->requests().size(); ++i) {
      if (http->requests()[i].body.find("\"poison\"") != std::string::npos) continue;
      for (auto& name : SentNames(i)) delivered.push_back(name);
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(sdk().queuedCount(), 0u);
    EXPECT_EQ(ReadText(QueueFile()), "");
    size_t drops = 0;
    for (const auto& entry : log.entries()) {
      if (entry.message.find("refused the event \"poison\"") != std::string::npos) {
        ++drops;
        EXPECT_EQ(entry.level, LogLevel::Warning);
      }
    }
    EXPECT_EQ(drops, 1u);
    // Halving narrows the batch down in a few requests, fewer than two per event, never for ever.
    EXPECT_LE(http->CountRequests(kCollect), 12u);
  }
}

TEST_F(AnalyticsSdkTest, BatchesAreBoundedInBytesAsWellAsInEvents) {
  http->On(kCollect, test::ScriptedHttpBackend::Body("{}"));
  Start();
  const std::string big(150 * 1024, 'p');
  for (int i = 0; i < 8; ++i) sdk().Track("big" + std::to_string(i), {{"payload", big}});
  sdk().Flush();
  StepFrames(60);
  EXPECT_EQ(sdk().queuedCount(), 0u);
  std::vector<std::string> delivered;
  for (size_t i = 0; i < http->requests().size(); ++i) {
    EXPECT_LE(http->requests()[i].body.size(), AnalyticsSdk::kMaxBatchBytes + 128);
    for (auto& name : SentNames(i)) delivered.push_back(name);
  }
  EXPECT_EQ(delivered, (std::vector<std::string>{"big0", "big1", "big2", "big3", "big4", "big5", "big6", "big7"}));
  EXPECT_GE(http->requests().size(), 3u);
}

TEST_F(AnalyticsSdkTest, AnEventTooLargeOrNestedTooDeepIsNotQueued) {
  Json deep = Json::array();
  for (int i = 0; i < 100'000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  struct Case {
    const char* name;
    Json properties;
    const char* error;
  };
  Case cases[] = {
      {"too_large", {{"payload", std::string(AnalyticsSdk::kMaxEventBytes, 'x')}}, "bytes are over the cap of 262144"},
      {"too_deep", {{"nested", std::move(deep)}}, "its properties nest deeper than 125 levels"},
  };
  Start();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    sdk().Track(c.name, std::move(c.properties));
    EXPECT_EQ(sdk().queuedCount(), 0u);
    EXPECT_TRUE(log.Contains(LogLevel::Error, std::string("analytics: the event \"") + c.name + "\" is not queued: "));
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.error));
  }
  sdk().Track("fine", {{"payload", std::string(1000, 'x')}});
  ASSERT_EQ(QueuedEvents().size(), 1u);
  EXPECT_EQ(QueuedEvents()[0]["event"], "fine");
}

TEST_F(AnalyticsSdkTest, AFullQueueDropsNewEventsWithOneErrorUntilTheReceiverTakesSome) {
  http->On(kCollect, test::ScriptedHttpBackend::Body("{}"));
  Start();
  const std::string part(200 * 1024, 'q');
  size_t queued = 0;
  while (sdk().queuedCount() == queued && queued < 100) {
    sdk().Track("filler", {{"payload", part}});
    ++queued;
  }
  --queued;
  EXPECT_LE(std::filesystem::file_size(QueueFile()), AnalyticsSdk::kMaxQueueBytes);
  EXPECT_GT(std::filesystem::file_size(QueueFile()), AnalyticsSdk::kMaxQueueBytes - 2 * part.size());
  sdk().Track("also_dropped", {{"payload", part}});
  EXPECT_EQ(sdk().queuedCount(), queued);
  EXPECT_EQ(log.Count(LogLevel::Error), 1u);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "analytics: the event queue is full (4194304 bytes)"));
  sdk().Flush();
  StepFrames(60);
  EXPECT_EQ(sdk().queuedCount(), 0u);
  sdk().Track("after", {});
  EXPECT_EQ(sdk().queuedCount(), 1u);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "analytics: 2 events were dropped while the event queue was full"));
}

TEST_F(AnalyticsSdkTest, AQueueFileOverItsCapIsSetAsideAndAnOversizedLineIsSkipped) {
  const Json event = {{"event", "from_last_run"}, {"time", 1}, {"properties", Json::object()}};
  const std::string line = event.dump() + "\n";
  // Over the cap: set aside whole, unread; the run starts with an empty queue.
  std::string over;
  while (over.size() <= AnalyticsSdk::kMaxQueueBytes) over += line;
  ASSERT_TRUE(FileSystem::WriteDurable(QueueFile(), {reinterpret_cast<const uint8_t*>(over.data()), over.size()}));
  Start();
  EXPECT_EQ(sdk().queuedCount(), 0u);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "analytics: the event queue is " + std::to_string(over.size()) +
                                                " bytes, over the cap of 4194304; it is set aside as "
                                                "analytics-queue.jsonl.refused and the queue starts empty"));
  const auto aside = QueueFile().string() + ".refused";
  EXPECT_EQ(std::filesystem::file_size(aside), over.size());
  sdk().Track("this_run", {});
  ASSERT_EQ(QueuedEvents().size(), 1u);

  // Within the cap, a line over an event's cap is skipped and the others kept.
  StartEngine();
  const Json huge = {{"event", "huge"}, {"properties", {{"p", std::string(AnalyticsSdk::kMaxEventBytes, 'h')}}}};
  const std::string text = line + huge.dump() + "\n" + line;
  ASSERT_TRUE(FileSystem::WriteDurable(QueueFile(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
  Start();
  EXPECT_EQ(sdk().queuedCount(), 2u);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "analytics: skipped an event of " + std::to_string(huge.dump().size()) +
                                                  " bytes in the event queue, over the cap of 262144"));
  EXPECT_EQ(ReadText(QueueFile()), line + line);

  // A file of a hundred thousand damaged lines: three are told, the rest counted in one line.
  StartEngine();
  log.Clear();
  std::string damaged;
  for (int i = 0; i < 100'000; ++i) damaged += "{x\n";
  damaged += line;
  ASSERT_TRUE(
      FileSystem::WriteDurable(QueueFile(), {reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()}));
  Start();
  EXPECT_EQ(sdk().queuedCount(), 1u);
  EXPECT_EQ(log.Count(LogLevel::Warning), 4u);
  EXPECT_TRUE(log.Contains(LogLevel::Warning,
                           "analytics: skipped 99997 more lines of the event queue that were damaged or too large"));
  EXPECT_EQ(ReadText(QueueFile()), line);
}

// A crash report of 50 MB (a runaway backtrace, with bytes that are not UTF-8) becomes an app
// crash event of a few kilobytes: read in its first piece, cut, queued and sent like any other.
TEST_F(AnalyticsSdkTest, AHugeCrashReportBecomesACutAppCrashEvent) {
  const auto report = engine->application().persistentDataPath() / CrashReporter::kReportName;
  std::string text = "crash report\napp_id: 0a1b2c3d4e\nuser_id: role-3\nreason: SIGSEGV (signal 11)\nbacktrace:\n";
  const size_t head = text.size();
  text += "frame \xff\xfe one\n";
  text.resize(size_t{50} << 20, 'f');
  ASSERT_TRUE(FileSystem::WriteDurable(report, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
  http->On(kCollect, test::ScriptedHttpBackend::Body("{}"));
  engine->crashReporter().Initialize("0a1b2c3d4e");
  Start();
  sdk().EnableAutoTrack(AutoTrackType::AppCrash, {{"pid", 7}});
  ASSERT_EQ(sdk().queuedCount(), 1u);
  const auto queued = QueuedEvents();
  ASSERT_EQ(queued.size(), 1u);
  const std::string backtrace = queued[0]["properties"]["crash_backtrace"];
  EXPECT_LE(backtrace.size(), AnalyticsSdk::kMaxCrashTextBytes + 64);
  EXPECT_TRUE(backtrace.starts_with("frame \xef\xbf\xbd\xef\xbf\xbd one\n")) << backtrace.substr(0, 20);
  EXPECT_TRUE(backtrace.ends_with("\n[cut: " + std::to_string(text.size() - head) + " bytes in all]\n"))
      << backtrace.substr(backtrace.size() - 40);
  EXPECT_LT(std::filesystem::file_size(QueueFile()), 2 * AnalyticsSdk::kMaxCrashTextBytes);
  EXPECT_FALSE(std::filesystem::exists(report));
  StepFrames(3);
  EXPECT_EQ(sdk().queuedCount(), 0u);
  EXPECT_EQ(SentNames(0), (std::vector<std::string>{"app_crash"}));
}

// A tiny SNTP server on 127.0.0.1: answers every request with its own clock `aheadSeconds` ahead
// of this machine's.
class SntpResponder {
 public:
  explicit SntpResponder(int64_t aheadSeconds) : m_ahead(aheadSeconds) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the system picks a free one and getsockname reads it back.
    // Binding comes before the thread starts, so a request sent right after construction waits in
    // the socket until Serve() reads it.
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  // The order matters: the thread must have ended before the descriptor is closed, or it could
  // poll a number that has since been given to another file. Joining takes up to about 50 ms, the
  // length of one poll.
  ~SntpResponder() {
    m_stop = true;
    m_thread.join();
    close(m_fd);
  }
  int port() const { return m_port; }
  int answered() const { return m_answered; }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t request[48];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      // A datagram shorter than 48 bytes is ignored. A longer one is cut to the buffer and still
      // answered.
      if (recvfrom(m_fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length) != 48) continue;
      uint8_t reply[48] = {};
      reply[0] = (4 << 3) | 4;  // version 4, server
      reply[1] = 2;             // stratum
      // Returns the client's transmit timestamp as the originate timestamp, by which an SNTP
      // client can match the reply to its request.
      std::memcpy(&reply[24], &request[40], 8);
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      // NTP counts seconds from 1900 and the system clock from 1970; the large constant is the
      // distance between the two.
      const uint64_t seconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count() +
                                                     m_ahead + 2'208'988'800LL);
      // Writes the receive and transmit timestamps, big-endian, seconds only. The fraction bytes
      // stay zero, so the time sent can be up to a second low.
      for (int at : {32, 40}) {
        for (int i = 0; i < 4; ++i) reply[at + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
      }
      // Counted before it goes out: the client may have its answer before this thread runs on.
      ++m_answered;
      sendto(m_fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  int64_t m_ahead;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  // Atomic because the test thread reads it while the server thread counts.
  std::atomic<int> m_answered{0};
  std::thread m_thread;
};

TEST_F(AnalyticsSdkTest, EventTimesCarryTheOffsetOfTheNtpServer) {
  const int64_t systemSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  struct Case {
    const char* what;
    int64_t aheadSeconds;
  };
  // The second server's clock reads 2040-01-01 00:00:00 UTC, past the day the SNTP seconds field
  // wraps (2036-02-07), whatever day the test runs on.
  constexpr int64_t k2040UnixSeconds = 2'208'988'800;
  for (const Case& c : {Case{"an hour ahead", 3600}, Case{"past the wrap", k2040UnixSeconds - systemSeconds}}) {
    SCOPED_TRACE(c.what);
    SntpResponder server(c.aheadSeconds);
    Start();
    sdk().CalibrateTimeWithNtp("127.0.0.1:" + std::to_string(server.port()));
    sdk().calibration().Join();
    EXPECT_EQ(server.answered(), 1);
    sdk().Track("stamped", {});
    const auto queued = QueuedEvents();
    ASSERT_FALSE(queued.empty());
    const int64_t engineMs = (test::kTestStartUtcTicks - kUnixEpochTicks) / kTicksPerMillisecond;
    // The server's seconds are whole, and the engine's clock is virtual: the offset is what the
    // server's clock is ahead of this machine's.
    const int64_t offsetMs = queued.back()["time"].get<int64_t>() - engineMs;
    EXPECT_NEAR(static_cast<double>(offsetMs), 1000.0 * static_cast<double>(c.aheadSeconds), 5'000.0);
    EXPECT_TRUE(queued.back()["calibrated"].get<bool>());
  }
}

TEST_F(AnalyticsSdkTest, AServerThatDoesNotAnswerChangesNothing) {
  // A port nobody listens on: the query ends without an answer.
  const std::string silent = "127.0.0.1:" + std::to_string(tevo::test::ClosedLoopbackPort(SOCK_DGRAM));
  // Asks directly first, to establish that this address gives no answer, before the same address
  // is handed to the SDK.
  EXPECT_FALSE(QuerySntpOffset(silent, 2000).has_value());
  Start();
  sdk().CalibrateTimeWithNtp(silent);
  sdk().calibration().Join();
  EXPECT_EQ(sdk().timeOffsetTicks(), 0);
  sdk().Track("plain", {});
  // Exact equality, unlike the test above: with a zero offset the stamp is the virtual clock's own
  // value.
  EXPECT_EQ(QueuedEvents()[0]["time"], (test::kTestStartUtcTicks - kUnixEpochTicks) / kTicksPerMillisecond);
  EXPECT_FALSE(QueuedEvents()[0]["calibrated"].get<bool>());
}

}  // namespace
}  // namespace tevo::engine
