// The launcher's screenshots of the sample's update screen on the virtual clock: which changes of
// the screen take a picture.

#include "host/Screenshots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "boot/LayerComponents.h"
#include "common/LaunchFixture.h"
#include "config/CHelper.h"
#include "engine/GameObject.h"
#include "engine/SceneFile.h"
#include "engine/ui/Widgets.h"
#include "ui/UpdateCodeAndResources.h"

namespace tevo {
namespace {

using engine::GameObject;

// Steps the sample's update screen in this process and counts the picture files that the
// screenshot check leaves in a folder. SetUp loads a small scene around the sample's "PreloadUI"
// object, Run steps frames and returns the total so far, and the test compares that total after
// each change. The changes add up on one screen, so their order matters: the same error text is
// changed first while its panel is hidden, then again once it is shown.
class ScreenshotsTest : public test::LaunchFixture {
 protected:
  engine::EngineOptions Options() override {
    engine::EngineOptions options = LaunchFixture::Options();
    options.drawUi = true;
    options.screen.width = 320;
    options.screen.height = 180;
    return options;
  }

  void SetUp() override {
    // The base fixture goes first, since the engine used below comes from it.
    LaunchFixture::SetUp();
    CHelper::CreatePath();
    // The sample's "PreloadUI" object with a setup component, as the update screen's tests load it.
    std::ifstream file(std::filesystem::path(TEVO_SOURCE_DIR) / "samples/boot/scene.json");
    const auto sample = nlohmann::ordered_json::parse(file);
    nlohmann::ordered_json scene = {{"name", "Launch"}, {"buildIndex", 0}, {"objects", nlohmann::ordered_json::array()}};
    // The extra pair of braces around the component makes "components" an array with one object in
    // it, which is the form a scene file has.
    scene["objects"].push_back({{"name", "Setup"}, {"components", {{{"type", "GameSetup"}, {"settings", {{"useSdk", true}}}}}}});
    for (const auto& object : sample["objects"]) {
      if (object["name"] == "PreloadUI") scene["objects"].push_back(object);
    }
    // The description is read against the global registry, so the component types must be
    // registered before it.
    RegisterLayerComponents();
    engine->LoadScene(
        engine::SceneDescription::FromText(scene.dump(), "update screen", engine::ComponentRegistry::Global()));
    ASSERT_NE(UpdateCodeAndResources::instance(), nullptr);
  }

  // Steps `frames` frames, each followed by the launcher's screenshot check; the pictures so far.
  int Run(int frames) {
    for (int i = 0; i < frames; ++i) {
      engine->Step();
      // The check comes after the step, so it sees the screen as that frame left it. The number is
      // raised first and kept between calls: frames count from 1 and never restart.
      pictures.Frame(*engine, ++frame);
    }
    // Counts everything in the folder since the test began, not just this call's pictures.
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(folder()),
                                          std::filesystem::directory_iterator()));
  }

  GameObject& Object(std::string_view name) const {
    GameObject* found = UpdateCodeAndResources::Find(&UpdateCodeAndResources::instance()->gameObject(), name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }
  void SetText(std::string_view name, const std::string& text) { Object(name).GetComponent<engine::Text>()->set_text(text); }

  std::filesystem::path folder() const { return data.path() / "pictures"; }

  // The folder's path is taken from the inherited data member, which is built before the members
  // of this class.
  host::Screenshots pictures{folder()};
  int64_t frame = 0;
};

TEST_F(ScreenshotsTest, APictureForEachVisibleChangeButNotForTheRunningTexts) {
  int expected = Run(1);
  ASSERT_EQ(expected, 1);  // the first frame
  struct Case {
    const char* change;
    std::function<void()> apply;
    bool picture;
  };
  // Four of the eight changes take a picture, so with the first frame's the total ends at 5.
  const Case cases[] = {
      {"nothing but the dots, for three seconds", [] {}, false},
      {"the phase text", [&] { SetText("TextTips", "正在加载最新资源，请稍后"); }, true},
      {"the dots alone", [&] { SetText("TextTips2", "......"); }, false},
      {"the size text shown", [&] { Object("Text_Size").SetActive(true); }, true},
      {"the size and speed text", [&] { SetText("Text_Size", "50%(1/2MB)  (10.00kb/s)"); }, false},
      {"the error text of the hidden network-error panel", [&] { SetText("Text_Tips", "网络异常"); }, false},
      {"the network-error panel shown", [&] { Object("PanelNetError").SetActive(true); }, true},
      {"its error text", [&] { SetText("Text_Tips", "请检查网络后重试"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    c.apply();
    expected += c.picture ? 1 : 0;
    // 180 frames are the three seconds the first case speaks of. Waiting that long also catches a
    // second picture of the same change, since the total must match exactly.
    EXPECT_EQ(Run(180), expected);
  }
}

}  // namespace
}  // namespace tevo
