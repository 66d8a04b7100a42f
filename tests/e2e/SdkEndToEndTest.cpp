// Whole launches with the publisher SDK on, as a player's device runs them: the launcher hosts the
// native SDK's stand-in (its calls logged with --sdk-log), the layer initialises it through the
// message channel, fetches the CDN address list from the configuration host (a tevo-cdn serving
// the list, and receiving the analytics batches) and updates from the set the list gives this
// build. Then the repair, which restarts the application through the SDK, and the sample game,
// which logs in and pays through the SDK facade while the launch steps reach the receiver.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Release.h"
#include "common/CdnServerProcess.h"
#include "common/Files.h"
#include "common/LoopbackHttp.h"
#include "common/LoopbackPort.h"
#include "common/TempDir.h"

namespace {

using tevo::test::ReadFile;
using tevo::test::ReplaceFile;
using tevo::test::PollFor;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
const fs::path kSampleRelease = fs::path(TEVO_SOURCE_DIR) / "samples/release";
constexpr const char* kListPath = "config/android4/varnek_urls.txt";
constexpr const char* kProject = "0123456789abcdef0123456789abcdef";
constexpr int kBuildVersion = 100;  // the sample scene's build number

// The configuration host's CDN address list: one line each.
void WriteList(const fs::path& configRoot, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  ReplaceFile(configRoot / kListPath, text);
}

// "http://127.0.0.1:PORT/" of a loopback port that was bound and closed again: nothing listens
// there, so a connection is refused.
std::string ClosedAddress() { return "http://127.0.0.1:" + std::to_string(tevo::test::ClosedLoopbackPort()) + "/"; }

// The methods of the SDK log's lines, in order.
std::vector<std::string> LoggedMethods(const fs::path& log) {
  std::vector<std::string> methods;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) methods.push_back(Json::parse(line).at("method").get<std::string>());
  return methods;
}

// The first call of `method` in the SDK log, or null.
Json FirstCall(const fs::path& log, const std::string& method) {
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    Json call = Json::parse(line);
    if (call.at("method") == method) return call;
  }
  return nullptr;
}

// Whether `methods` holds `wanted` in this order (other calls may come between).
bool InOrder(const std::vector<std::string>& methods, const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const auto& method : methods) {
    if (next < wanted.size() && method == wanted[next]) ++next;
  }
  return next == wanted.size();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Requests for the CDN list in a server's log, and how many of them were answered with `status`.
size_t ListRequests(tevo::test::CdnServerProcess& server, const std::string& status) {
  size_t n = 0;
  for (const auto& line : server.LogLines()) {
    if (line.find(kListPath) != std::string::npos && line.find(" " + status + " ") != std::string::npos) ++n;
  }
  return n;
}

// The stand-in's calls at the boot: the ids the boot reads, the listener's object, the
// initialisation with those ids (its success comes back through the message channel, and only
// that lets the boot go on to the list). The ids are the stand-in's defaults unless the package's
// sdk.json gives others.
void ExpectInitialisedThroughTheChannel(const fs::path& sdkLog, const std::string& pid = "1001",
                                        const std::string& gid = "2001") {
  const auto methods = LoggedMethods(sdkLog);
  EXPECT_TRUE(InOrder(methods, {"getPartnerId", "getGameId", "setGameObjectName", "init"}))
      << ::testing::PrintToString(methods);
  const Json listener = FirstCall(sdkLog, "setGameObjectName");
  ASSERT_FALSE(listener.is_null());
  EXPECT_EQ(listener["args"], Json::array({"Main Camera"}));
  const Json init = FirstCall(sdkLog, "init");
  ASSERT_FALSE(init.is_null());
  const Json info = Json::parse(init["args"][0].get<std::string>());
  EXPECT_EQ(info["pid"], pid);
  EXPECT_EQ(info["gid"], gid);
}

// ---- the update, from the set that the list gives this build -----------------------------------

struct ListCase {
  const char* name;
  std::vector<std::string> lines;  // "{cdn}" is the CDN's address, "{closed}" a refusing one
  bool closedIsTried;              // the launcher reaches the refusing address first
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

std::string Expand(std::string line, const std::string& cdn, const std::string& closed) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{cdn}", cdn}, {"{closed}", closed}}) {
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key)) line.replace(at, key.size(), value);
  }
  return line;
}

