// A whole launch with the publisher SDK reported initialised before the boot: every launch step
// that the boot, the version check and the resource update send reaches the analytics SDK, and
// the SDK posts them to the receiver in the order they were sent. (The update screen, which sends
// the progress milestones, is not part of this scene.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/GlobalAOT.h"
#include "common/LaunchFixture.h"
#include "update/ResUpdateHelper.h"

namespace tevo {
namespace {

using Http = test::ScriptedHttpBackend;
using Json = nlohmann::ordered_json;

const std::string kCdn = "http://cdn.test/android/";
const std::string kCollect = "http://127.0.0.1:9/collect";

class LaunchAnalyticsTest : public test::LaunchFixture {
 protected:
  LaunchAnalyticsTest() { scripted = true; }
  engine::EngineOptions Options() override {
    auto options = LaunchFixture::Options();
    options.buildSettings.Set("analyticsProjectId", "0123456789abcdef0123456789abcdef");
    options.buildSettings.Set("analyticsReceiver", "http://127.0.0.1:9/");
    return options;
  }
};

TEST_F(LaunchAnalyticsTest, EveryLaunchStepReachesTheReceiverInOrder) {
  WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
  WritePackageEntry("builtin/1", FileList({}));
  http->On(kCdn + "version", Http::Body(VersionFile(1, 0, 1, 2)));
  const int64_t packed = Packed(0, 4, 1);
  http->On(kCdn + "2", Http::Body(FileList({{1, packed}})));
  http->On(kCdn + "Resources/" + std::to_string(packed), Http::Body("abcd"));
  // The CDN list fails once first.
  http->On("https://config.test/config/android4/varnek_urls.txt", Http::Failure("Cannot connect to destination host"));
  http->On("https://config.test/config/android4/varnek_urls.txt", Http::Body("ResDownLoadDev=http://cdn.test/\n"));
  // The receiver refuses the first batch: nothing may be lost for that.
  http->On(kCollect, Http::Status(503));
  http->On(kCollect, Http::Body("{}"));
  GlobalAOT::set_initSdk(true);
  Boot(R"({"useSdk": true, "version": 9999, "useUpdate": true})");
  for (int i = 0; i < 600 && ResUpdateHelper::instance().state() != UpdateState::StateFinish; ++i) StepFrames(1);
  ASSERT_EQ(ResUpdateHelper::instance().state(), UpdateState::StateFinish);
  for (int i = 0; i < 600 && engine->analytics().queuedCount() > 0; ++i) StepFrames(1);
  EXPECT_EQ(engine->analytics().queuedCount(), 0u);

  std::vector<std::string> received;
  // The accepted batches, in order; the refused one came again in the first accepted one.
  size_t refused = 0;
  for (const auto& request : http->requests()) {
    if (request.url != kCollect) continue;
    if (refused++ == 0) continue;
    const Json batch = Json::parse(request.body);
    for (const auto& event : batch["events"]) {
      std::string name = event["event"];
      if (name == "launch_process") {
        name = std::to_string(event["properties"]["step_type"].get<int>()) + ":" +
               event["properties"]["ext_string"].get<std::string>();
      }
      received.push_back(name);
    }
  }
  EXPECT_EQ(received, (std::vector<std::string>{"app_start", "app_install", "1:", "400:", "402:", "401:", "403:",
                                                "405:VersionSize = 16", "406:", "408:FileListSize = 16", "700:0", "701:"}));
  EXPECT_EQ(http->CountRequests(kCollect), 2u);
}

}  // namespace
}  // namespace tevo
