// The network-error and repair dialogs of the sample scenes, drawn at each screen shape the update
// screen is made for (16:9, 4:3 and 19.5:9 at the scenes' reference height of 1080 pixels): a
// dimmed backdrop, every text whole inside its box, and the status line behind left whole (not cut
// by the box's edge). The boxes stand on the progress panel (anchored to the bottom, 20 pixels
// above the status line), so the status line stays whole in a lower window too.
//
// A text's pixels are found by drawing the screen with the text and without it: what differs is
// the glyphs, wherever they end up.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "boot/LayerComponents.h"
#include "common/LaunchFixture.h"
#include "config/CHelper.h"
#include "engine/GameObject.h"
#include "engine/SceneFile.h"
#include "engine/ui/Layout.h"
#include "engine/ui/UiRenderer.h"
#include "engine/ui/Widgets.h"
#include "ui/UpdateCodeAndResources.h"

namespace tevo {
namespace {

using engine::GameObject;

struct Shape {
  const char* scene;  // under samples/
  int width;
  int height;
};

// The pixels that a change of the screen changed, and the box around them.
struct Changed {
  int count = 0;
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; right < left when nothing changed

  bool Within(const engine::Rect& r, int margin) const {
    return left >= static_cast<int>(r.x) + margin && top >= static_cast<int>(r.y) + margin &&
           right < static_cast<int>(r.x + r.width) - margin && bottom < static_cast<int>(r.y + r.height) - margin;
  }
  bool Meets(const engine::Rect& r) const {
    return count > 0 && right >= static_cast<int>(r.x) && left < static_cast<int>(r.x + r.width) &&
           bottom >= static_cast<int>(r.y) && top < static_cast<int>(r.y + r.height);
  }
};

std::string Describe(const Changed& c) {
  return std::to_string(c.count) + " pixels in x " + std::to_string(c.left) + ".." + std::to_string(c.right) + ", y " +
         std::to_string(c.top) + ".." + std::to_string(c.bottom);
}

std::string Describe(const engine::Rect& r) {
  return "x " + std::to_string(r.x) + " + " + std::to_string(r.width) + ", y " + std::to_string(r.y) + " + " +
         std::to_string(r.height);
}

class DialogLayoutTest : public test::LaunchFixture, public ::testing::WithParamInterface<Shape> {
 protected:
  engine::EngineOptions Options() override {
    engine::EngineOptions options = LaunchFixture::Options();
    options.drawUi = true;
    options.screen.width = GetParam().width;
    options.screen.height = GetParam().height;
    options.screen.safeArea = {0, 0, static_cast<float>(GetParam().width), static_cast<float>(GetParam().height)};
    return options;
  }

  // The scene's "PreloadUI" object, with a setup component, as the update screen's tests load it.
  void SetUp() override {
    LaunchFixture::SetUp();
    CHelper::CreatePath();
    std::ifstream file(std::filesystem::path(TEVO_SOURCE_DIR) / "samples" / GetParam().scene);
    const auto sample = nlohmann::ordered_json::parse(file);
    nlohmann::ordered_json scene = {{"name", "Launch"}, {"buildIndex", 0}, {"objects", nlohmann::ordered_json::array()}};
    scene["objects"].push_back({{"name", "Setup"}, {"components", {{{"type", "GameSetup"}, {"settings", {{"useSdk", false}}}}}}});
    for (const auto& object : sample["objects"]) {
      if (object["name"] == "PreloadUI") scene["objects"].push_back(object);
    }
    RegisterLayerComponents();
    engine->LoadScene(
        engine::SceneDescription::FromText(scene.dump(), "update screen", engine::ComponentRegistry::Global()));
    ASSERT_NE(UpdateCodeAndResources::instance(), nullptr);
    // The dots run on every frame; hidden, they leave two drawings of the same screen equal.
    Object("TextTips2").SetActive(false);
    StepFrames(2);
  }

  GameObject& Object(std::string_view name, GameObject* under = nullptr) const {
    GameObject* root = under != nullptr ? under : &UpdateCodeAndResources::instance()->gameObject();
    GameObject* found = UpdateCodeAndResources::Find(root, name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }

  std::vector<uint8_t> Draw() {
    StepFrames(1);
    const engine::FrameView frame = engine->renderer()->frame();
    std::vector<uint8_t> pixels(static_cast<size_t>(frame.height) * static_cast<size_t>(frame.width) * 4);
    for (int y = 0; y < frame.height; ++y) {
      std::copy_n(frame.pixels + static_cast<ptrdiff_t>(y) * frame.pitch, frame.width * 4,
                  pixels.begin() + static_cast<ptrdiff_t>(y) * frame.width * 4);
    }
    return pixels;
  }

  Changed Diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    Changed c;
    c.left = GetParam().width;
    c.top = GetParam().height;
    for (int y = 0; y < GetParam().height; ++y) {
      for (int x = 0; x < GetParam().width; ++x) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(GetParam().width) + static_cast<size_t>(x)) * 4;
        if (std::equal(a.begin() + static_cast<ptrdiff_t>(at), a.begin() + static_cast<ptrdiff_t>(at) + 3,
                       b.begin() + static_cast<ptrdiff_t>(at))) {
          continue;
        }
        ++c.count;
        c.left = std::min(c.left, x);
        c.right = std::max(c.right, x);
        c.top = std::min(c.top, y);
        c.bottom = std::max(c.bottom, y);
      }
    }
    return c;
  }