// A release build uses its set's addresses as they are; a review build adds the platform folder.
const ListCase kListCases[] = {
    {"ReleaseSet", {"ResDownLoadDev={closed}", "ResDownLoadRel={cdn}android/", "ResDownLoadShenHe={closed}"}, false},
    {"RotatesPastARefusingAddress", {"ResDownLoadRel={closed}android/", "ResDownLoadRel={cdn}android/"}, true},
    {"ReviewSetForAReviewBuild",
     {"ResDownLoadRel={closed}android/", "ResDownLoadShenHe={cdn}", "ShenHeVersion=99," + std::to_string(kBuildVersion)},
     false},
};

class SdkUpdateEndToEnd : public ::testing::TestWithParam<ListCase> {};

TEST_P(SdkUpdateEndToEnd, TheListsSetForThisBuildDeliversEveryFile) {
  const ListCase& c = GetParam();
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::MixedContent(7), true);
  tevo::test::CdnServerProcess cdn(release.cdn());
  const fs::path configRoot = dir.path() / "config";
  const std::string closed = ClosedAddress();
  std::vector<std::string> lines;
  for (const auto& line : c.lines) lines.push_back(Expand(line, cdn.baseUrl(), closed));
  WriteList(configRoot, lines);
  tevo::test::CdnServerProcess config(configRoot);

  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  const fs::path sdkLog = dir.path() / "sdk.log";
  const auto run = tevo::test::RunToEnd(release.SdkLauncherCommand(data, config.baseUrl(), sdkLog),
                                        dir.path() / "launcher.log", tevo::test::kRunDeadline);
  tevo::test::ExpectReachedTheGame(run);
  release.Inspect(data).ExpectComplete();
  ExpectInitialisedThroughTheChannel(sdkLog);
  EXPECT_EQ(ListRequests(config, "200"), 1u);
  // The host prints every failed request with its address.
  EXPECT_EQ(run.output.find("request failed: " + closed) != std::string::npos, c.closedIsTried) << run.output;
  if (c.closedIsTried) {
    EXPECT_NE(run.output.find("Cannot connect to destination host"), std::string::npos) << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, SdkUpdateEndToEnd, ::testing::ValuesIn(kListCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- the repair ----------------------------------------------------------------------------------

// The key that the plain view lists last for the button labelled exactly `label`, or 0.
char KeyOf(const std::string& output, const std::string& label) {
  const std::regex key("\\[([1-9])\\] " + label + "(?=\\s|$)");
  char found = 0;
  for (std::sregex_iterator it(output.begin(), output.end(), key), end; it != end; ++it) found = (*it)[1].str()[0];
  return found;
}

// The update is held by one file that the CDN never answers; the repair wipes the downloads and
// the SDK restarts the application, which updates again from scratch from the address the list
// names at that time, and completes.
TEST(SdkRepairEndToEnd, TheRepairRestartsTheApplicationWhichDownloadsEverythingAgain) {
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::MixedContent(11), true);
  // The held file: one whose stored name starts no other stored name (stalls match by prefix).
  std::string held;
  for (const auto& file : release.downloads()) {
    bool prefix = false;
    for (const auto& other : release.downloads()) {
      prefix = prefix || (&other != &file && other.storedName.starts_with(file.storedName));
    }
    if (!prefix) {
      held = file.storedName;
      break;
    }
  }
  ASSERT_FALSE(held.empty());
  tevo::test::CdnServerProcess stalling(release.cdn(), {"--stall-path", "/android/Resources/" + held});
  tevo::test::CdnServerProcess cdn(release.cdn());
  const fs::path configRoot = dir.path() / "config";
  WriteList(configRoot, {"ResDownLoadRel=" + stalling.baseUrl() + "android/"});
  tevo::test::CdnServerProcess config(configRoot);

  // The keys come through a named pipe on the launcher's standard input.
  const fs::path keys = dir.path() / "keys";
  ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0);
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  const fs::path sdkLog = dir.path() / "sdk.log";
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + keys.string()};
  for (const auto& arg : release.SdkLauncherCommand(data, config.baseUrl(), sdkLog)) argv.push_back(arg);
  argv.insert(argv.end(), {"--view", "plain"});
  tevo::test::ChildProcess launcher(argv, dir.path() / "launcher.log");
  std::ofstream press(keys);
  ASSERT_TRUE(press);

  const size_t others = release.downloads().size() - 1;
  ASSERT_TRUE(PollFor([&] { return release.Inspect(data).stored.size() == others; }, 30s)) << launcher.Output();
  ASSERT_TRUE(PollFor([&] { return KeyOf(launcher.Output(), "修复客户端") != 0; }, 10s)) << launcher.Output();
  // From now on the list names the CDN that answers every file.
  WriteList(configRoot, {"ResDownLoadRel=" + cdn.baseUrl() + "android/"});
  press << KeyOf(launcher.Output(), "修复客户端") << std::flush;
  ASSERT_TRUE(PollFor([&] { return KeyOf(launcher.Output(), "修复") != 0; }, 10s)) << launcher.Output();
  press << KeyOf(launcher.Output(), "修复") << std::flush;

  const auto status = launcher.WaitForExit(tevo::test::kRunDeadline);
  ASSERT_TRUE(status.has_value()) << launcher.Output();
  const std::string output = launcher.Output();
  EXPECT_EQ(*status, 0) << output;
  EXPECT_NE(output.find("-- DeletePersistentPathPlatform : "), std::string::npos) << output;
  EXPECT_EQ(Count(output, "tevo-launcher: the application asked to restart; restarting"), 1u) << output;
  EXPECT_NE(output.find(tevo::test::kGameStateEntered), std::string::npos) << output;
  release.Inspect(data).ExpectComplete();
  EXPECT_TRUE(InOrder(LoggedMethods(sdkLog), {"init", "restartApp", "init"}));
  // The restarted layer fetched every file again, those it had before the repair too.
  std::set<std::string> fetched;
  for (const auto& line : cdn.LogLines()) {
    std::istringstream fields(line);
    std::string method, path, code;
    fields >> method >> path >> code;
    if (code == "200" && path.starts_with("/android/Resources/")) fetched.insert(path.substr(19));
  }
  for (const auto& file : release.downloads()) EXPECT_TRUE(fetched.contains(file.storedName)) << file.logicalName;
}

