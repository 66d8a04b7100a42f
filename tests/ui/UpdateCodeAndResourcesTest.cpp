// The update screen as the sample's first scene holds it, without the boot object: the tests set
// the download counters (a comparison of a one-file list, the download engine's byte counters),
// set the screen's state as the pipeline would, step the virtual clock and read the widgets.

#include "ui/UpdateCodeAndResources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "boot/LayerComponents.h"
#include "boot/Main.h"
#include "common/LaunchFixture.h"
#include "config/CHelper.h"
#include "config/GameSetup.h"
#include "engine/PublisherNativeSdk.h"
#include "engine/SceneFile.h"
#include "engine/ui/PointerEvents.h"
#include "ui/UIEventListenerAOT.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/ResUpdateState.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

using State = UpdateCodeAndResources::State;
using engine::GameObject;

// The frame that ends a wait of `seconds` at 60 frames per second, give or take one.
int Frames(float seconds) { return static_cast<int>(std::lround(seconds * 60.0f)); }

// Drives the screen through the same singletons it reads. A test calls LoadScreen first, since the
// lookups below start at `screen`, then usually Publish and Download to set the counters, SetState
// to enter a state, and StepFrames to let time-driven work happen. SetState's own effects can be
// checked without a frame.
class UpdateScreenTest : public test::LaunchFixture {
 protected:
  // Set in the constructor because gtest builds the fixture before it calls SetUp, so the base
  // class's SetUp already finds the flag.
  UpdateScreenTest() { publisherSdk = true; }

  void SetUp() override {
    LaunchFixture::SetUp();
    // The repair tests write a file straight into the persistent folder, and an ofstream creates
    // no directories, so the folder has to exist by then.
    CHelper::CreatePath();
  }

  // The sample's "PreloadUI" object and a setup component, loaded as a scene.
  void LoadScreen(bool useSdk = true) {
    std::ifstream file(std::filesystem::path(TEVO_SOURCE_DIR) / "samples/boot/scene.json");
    // Throws when the stream did not open, so a missing sample fails the test here and not later
    // at a widget lookup.
    const auto sample = nlohmann::ordered_json::parse(file);
    nlohmann::ordered_json scene = {{"name", "Launch"}, {"buildIndex", 0}, {"objects", nlohmann::ordered_json::array()}};
    // The tests that read Reports load with `useSdk` true. The repair button's outcome depends on
    // it as well: quit without the SDK, restart with it.
    scene["objects"].push_back(
        {{"name", "Setup"}, {"components", {{{"type", "GameSetup"}, {"settings", {{"useSdk", useSdk}}}}}}});
    for (const auto& object : sample["objects"]) {
      if (object["name"] == "PreloadUI") scene["objects"].push_back(object);
    }
    // Has to come before FromText, which is handed the global registry to read the scene's
    // component types with.
    RegisterLayerComponents();
    engine->LoadScene(
        engine::SceneDescription::FromText(scene.dump(), "update screen", engine::ComponentRegistry::Global()));
    // Loading the scene creates the screen and registers it as the instance. Nothing here creates
    // one directly.
    screen = UpdateCodeAndResources::instance();
    ASSERT_NE(screen, nullptr);
  }

  // What the comparison finds to download: one file of `bytes`, none of it finished.
  void Publish(int32_t bytes) {
    // Publish runs again for each row of the progress test, so the previous list's totals must go
    // first or they would add up.
    packs.Clear();
    const std::string list = FileList({{1, Packed(0, bytes, 7)}});
    std::unordered_map<int32_t, int64_t> files;
    // The span only views `list`, so the string has to stay a named local until ReadFiles returns.
    packs.ReadFiles(std::span(reinterpret_cast<const uint8_t*>(list.data()), list.size()), files, true);
  }
  // Bytes that the download engine completed (the finished size) and received since the last
  // refresh (the speed).
  void Download(int64_t finished, int32_t received) {
    // Makes `finished` an absolute size. Without the reset, the milestone runs' 199 followed by
    // 200 would count as 399.
    downloads.ResetDownLoadSize();
    // The counter takes 32-bit steps, so `finished` must fit in one. The test of the update above
    // 4 GiB adds its size file by file for that reason.
    downloads.AddDownloadedSize(static_cast<int32_t>(finished));
    downloads.AddDownloadedSizeForSpeed(received);
  }