  // The glyphs of `object`'s text as the screen shows it now.
  Changed Glyphs(GameObject& object) {
    auto* text = object.GetComponent<engine::Text>();
    const std::string shown = text->text();
    const auto with = Draw();
    text->set_text("");
    const auto without = Draw();
    text->set_text(shown);
    return Diff(with, without);
  }

  int Luminance(const std::vector<uint8_t>& pixels, int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(GetParam().width) + static_cast<size_t>(x)) * 4;
    return pixels[at] + pixels[at + 1] + pixels[at + 2];
  }
};

struct Dialog {
  const char* panel;
  std::vector<const char*> texts;  // under the dialog's box
};

TEST_P(DialogLayoutTest, DialogsDimTheScreenKeepTheirTextsInsideTheirBoxesAndLeaveTheStatusLineWhole) {
  GameObject& status = Object("TextTips");
  status.GetComponent<engine::Text>()->set_text("正在下载最新资源，请稍后");
  const Changed statusAlone = Glyphs(status);
  ASSERT_GT(statusAlone.count, 100) << "the glyphs were not drawn (is fonts-noto-cjk installed?)";

  const Dialog dialogs[] = {
      {"PanelNetError", {"Text_Tips", "btn_quit"}},
      {"PanelRepairClient", {"Text_Content", "btn_confirm", "btn_cancel"}},
  };
  // The longest texts the layer puts into the network-error panel.
  const std::vector<std::string> errorTips = {"无法连接到服务器", "存储空间不足，还需要 12345.67MB，请清理后重试"};
  for (const Dialog& d : dialogs) {
    SCOPED_TRACE(d.panel);
    GameObject& panel = Object(d.panel);
    const auto before = Draw();
    panel.SetActive(true);
    const auto shown = Draw();
    GameObject& box = Object("Dialog", &panel);
    const engine::Rect boxRect = engine::ResolveRect(box);

    // The backdrop: the screen outside the box is darker than it was, everywhere it was lit.
    const int w = GetParam().width, h = GetParam().height;
    const int sides[][2] = {{10, h / 2}, {w / 2, 10}, {w / 2, h - 10}, {w - 10, h - 10}};
    int outside = 0;
    for (const auto& p : sides) {
      if (p[0] >= boxRect.x && p[0] < boxRect.x + boxRect.width && p[1] >= boxRect.y && p[1] < boxRect.y + boxRect.height) {
        continue;  // under the box itself
      }
      ++outside;
      EXPECT_LT(Luminance(shown, p[0], p[1]), Luminance(before, p[0], p[1])) << "at " << p[0] << "," << p[1];
    }
    EXPECT_GE(outside, 3);

    // Every text whole inside its own rectangle (not clipped at an edge), and that inside the box.
    std::vector<std::vector<std::string>> variants;
    for (const char* name : d.texts) {
      GameObject& object = Object(name, &box);
      const engine::Rect own = engine::ResolveRect(object);
      EXPECT_TRUE(own.x >= boxRect.x && own.y >= boxRect.y && own.x + own.width <= boxRect.x + boxRect.width &&
                  own.y + own.height <= boxRect.y + boxRect.height)
          << name << " at " << Describe(own) << " leaves the box at " << Describe(boxRect);
      std::vector<std::string> texts = {object.GetComponent<engine::Text>()->text()};
      if (std::string_view(name) == "Text_Tips") texts = errorTips;
      for (const std::string& text : texts) {
        object.GetComponent<engine::Text>()->set_text(text);
        const Changed glyphs = Glyphs(object);
        EXPECT_GT(glyphs.count, 50) << name << ": " << text;
        EXPECT_TRUE(glyphs.Within(own, 1)) << name << " \"" << text << "\": " << Describe(glyphs) << " against "
                                           << Describe(own);
      }
    }

    // The status line behind the dialog: whole, dimmed, and apart from the box.
    const Changed statusBehind = Glyphs(status);
    EXPECT_FALSE(statusAlone.Meets(boxRect)) << "the box at " << Describe(boxRect) << " covers part of the status line at "
                                             << Describe(statusAlone);
    EXPECT_EQ(statusBehind.left, statusAlone.left);
    EXPECT_EQ(statusBehind.right, statusAlone.right);
    EXPECT_EQ(statusBehind.top, statusAlone.top);
    EXPECT_EQ(statusBehind.bottom, statusAlone.bottom);
    panel.SetActive(false);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DialogLayoutTest,
                         ::testing::Values(Shape{"boot/scene.json", 1920, 1080}, Shape{"boot/scene.json", 1440, 1080},
                                           Shape{"boot/scene.json", 2340, 1080}, Shape{"release/scene.json", 1920, 1080},
                                           Shape{"release/scene.json", 1440, 1080},
                                           Shape{"release/scene.json", 2340, 1080}),
                         [](const ::testing::TestParamInfo<Shape>& shape) {
                           return std::string(shape.param.scene[0] == 'b' ? "Boot" : "Release") +
                                  std::to_string(shape.param.width) + "x" + std::to_string(shape.param.height);
                         });

}  // namespace
}  // namespace tevo