// ---- the sample game ---------------------------------------------------------------------------

// The sample release with the publisher SDK on, built with a fresh key.
class SdkGameEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    Json scene = Json::parse(ReadFile(kSampleRelease / "scene.json"));
    for (auto& object : scene["objects"]) {
      if (!object.contains("components")) continue;
      for (auto& component : object["components"]) {
        if (component["type"] == "GameSetup") component["settings"]["useSdk"] = true;
      }
    }
    ReplaceFile(dir.path() / "scene.json", scene.dump(2));
    ASSERT_TRUE(tevo::test::BuildSampleRelease(dir.path(), dir.path() / "scene.json"));
  }

  fs::path out() const { return dir.path() / "out"; }

  tevo::test::TempDir dir;
};

// The events that reached the receiver, one JSON object per line.
std::vector<Json> Received(const fs::path& file) {
  std::vector<Json> events;
  std::istringstream lines(ReadFile(file));
  for (std::string line; std::getline(lines, line);) events.push_back(Json::parse(line));
  return events;
}

// Each case starts the sample game on a fresh device; in the second the configuration host has no
// list yet for the first requests.
TEST_F(SdkGameEndToEnd, TheGameLogsInAndPaysThroughTheSdkAndTheLaunchStepsReachTheReceiverInOrder) {
  struct Case {
    const char* name;
    size_t failedListRequests;  // answered 404 before the list is there
  };
  for (const Case c : {Case{"list at once", 0}, Case{"list after failures", 2}}) {
    SCOPED_TRACE(c.name);
    const fs::path run = dir.path() / c.name;
    tevo::test::CdnServerProcess cdn(out() / "cdn");
    const fs::path configRoot = run / "config";
    fs::create_directories(configRoot);
    const fs::path received = run / "received.jsonl";
    tevo::test::CdnServerProcess config(configRoot,
                                        {"--receiver", received.string(), "--receiver-project", kProject});
    const std::vector<std::string> list = {"ResDownLoadRel=" + cdn.baseUrl() + "android/"};
    if (c.failedListRequests == 0) WriteList(configRoot, list);

    const fs::path data = tevo::test::NewDataFolder(run / "data");
    const fs::path sdkLog = run / "sdk.log";
    const fs::path log = run / "launcher.log";
    tevo::test::ChildProcess launcher(
        {kLauncher, "--package", (out() / "package.zip").string(), "--data", data.string(), "--setting",
         "configHost=" + config.baseUrl(), "--setting", "analyticsReceiver=" + config.baseUrl(), "--setting",
         "analyticsProjectId=" + std::string(kProject), "--view", "off", "--log-file", log.string(), "--sdk-log",
         sdkLog.string()},
        run / "launcher.out");
    if (c.failedListRequests > 0) {
      ASSERT_TRUE(PollFor([&] { return ListRequests(config, "404") >= c.failedListRequests; }, 20s))
          << launcher.Output();
      WriteList(configRoot, list);
    }
    const auto status = launcher.WaitForExit(tevo::test::kRunDeadline);
    ASSERT_TRUE(status.has_value()) << launcher.Output();
    EXPECT_EQ(*status, 0) << launcher.Output();
    ExpectInitialisedThroughTheChannel(sdkLog, "4107", "8121");  // the sample release's sdk.json

    // The game's login and payment went through the facade to the native SDK and came back.
    const std::string text = ReadFile(log);
    EXPECT_TRUE(InOrder(LoggedMethods(sdkLog), {"init", "login", "pay"}));
    const Json pay = FirstCall(sdkLog, "pay");
    ASSERT_FALSE(pay.is_null());
    const Json order = Json::parse(pay["args"][0].get<std::string>());
    EXPECT_EQ(order["orderId"], "sample-order-1");
    EXPECT_EQ(order["radio"], 100) << "the ratio goes out ten times larger";
    for (const char* line : {"sample game: login succeeded: openid desktop-player",
                             "sample game: pay succeeded: order desktop-order-1, ext sample-ext",
                             "sample game: quitting"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_LT(text.find("sample game: pay succeeded"), text.find("sample game: quitting"));

    // The launch steps, in order, all of one launch; a failed list is reported once. The update
    // screen's download milestones come at its refreshes while the files arrive, so before or
    // after the update's end, but always after the file list was read.
    std::vector<int> steps;
    std::vector<std::string> milestones;
    const auto events = Received(received);
    const Json* first = nullptr;
    for (const auto& event : events) {
      if (event["event"] != "launch_process") continue;
      const int step = event["properties"]["step_type"].get<int>();
      if (step == 703) {
        EXPECT_NE(std::find(steps.begin(), steps.end(), 700), steps.end()) << "a milestone before the file list";
        milestones.push_back(event["properties"]["ext_string"]);
      } else {
        steps.push_back(step);
      }
      if (first == nullptr) first = &event;
      EXPECT_EQ(event["properties"]["random_id"], (*first)["properties"]["random_id"]);
      EXPECT_EQ(event["properties"]["launch_time"], (*first)["properties"]["launch_time"]);
      EXPECT_EQ(event["properties"]["pid"], 4107);
    }
    // The start, the list, the version file, the file list and the update. Failed list requests
    // are reported once, and the update screen's network-error state they bring once.
    std::vector<int> expected = {1, 400, 401, 403, 405, 406, 408, 700, 701};
    if (c.failedListRequests > 0) expected.insert(expected.begin() + 2, {402, 702});
    // The quit's step is sent as the process ends: it reached the receiver, or it waits in the
    // queue for the next start.
    const bool quitReceived = !steps.empty() && steps.back() == 2;
    if (quitReceived) steps.pop_back();
    EXPECT_EQ(steps, expected);
    if (!quitReceived) {
      bool queued = false;
      std::istringstream queue(ReadFile(data / "analytics-queue.jsonl"));
      for (std::string line; std::getline(queue, line);) {
        const Json event = Json::parse(line);
        queued = queued || (event["event"] == "launch_process" && event["properties"]["step_type"] == 2);
      }
      EXPECT_TRUE(queued) << "the quit's launch step neither arrived nor waits in the queue";
    }
    // A milestone reached in the last refreshes may still wait in the queue for the next start,
    // as the quit's step may.
    if (milestones.empty()) {
      std::istringstream queue(ReadFile(data / "analytics-queue.jsonl"));
      for (std::string line; std::getline(queue, line);) {
        const Json event = Json::parse(line);
        if (event["event"] == "launch_process" && event["properties"]["step_type"] == 703) {
          milestones.push_back(event["properties"]["ext_string"]);
        }
      }
    }
    // The milestones come one per refresh, from the lowest: the first is always the lowest, and a
    // refresh that passed several reports the lowest of them, so the later ones skip what it passed.
    const std::vector<std::string> all = {"0.2", "0.4", "0.6", "0.8", "1"};
    ASSERT_FALSE(milestones.empty()) << "queue: " << ReadFile(data / "analytics-queue.jsonl") << "\nlog: " << text;
    EXPECT_EQ(milestones.front(), all.front());
    auto next = all.begin();
    for (const std::string& milestone : milestones) {
      next = std::find(next, all.end(), milestone);
      ASSERT_NE(next, all.end()) << milestone << " is not a milestone, or comes out of order";
      ++next;
    }
  }
}

// A release build with its CDN address list, behind which a real CDN edge would sit: the address
// list, the version file, the release manifest and the file list are each asked for under a new
// address (a query of the clock's ticks), the stored files plainly; and tevo-cdn answers those
// four with "Cache-Control: no-cache" and the stored files as cacheable for ever.
TEST_F(SdkGameEndToEnd, TheFilesThatChangeWithAReleaseAreAskedForFreshThroughTheAddressList) {
  tevo::test::CdnServerProcess cdn(out() / "cdn");
  const fs::path configRoot = dir.path() / "config";
  WriteList(configRoot, {"ResDownLoadRel=" + cdn.baseUrl() + "android/"});
  tevo::test::CdnServerProcess config(configRoot);
  const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  const auto run = tevo::test::RunToEnd(
      {kLauncher, "--package", (out() / "package.zip").string(), "--data", data.string(), "--setting",
       "configHost=" + config.baseUrl(), "--view", "off", "--quit-on-log", "GameState OnEnter"},
      dir.path() / "launcher.log", tevo::test::kRunDeadline);
  tevo::test::ExpectReachedTheGame(run);

  // The request targets of a server's log ("GET /android/version?time=1 200 16 conn=1").
  const auto targets = [](tevo::test::CdnServerProcess& server) {
    std::vector<std::string> found;
    for (const auto& line : server.LogLines()) {
      std::istringstream fields(line);
      std::string method, target;
      fields >> method >> target;
      found.push_back(target);
    }
    return found;
  };
  const std::vector<std::string> cdnTargets = targets(cdn);
  const std::vector<std::string> configTargets = targets(config);
  const std::string resVersion = "1001";  // the sample release's
  struct Fresh {
    std::string path;
    std::regex target;  // the whole target as requested
    std::vector<std::string> const* log;
    int port;
  };
  const Fresh fresh[] = {
      {"/" + std::string(kListPath), std::regex("/" + std::string(kListPath) + "\\?[0-9]+"), &configTargets, config.port()},
      {"/android/version", std::regex("/android/version\\?time=[0-9]+"), &cdnTargets, cdn.port()},
      {"/android/" + resVersion + ".manifest", std::regex("/android/" + resVersion + "\\.manifest\\?time=[0-9]+"),
       &cdnTargets, cdn.port()},
      {"/android/" + resVersion, std::regex("/android/" + resVersion + "\\?time=[0-9]+"), &cdnTargets, cdn.port()},
  };
  for (const Fresh& f : fresh) {
    SCOPED_TRACE(f.path);
    const auto asked = std::find_if(f.log->begin(), f.log->end(), [&](const std::string& t) {
      return t.substr(0, t.find('?')) == f.path;
    });
    ASSERT_NE(asked, f.log->end()) << ::testing::PrintToString(*f.log);
    EXPECT_TRUE(std::regex_match(*asked, f.target)) << *asked;
    const std::string response = tevo::test::HttpGet(f.port, *asked);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200")) << response.substr(0, 200);
    EXPECT_EQ(tevo::test::HeaderOf(response, "Cache-Control"), "no-cache");
  }
  size_t stored = 0;
  for (const std::string& target : cdnTargets) {
    if (!target.starts_with("/android/Resources/")) continue;
    SCOPED_TRACE(target);
    ++stored;
    EXPECT_EQ(target.find('?'), std::string::npos) << "named by its content, it may be cached";
    EXPECT_EQ(tevo::test::HeaderOf(tevo::test::HttpGet(cdn.port(), target), "Cache-Control"),
              "public, max-age=31536000, immutable");
  }
  EXPECT_GT(stored, 0u);
}

}  // namespace