  // Searches from the screen's own object. Names such as btn_confirm and btn_cancel occur in two
  // dialogs, so those are looked up with Under, starting at their dialog.
  GameObject& Object(std::string_view name) const { return Under(&screen->gameObject(), name); }
  GameObject& Under(std::string_view parent, std::string_view name) const { return Under(&Object(parent), name); }
  static GameObject& Under(GameObject* parent, std::string_view name) {
    GameObject* found = UpdateCodeAndResources::Find(parent, name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }
  bool Shown(std::string_view name) const { return Object(name).activeSelf(); }
  std::string TextOf(std::string_view name) const { return Object(name).GetComponent<engine::Text>()->text(); }

  // The extra texts of the launch steps reported with `code`.
  std::vector<std::string> Reports(int32_t code) const {
    // Keeps the order in which the events were recorded and covers the whole test so far. A step
    // reported without extra text still adds an empty string, so {""} means one report and {}
    // means none.
    std::vector<std::string> texts;
    for (const auto& event : engine->analytics().events()) {
      if (event.name == "launch_process" && event.properties["step_type"] == code) {
        texts.push_back(event.properties["ext_string"].get<std::string>());
      }
    }
    return texts;
  }

  // Null until LoadScreen. The scene owns the object, so the pointer must not be followed after
  // Main::DestroyPreloadObject; the last test asks instance() from there on.
  UpdateCodeAndResources* screen = nullptr;
  ResPackHelper& packs = ResPackHelper::instance();
  HttpDownLoadHelper& downloads = HttpDownLoadHelper::instance();
};

// Checks run straight after loading, with no state set and no frame stepped, so they show what the
// load alone sets up.
TEST_F(UpdateScreenTest, StartsRegisteredWithTheRepairButtonShownAndThePanelsAsTheSceneHasThem) {
  LoadScreen();
  EXPECT_EQ(screen->state(), State::StateNone);
  EXPECT_EQ(Main::destroyPreload().Get(), screen);
  EXPECT_TRUE(Shown("btnRepair"));
  EXPECT_TRUE(Shown("PanelUpdateResources"));
  EXPECT_FALSE(Shown("PanelNetError"));
  EXPECT_FALSE(Shown("PanelConfirmUpdateApk"));
  EXPECT_FALSE(Shown("PanelRepairClient"));
  for (const char* button : {"btnRepair", "btn_quit"}) EXPECT_NE(Object(button).GetComponent<UIEventListenerAOT>(), nullptr);
  for (const char* dialog : {"PanelConfirmUpdateApk", "PanelRepairClient"}) {
    for (const char* button : {"btn_confirm", "btn_cancel"}) {
      EXPECT_NE(Under(dialog, button).GetComponent<UIEventListenerAOT>(), nullptr) << dialog << "/" << button;
    }
  }
  // The mask behind the dialog takes taps like a button, but must not shrink or grow when pressed
  // as the real buttons do.
  EXPECT_FALSE(Under("PanelRepairClient", "Mask").GetComponent<UIEventListenerAOT>()->activeClickScale);
  EXPECT_TRUE(Object("btnRepair").GetComponent<UIEventListenerAOT>()->activeClickScale);
}

TEST_F(UpdateScreenTest, ProgressTextShowsPercentSizesUnitAndSpeed) {
  struct Case {
    int32_t total;
    int64_t finished;
    int32_t received;  // since the previous refresh
    const char* text;
  };
  // Sizes are cut to two decimals, not rounded, and trailing zeros go: 10,485 bytes are 10.239 KB
  // and read 10.23, and 10,000 bytes are 0.0095 MB and read 0. The total picks the unit for both
  // sizes. The speed is the received bytes times 3 over 1024, with its two decimals kept: 204,800
  // gives 600.00.
  const Case cases[] = {
      {3'000'000, 1'000'000, 204'800, "33.33%(0.95/2.86MB)  (600.00kb/s)"},
      {3'000'000, 1'000'000, 0, "33.33%(0.95/2.86MB)  (0.00kb/s)"},  // no traffic since the last refresh
      {8'000, 5'000, 0, "62.5%(4.88/7.81KB)  (0.00kb/s)"},
      {3'000'000, 10'000, 1'024, "0.33%(0/2.86MB)  (3.00kb/s)"},  // under 0.01 MB finished
      {10'486, 0, 0, "0%(0/0.01MB)  (0.00kb/s)"},                // 0.01 MB: still MB
      {10'485, 0, 0, "0%(0/10.23KB)  (0.00kb/s)"},               // under 0.01 MB: KB
  };
  LoadScreen(false);
  // Must precede SetState: entering the state with nothing to download leaves the slider hidden,
  // as a later test expects.
  Publish(cases[0].total);
  Download(cases[0].finished, cases[0].received);
  UpdateCodeAndResources::SetState(State::StateUpdateResource);
  EXPECT_EQ(TextOf("TextTips"), "正在下载最新资源，请稍后");
  EXPECT_TRUE(Shown("Slider_Progress"));
  EXPECT_TRUE(Shown("Text_Size"));
  // One frame is about 0.0167 s, short of the first refresh. The loop's first pass steps one more,
  // to 0.033 s, and later rows wait the full 0.3 s between refreshes.
  StepFrames(1);
  EXPECT_EQ(TextOf("Text_Size"), "") << "the first refresh comes after 0.02 s";

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    if (i > 0) {
      Publish(c.total);
      Download(c.finished, c.received);
    }
    StepFrames(i == 0 ? 1 : Frames(0.3f));
    EXPECT_EQ(TextOf("Text_Size"), c.text);
    // The slider gets the plain quotient, not the shortened percentage: 1/3 and not 0.3333.
    EXPECT_FLOAT_EQ(Object("Slider_Progress").GetComponent<engine::Slider>()->value(),
                    static_cast<float>(c.finished) / static_cast<float>(c.total));
    // Since each refresh empties the counter, a row's speed comes from its own `received` alone.
    EXPECT_EQ(downloads.GetSpeed(), 0) << "the refresh takes the byte counter";
    EXPECT_EQ(screen->state(), State::StateUpdateResource);
  }
}

// 140 files of 32 MiB, 4480 MB in all, and 130 of them in: the sizes and the speed are counted
// past 4 GiB.
TEST_F(UpdateScreenTest, ProgressOfAnUpdateLargerThanFourGibibytesReadsRight) {
  // One file fits in 32 bits, but the list's 4,697,620,480 bytes and the finished 4,362,076,160 do
  // not. The bytes of one refresh, 1,610,612,736, would fit, yet three times that, 4,831,838,208,
  // does not.
  constexpr int32_t kFile = 32 * 1024 * 1024;
  LoadScreen(false);
  packs.Clear();
  std::vector<std::pair<int32_t, int64_t>> listed;
  for (int32_t i = 0; i < 140; ++i) listed.emplace_back(i + 1, Packed(0, kFile, static_cast<uint32_t>(i + 1)));
  const std::string list = FileList(listed);
  std::unordered_map<int32_t, int64_t> files;
  packs.ReadFiles(std::span(reinterpret_cast<const uint8_t*>(list.data()), list.size()), files, true);
  // The int64_t factor widens the product; in int it would overflow.
  ASSERT_EQ(packs.downLoadSize(), 140 * int64_t{kFile});
  for (int i = 0; i < 130; ++i) downloads.AddDownloadedSize(kFile);
  // 1.5 GiB within one refresh: 1536 MiB × 3 / 1024 = 4718592 kb/s.
  for (int i = 0; i < 48; ++i) downloads.AddDownloadedSizeForSpeed(kFile);
  UpdateCodeAndResources::SetState(State::StateUpdateResource);
  StepFrames(2);
  // 130/140 is 92.857 percent, cut to 92.85, and 130 files of 32 MB are 4160 MB.
  EXPECT_EQ(TextOf("Text_Size"), "92.85%(4160/4480MB)  (4718592.00kb/s)");
  EXPECT_FLOAT_EQ(Object("Slider_Progress").GetComponent<engine::Slider>()->value(), 130.0f / 140.0f);
}

TEST_F(UpdateScreenTest, ARefreshThatFindsEveryFileInPlaceMovesToLoading) {
  LoadScreen(false);
  Publish(8'000);
  Download(8'000, 0);
  UpdateCodeAndResources::SetState(State::StateUpdateResource);
  // The published list holds one file, so a finish count of 1 equals the number of files, which is
  // what moves the screen on.
  packs.set_finish(1);
  StepFrames(2);
  EXPECT_EQ(screen->state(), State::StateTips);
  // The refresh that finds the files complete still writes its own numbers before the state
  // changes, so the player sees 100%.
  EXPECT_EQ(TextOf("Text_Size"), "100%(7.81/7.81KB)  (0.00kb/s)");
  StepFrames(1);
  EXPECT_TRUE(Shown("PanelUpdateResources"));
  EXPECT_EQ(TextOf("TextTips"), "正在加载最新资源，请稍后");
}

TEST_F(UpdateScreenTest, EnteringStateNoneWithNothingToDownloadShowsZeroAndMovesToLoading) {
  LoadScreen(false);
  UpdateCodeAndResources::SetState(State::StateUpdateResource);
  EXPECT_FALSE(Shown("Slider_Progress"));
  // Everything below happens inside this call, with no frame stepped. A total of 0 has to give 0%
  // and a slider at 0, not the result of 0/0.
  UpdateCodeAndResources::SetState(State::StateNone);
  EXPECT_EQ(TextOf("Text_Size"), "0%(0/0KB)  (0.00kb/s)");
  EXPECT_EQ(Object("Slider_Progress").GetComponent<engine::Slider>()->value(), 0.0f);
  EXPECT_EQ(screen->state(), State::StateTips) << "both file counts are 0";
  EXPECT_FALSE(Shown("PanelUpdateResources"));
}

// Finished sizes of 1000 bytes at successive refreshes, and the milestone each refresh reports.
struct MilestoneRun {
  // Also becomes the test's name suffix, which gtest requires to be unique and made of letters,
  // digits or underscores.
  const char* name;
  std::vector<std::pair<int64_t, const char*>> refreshes;  // "" when nothing is reported
  // gtest finds this friend by argument-dependent lookup and prints the run's name in place of the
  // struct's raw bytes.
  friend void PrintTo(const MilestoneRun& run, std::ostream* os) { *os << run.name; }
};

class UpdateScreenMilestoneTest : public UpdateScreenTest, public ::testing::WithParamInterface<MilestoneRun> {};

TEST_P(UpdateScreenMilestoneTest, EachMilestoneIsReportedAtMostOnceAndOnlyAboveTheLastReport) {
  LoadScreen(true);
  Publish(1'000);
  UpdateCodeAndResources::SetState(State::StateUpdateResource);
  StepFrames(2);
  // Grows along with the run, because Reports returns every report so far. Comparing whole lists
  // also catches a milestone sent twice or late.
  std::vector<std::string> expected;
  for (const auto& [finished, milestone] : GetParam().refreshes) {
    SCOPED_TRACE(finished);
    Download(finished, 0);
    // A little over one refresh period: a refresh with an unchanged finished size reports nothing,
    // so the exact frame of the refresh does not matter.
    StepFrames(Frames(0.3f) + 2);
    if (*milestone != '\0') expected.push_back(milestone);
    EXPECT_EQ(Reports(703), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UpdateScreenMilestoneTest,
    ::testing::Values(
        MilestoneRun{"OneAtATime", {{199, ""}, {200, "0.2"}, {399, ""}, {400, "0.4"}, {600, "0.6"}, {800, "0.8"}, {1'000, "1"}}},
        // 0.2 and 0.4 passed within one refresh: 0.4 lies below the finished size of 0.2's report.
        MilestoneRun{"SkippedFortyPercent", {{100, ""}, {450, "0.2"}, {650, "0.6"}, {650, ""}, {900, "0.8"}, {1'000, "1"}}},
        // 1.0 lies at the finished size of 0.8's report, not above it.
        MilestoneRun{"AllAtOnce", {{1'000, "0.2"}, {1'000, ""}}}),
    [](const auto& run) { return std::string(run.param.name); });

TEST_F(UpdateScreenTest, DotsChangeEveryThreeTenthsOfASecondTheLastOneSoonerForACycleOfTwoPointZeroSevenSeconds) {
  // A millisecond frame resolves the frames of the animation to a frame's length.
  constexpr float kStep = 0.001f;
  // Set before loading so that the animation runs on this step from its start. At 60 frames per
  // second one frame is 0.017 s, too coarse to tell 0.27 s from 0.3 s reliably.
  engine->clock().SetFrameTime(kStep);
  LoadScreen(false);
  const engine::Text& dots = *Object("TextTips2").GetComponent<engine::Text>();
  std::vector<std::pair<double, std::string>> changes;  // when the text changed, and to what
  std::string last = dots.text();
  // Long enough for two cycles of 2.07 s, 4.14 s together, and the change that closes the second.
  while (engine->clock().time() < 5.0) {
    StepFrames(1);
    // The assignment inside the call updates `last` and stores the same text in the entry.
    if (dots.text() != last) changes.emplace_back(engine->clock().time(), last = dots.text());
  }
  // The second cycle, from its "" to the next "".
  size_t start = 0;
  // Starts at 1 so that an empty text at the very first change is not taken for the second cycle;
  // 0 therefore can mean "not found".
  for (size_t i = 1; i < changes.size() && start == 0; ++i) {
    if (changes[i].second.empty()) start = i;
  }
  ASSERT_GT(start, 0u);
  ASSERT_GE(changes.size(), start + 8);
  // Texts run from no dots to six. Six steps of 0.3 s and a last one of 0.27 s make the 2.07 s. A
  // change is seen only at a frame's end, hence the tolerance of two frames.
  for (size_t k = 0; k < 7; ++k) {
    const auto& [at, text] = changes[start + k];
    EXPECT_EQ(text, std::string(k, '.'));
    EXPECT_NEAR(changes[start + k + 1].first - at, k < 6 ? 0.3 : 0.27, 2 * kStep) << k << " dots";
  }
  EXPECT_NEAR(changes[start + 7].first - changes[start].first, 2.07, 2 * kStep);
}

TEST_F(UpdateScreenTest, DotsKeepMovingInTheNetworkErrorStateAndWithTheirPanelHidden) {
  LoadScreen(false);
  // The second state hides the progress panel that holds the dots, the first leaves it shown.
  for (const State state : {State::StateNetError, State::StateConfirmUpdateApk}) {
    UpdateCodeAndResources::SetState(state);
    const std::string before = TextOf("TextTips2");
    StepFrames(Frames(0.3f) + 1);
    EXPECT_NE(TextOf("TextTips2"), before) << static_cast<int>(state);
  }
}

TEST_F(UpdateScreenTest, TroubleThatLastsShowsTheNetworkErrorPanelOverTheProgressPanel) {
  LoadScreen(false);
  UpdateCodeAndResources::SetState(State::StateUpdateResource);
  UpdateCodeAndResources::SetErrorStateAndTips(State::StateNetError, "无法连接到服务器");
  // 1.5 s are 90 frames. The panel must still be hidden after 88 and shown after 91, which leaves
  // room for a frame either way.
  StepFrames(Frames(1.5f) - 2);
  EXPECT_FALSE(Shown("PanelNetError"));
  StepFrames(3);
  EXPECT_TRUE(Shown("PanelNetError"));
  EXPECT_EQ(Under("PanelNetError", "Text_Tips").GetComponent<engine::Text>()->text(), "无法连接到服务器");
  EXPECT_TRUE(Shown("PanelUpdateResources"));
  EXPECT_FALSE(Shown("PanelConfirmUpdateApk"));

  // Recovered: the panel goes with the next state's entry.
  UpdateCodeAndResources::SetState(State::StateUpdateResource);
  EXPECT_FALSE(Shown("PanelNetError"));
}

TEST_F(UpdateScreenTest, AHiccupShorterThanTheDelayShowsNoPanel) {
  LoadScreen(false);
  UpdateCodeAndResources::SetState(State::StateNetError);
  StepFrames(Frames(1.0f));
  UpdateCodeAndResources::SetState(State::StateUpdateResource);
  // Runs to 180 frames after the error began, well past its 90, so a delay that survived the
  // recovery would show the panel here.
  StepFrames(Frames(2.0f));
  EXPECT_FALSE(Shown("PanelNetError"));
}

TEST_F(UpdateScreenTest, NetworkErrorIsReportedOncePerScreenAndTheDelayReArmedOnEachEntry) {
  LoadScreen(true);
  UpdateCodeAndResources::SetState(State::StateNetError);
  UpdateCodeAndResources::SetState(State::StateNetError);
  StepFrames(Frames(1.0f));
  UpdateCodeAndResources::SetState(State::StateUpdateResource);
  UpdateCodeAndResources::SetState(State::StateNetError);
  EXPECT_EQ(Reports(702), std::vector<std::string>{""});
  // 148 frames after the first entry but only 88 after the latest. A delay still counting from the
  // first would have ended at 90.
  StepFrames(Frames(1.5f) - 2);
  EXPECT_FALSE(Shown("PanelNetError")) << "1.5 s from the second entry, not from the first";
  StepFrames(3);
  EXPECT_TRUE(Shown("PanelNetError"));
}

TEST_F(UpdateScreenTest, SetErrorStateAndTipsOnTheCurrentStateOnlyChangesTheText) {
  LoadScreen(true);
  UpdateCodeAndResources::SetErrorStateAndTips(State::StateNetError, "first");
  StepFrames(Frames(1.0f));
  UpdateCodeAndResources::SetErrorStateAndTips(State::StateNetError, "无法连接到服务器");
  EXPECT_EQ(Under("PanelNetError", "Text_Tips").GetComponent<engine::Text>()->text(), "无法连接到服务器");
  EXPECT_EQ(Reports(702).size(), 1u);
  // 60 and 31 frames make 91 from the first entry. Had the second call restarted the delay, only
  // 31 would have passed and the panel would be hidden.
  StepFrames(Frames(0.5f) + 1);
  EXPECT_TRUE(Shown("PanelNetError")) << "the delay ran on from the first entry";

  // In another state: the text changes behind the hidden panel, and nothing else.
  UpdateCodeAndResources::SetState(State::StateUpdateResource);
  // Hidden by hand as a marker: running the state's entry again would show it.
  Object("PanelUpdateResources").SetActive(false);
  UpdateCodeAndResources::SetErrorStateAndTips(State::StateUpdateResource, "again");
  EXPECT_EQ(Under("PanelNetError", "Text_Tips").GetComponent<engine::Text>()->text(), "again");
  EXPECT_FALSE(Shown("PanelUpdateResources")) << "no entry actions";
}

TEST_F(UpdateScreenTest, RepairStopsTheDownloadEngineDeletesTheDownloadsAndQuits) {
  LoadScreen(false);
  const std::filesystem::path folder = CHelper::persistentPathPlatform();
  // The temporary stream closes at the end of the statement, so the file is complete and no longer
  // open when the repair deletes the folder.
  std::ofstream(folder / "12345") << "downloaded";
  GameObject& dialog = Object("PanelRepairClient");

  // Both ways out must close the dialog and leave the download engine and the files alone, which
  // is checked once after the loop.
  for (const char* close : {"Mask", "btn_cancel"}) {
    engine::PointerEvents::Tap(Object("btnRepair"));
    EXPECT_TRUE(dialog.activeSelf());
    engine::PointerEvents::Tap(Under(&dialog, close));
    EXPECT_FALSE(dialog.activeSelf()) << close;
  }
  EXPECT_FALSE(downloads.isRepair);
  EXPECT_TRUE(std::filesystem::exists(folder / "12345"));

  engine::PointerEvents::Tap(Object("btnRepair"));
  engine::PointerEvents::Tap(Under(&dialog, "btn_confirm"));
  EXPECT_TRUE(downloads.isRepair);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(engine->application().quitRequested());
  EXPECT_FALSE(engine->application().restartRequested());
}

// With the publisher SDK the repair asks the native SDK to restart the application instead.
TEST_F(UpdateScreenTest, RepairWithTheSdkRestartsTheApplicationThroughTheNativeSdk) {
  // The handle is kept for the whole test, because the calls the native side received are read
  // from it at the end.
  const auto sdk = engine::PublisherNativeSdk::Install();
  LoadScreen(true);
  const std::filesystem::path folder = CHelper::persistentPathPlatform();
  std::ofstream(folder / "12345") << "downloaded";
  engine::PointerEvents::Tap(Object("btnRepair"));
  engine::PointerEvents::Tap(Under(&Object("PanelRepairClient"), "btn_confirm"));
  EXPECT_TRUE(downloads.isRepair);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(sdk->CallsOf("restartApp").size(), 1u);
  EXPECT_TRUE(engine->application().restartRequested());
}

TEST_F(UpdateScreenTest, PackageUpdateConfirmOpensTheStoreAddressAndCancelQuits) {
  LoadScreen(false);
  std::vector<std::string> opened;
  // Records the addresses in place of opening them. The single entry expected later covers both
  // taps: the one without an address opened nothing.
  engine->application().SetUrlOpener([&](const std::string& url) { opened.push_back(url); });
  UpdateCodeAndResources::SetState(State::StateConfirmUpdateApk);
  EXPECT_TRUE(Shown("PanelConfirmUpdateApk"));
  EXPECT_FALSE(Shown("PanelUpdateResources"));
  GameObject& dialog = Object("PanelConfirmUpdateApk");

  engine::PointerEvents::Tap(Under(&dialog, "btn_confirm"));  // no address yet
  GameSetup::instance()->set_apkUrl("https://store.test/tevo.apk");
  engine::PointerEvents::Tap(Under(&dialog, "btn_confirm"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://store.test/tevo.apk"});
  // Confirming neither closes the dialog nor quits, so the player can come back from the store and
  // tap again.
  EXPECT_TRUE(dialog.activeSelf());
  EXPECT_FALSE(engine->application().quitRequested());

  engine::PointerEvents::Tap(Under(&dialog, "btn_cancel"));
  EXPECT_TRUE(engine->application().quitRequested());
}

// The panel's button is the player's retry: downloads waiting for their back-off start now; the
// screen itself stays as it is until the pipeline's state changes.
TEST_F(UpdateScreenTest, NetworkErrorButtonRetriesTheDownloadsAtOnceAndChangesNothingElse) {
  LoadScreen(false);
  UpdateCodeAndResources::SetState(State::StateNetError);
  StepFrames(Frames(1.5f) + 1);
  downloads.Apply("version", nullptr, std::any(), 10, 0, false);
  // back() is the entry Apply has just queued. The wait is set by hand, so no download has to fail
  // first.
  downloads.cache().back()->delayReload = 45;
  // Despite its name, this button quits nothing; it clears the wait of the queued downloads.
  engine::PointerEvents::Tap(Under("PanelNetError", "btn_quit"));
  EXPECT_EQ(downloads.cache().back()->delayReload, 0);
  // Gives a change put off to the next frame the chance to show before the checks.
  StepFrames(1);
  EXPECT_FALSE(engine->application().quitRequested());
  EXPECT_TRUE(Shown("PanelNetError"));
  EXPECT_EQ(screen->state(), State::StateNetError);
}

TEST_F(UpdateScreenTest, PipelineStatesDriveTheScreen) {
  LoadScreen(false);
  ResUpdateHelper::instance().set_state(UpdateState::StateNetAnomaly);
  // The pipeline's updates are called by hand, as no boot object is there to run them each frame.
  ResUpdateState().OnUpdate();
  EXPECT_EQ(screen->state(), State::StateNetError);

  // The screen enters the loop in StateNetError, so that state comes last: by then two others have
  // replaced it and reaching it is a real change.
  const std::pair<VersionState, State> cases[] = {
      {VersionState::StateResUpdate, State::StateUpdateResource},
      {VersionState::StateApkUpdate, State::StateConfirmUpdateApk},
      {VersionState::StateNetAnomaly, State::StateNetError},
  };
  for (const auto& [version, expected] : cases) {
    VersionHelper::instance().set_state(version);
    VersionHelper::instance().OnUpdate();
    EXPECT_EQ(screen->state(), expected) << static_cast<int>(version);
  }
}

TEST_F(UpdateScreenTest, DestroyPreloadObjectRemovesTheScreenAndTheEntryPointsGoQuiet) {
  LoadScreen(false);
  // A tracked reference turns false once its object is destroyed, which a plain pointer could not
  // tell.
  const engine::Ref<GameObject> object = &screen->gameObject();
  Main::DestroyPreloadObject();
  EXPECT_FALSE(object);
  EXPECT_EQ(UpdateCodeAndResources::instance(), nullptr);
  EXPECT_FALSE(Main::destroyPreload());
  Main::DestroyPreloadObject();
  // With no instance left, both static entry points must return without doing anything. The two
  // frames after them let work left over from the destroyed screen surface as a logged error.
  UpdateCodeAndResources::SetState(State::StateNetError);
  UpdateCodeAndResources::SetErrorStateAndTips(State::StateNetError, "x");
  StepFrames(2);
  EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);
}

}  // namespace
}  // namespace tevo
