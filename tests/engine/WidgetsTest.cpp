/*
 * Tests the UI widgets and what surrounds them: value limits, pointer notifications, widget
 * settings in scene files, the screen description and the lookup of sprites. Most tests build
 * objects on the fixture's engine and read back state, while the pointer tests let probes write
 * into one shared journal, so the order across components can be compared. Settings tests go
 * through SceneDescription::FromText with the global registry, which already knows the widget
 * types. Fixtures that need a different engine override Options, which starts from the base
 * options and changes one part.
 */
#include "engine/ui/Widgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/EngineFixture.h"
#include "engine/GameObject.h"
#include "engine/Package.h"
#include "engine/SceneFile.h"
#include "engine/ui/PointerEvents.h"

namespace tevo::engine {
namespace {

using Lines = std::vector<std::string>;

// Writes "<name>.<notification>" for every pointer notification into a shared journal, and can be
// told to do something when pressed.
class PointerProbe : public Component, public IPointerHandler {
 public:
  // The journal is kept by reference and shared between probes, which makes their relative order
  // visible. It must outlive the last notification.
  PointerProbe(std::string name, Lines& journal) : m_name(std::move(name)), m_journal(journal) {}
  std::string_view typeName() const override { return "PointerProbe"; }

  // Writes the entry before running the hook, so the press is in the journal even if the hook
  // throws or hides the object.
  void OnPointerDown(const PointerEventData& data) override {
    Note("down", data);
    if (onDown) onDown();
  }
  void OnPointerUp(const PointerEventData& data) override { Note("up", data); }
  void OnPointerClick(const PointerEventData& data) override { Note("click", data); }
  void OnDrop(const PointerEventData& data) override { Note("drop", data); }

  // Empty unless a test sets it, hence the check before the call.
  std::function<void()> onDown;

 private:
  // The coordinate is cut to a whole number: x = 7 on "first" gives "first.down@7", and an event
  // sent without a position shows "@0" in these tests.
  void Note(const char* what, const PointerEventData& data) {
    m_journal.push_back(m_name + "." + what + "@" + std::to_string(static_cast<int>(data.x)));
  }
  std::string m_name;
  Lines& m_journal;
};

class WidgetsTest : public test::EngineFixture {};

TEST_F(WidgetsTest, SliderValueAndFillAmountAreKeptWithinZeroAndOne) {
  struct Case {
    float given;
    float kept;
  };
  // NaN compares false with everything, so a plain min/max clamp could let it through; it has to
  // become 0. Its row follows the one for 3, which leaves 1 behind, so a setter that ignored NaN
  // would fail here too.
  const Case cases[] = {{-0.5f, 0}, {0, 0},  {0.25f, 0.25f}, {1, 1}, {3, 1},
                        {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 1}};
  auto& object = GameObject::Create("Bar");
  auto& slider = object.AddComponent<Slider>();
  auto& image = object.AddComponent<Image>();
  for (const Case& c : cases) {
    slider.set_value(c.given);
    image.set_fillAmount(c.given);
    EXPECT_EQ(slider.value(), c.kept) << "given " << c.given;
    EXPECT_EQ(image.fillAmount(), c.kept) << "given " << c.given;
  }
}

TEST_F(WidgetsTest, RectTransformOfAddsOneOnlyWhenTheObjectHasNone) {
  auto& object = GameObject::Create("Button");
  RectTransform& added = RectTransform::Of(object);
  EXPECT_EQ(added.localScale, (Vector3{1, 1, 1}));
  // Changes the component before the second call, which must return this same object and not a
  // fresh one with scale 1.
  added.localScale = {2, 2, 1};
  EXPECT_EQ(&RectTransform::Of(object), &added);
  EXPECT_EQ(object.components().size(), 1u);
}

// A panel with two probes around a disabled probe and a widget that handles nothing, a hidden
// child and a shown child.
class PointerEventsTest : public test::EngineFixture {
 protected:
  // The base SetUp comes first because the objects need its engine. The order of the AddComponent
  // calls is the order in which the tests expect the probes to be told.
  void SetUp() override {
    EngineFixture::SetUp();
    panel = &GameObject::Create("Panel");
    first = &panel->AddComponent<PointerProbe>("first", journal);
    // A disabled handler between two enabled ones: it must be skipped without ending the round for
    // "second".
    panel->AddComponent<PointerProbe>("off", journal).set_enabled(false);
    panel->AddComponent<Text>();
    second = &panel->AddComponent<PointerProbe>("second", journal);
    hidden = &GameObject::Create("Hidden", panel);
    hidden->AddComponent<PointerProbe>("hidden", journal);
    hidden->SetActive(false);
    shown = &GameObject::Create("Shown", panel);
    shown->AddComponent<PointerProbe>("shown", journal);
  }

  Lines journal;
  GameObject* panel = nullptr;
  GameObject* hidden = nullptr;
  GameObject* shown = nullptr;
  PointerProbe* first = nullptr;
  PointerProbe* second = nullptr;
};

// A tap is three full rounds: both probes hear the press, then both the release, then both the
// click, rather than one probe getting all three first. The x values tell the tap's entries from
// the drop's.
TEST_F(PointerEventsTest, ATapReachesTheEnabledHandlersInComponentOrder) {
  PointerEvents::Tap(*panel, {.x = 7});
  PointerEvents::Drop(*panel, {.x = 8});
  EXPECT_EQ(journal, (Lines{"first.down@7", "second.down@7", "first.up@7", "second.up@7", "first.click@7",
                            "second.click@7", "first.drop@8", "second.drop@8"}));
}

TEST_F(PointerEventsTest, NotificationsReachOnlyObjectsActiveInTheHierarchy) {
  struct Case {
    const char* what;
    // A function and not a pointer, because calling it may first change the hierarchy. It runs
    // just before the click.
    std::function<GameObject*()> target;
    Lines expected;
  };
  // The rows depend on their order: the third hides the panel and the fourth shows it again. In
  // the third the target is still active itself, and its parent alone keeps the click away.
  const Case cases[] = {
      {"an inactive object", [&] { return hidden; }, {}},
      {"an active child", [&] { return shown; }, {"shown.click@0"}},
      {"a child of an inactive parent",
       [&] {
         panel->SetActive(false);
         return shown;
       },
       {}},
      {"the reactivated parent",
       [&] {
         panel->SetActive(true);
         return panel;
       },
       {"first.click@0", "second.click@0"}},
  };
  for (const Case& c : cases) {
    journal.clear();
    PointerEvents::Click(*c.target());
    EXPECT_EQ(journal, c.expected) << c.what;
  }
}

TEST_F(PointerEventsTest, AHandlerThatHidesItsObjectEndsTheTapThere) {
  // The object goes inactive in the middle of the press round. "second" must not hear the press
  // and no release or click may follow, so activity has to be checked again between handlers and
  // between rounds.
  first->onDown = [&] { panel->SetActive(false); };
  PointerEvents::Tap(*panel);
  EXPECT_EQ(journal, (Lines{"first.down@0"}));
}

TEST_F(PointerEventsTest, AThrowingHandlerIsLoggedAndTheOthersStillHearIt) {
  first->onDown = [] { throw std::runtime_error("button broke"); };
  PointerEvents::Press(*panel);
  EXPECT_EQ(journal, (Lines{"first.down@0", "second.down@0"}));
  // The message is put together from the component's typeName, the callback and the object's name.
  // The exception must not reach the caller of Press.
  EXPECT_TRUE(log.Contains(LogLevel::Error, "exception in PointerProbe.OnPointerDown on 'Panel': button broke"));
}

TEST_F(WidgetsTest, ASceneFileSetsWidgetsAndTheirEnabledFlags) {
  // "enabled" stands beside "type" and not inside "settings". The slider's 1.5 is out of range on
  // purpose: a value from a file must be limited to 1 like one set in code. The fractions are
  // exact in binary, so they can be compared for equality.
  constexpr std::string_view kScene = R"({ "name": "Update", "objects": [
    { "name": "Panel", "components": [
        { "type": "RectTransform", "settings": { "width": 640, "height": 360.5, "scale": [2, 1.5, 0.5] } },
        { "type": "CanvasGroup", "settings": { "alpha": 0.25 } },
        { "type": "Text", "enabled": true, "settings": { "text": "正在检查最新版本" } },
        { "type": "Slider", "settings": { "value": 1.5 } },
        { "type": "Image", "enabled": false, "settings": { "fillAmount": 0.75 } } ] } ] })";
  engine->LoadScene(SceneDescription::FromText(kScene, "update.json", ComponentRegistry::Global()));
  StepFrames(1);

  GameObject* panel = GameObject::Find("Panel");
  ASSERT_NE(panel, nullptr);
  const auto* rect = panel->GetComponent<RectTransform>();
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->width, 640);
  EXPECT_EQ(rect->height, 360.5f);
  EXPECT_EQ(rect->localScale, (Vector3{2, 1.5f, 0.5f}));
  EXPECT_EQ(panel->GetComponent<CanvasGroup>()->alpha, 0.25f);
  EXPECT_EQ(panel->GetComponent<Text>()->text(), "正在检查最新版本");
  EXPECT_TRUE(panel->GetComponent<Text>()->isActiveAndEnabled());
  EXPECT_EQ(panel->GetComponent<Slider>()->value(), 1);
  EXPECT_EQ(panel->GetComponent<Image>()->fillAmount(), 0.75f);
  // GetComponent finds the image although it is disabled, so the flag can be read.
  EXPECT_FALSE(panel->GetComponent<Image>()->enabled());
}

// Each row is a single component in an otherwise valid scene, so its place is
// objects[0].components[0]. "#12345" has five digits where six or eight are needed, while
// "#GG0000" has the right length but G is not a hex digit. The error is searched for as a part of
// the message, so a row may name just its beginning.
TEST_F(WidgetsTest, BadWidgetSettingsAreSceneErrorsNamingThePlace) {
  struct Case {
    const char* component;
    const char* error;
  };
  const Case cases[] = {
      {R"({ "type": "Image", "enabled": "no" })", "objects[0].components[0].enabled: expected a boolean, got a text"},
      {R"({ "type": "RectTransform", "settings": { "scale": [1, 2] } })",
       "objects[0].components[0].settings.scale: expected three numbers"},
      {R"({ "type": "RectTransform", "settings": { "scale": [1, "2", 3] } })",
       "objects[0].components[0].settings.scale[1]: expected a number, got a text"},
      {R"({ "type": "Slider", "settings": { "value": "full" } })",
       "objects[0].components[0].settings.value: expected a number"},
      {R"({ "type": "Text", "settings": { "txt": "a" } })", "unknown setting \"txt\""},
      {R"({ "type": "Text", "visible": true })", "unknown key \"visible\""},
      {R"({ "type": "Image", "settings": { "color": "#12345" } })",
       "objects[0].components[0].settings.color: expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      {R"({ "type": "Slider", "settings": { "fill": "#GG0000" } })",
       "objects[0].components[0].settings.fill: expected \"#RRGGBB\""},
      {R"({ "type": "Text", "settings": { "alignment": "middle" } })",
       "objects[0].components[0].settings.alignment: expected \"left\", \"center\" or \"right\""},
      {R"({ "type": "RectTransform", "settings": { "pivot": [0.5] } })",
       "objects[0].components[0].settings.pivot: expected two numbers [x, y]"},
  };
  for (const Case& c : cases) {
    const std::string scene = std::string(R"({ "objects": [ { "name": "Panel", "components": [ )") + c.component + " ] } ] }";
    try {
      SceneDescription::FromText(scene, "update.json", ComponentRegistry::Global());
      ADD_FAILURE() << "accepted " << c.component;
    } catch (const SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

class ScreenSettingsTest : public test::EngineFixture {
 protected:
  // Extends the base options instead of replacing them, so whatever else the fixture sets up stays
  // in force.
  EngineOptions Options() override {
    EngineOptions options = EngineFixture::Options();
    options.screen = {.width = 1080, .height = 2340, .safeArea = {0, 80, 1080, 2200},
                      .orientation = ScreenOrientation::Portrait};
    return options;
  }
};

TEST_F(ScreenSettingsTest, TheHostsScreenReachesTheEngineAndCanChange) {
  EXPECT_EQ(engine->screen().width, 1080);
  EXPECT_EQ(engine->screen().height, 2340);
  EXPECT_EQ(engine->screen().safeArea.y, 80);
  EXPECT_EQ(engine->screen().orientation, ScreenOrientation::Portrait);
  // Passes a whole new description. The members not named here, such as safeArea, get their
  // defaults and not the values of the previous screen.
  engine->SetScreen({.width = 2340, .height = 1080, .orientation = ScreenOrientation::LandscapeRight});
  EXPECT_EQ(engine->screen().width, 2340);
  EXPECT_EQ(engine->screen().orientation, ScreenOrientation::LandscapeRight);
}

}  // namespace
}  // namespace tevo::engine

namespace tevo::engine {
namespace {

// An engine without a drawn screen (a terminal view, or none) on a folder package with one PNG.
class ImageSpriteTest : public test::EngineFixture {
 protected:
  // The folder and its file must exist before the package is opened on them. The content is no
  // real image, which is enough because these tests depend on the sprite being present, not on
  // decoding it.
  EngineOptions Options() override {
    EngineOptions options = EngineFixture::Options();
    const std::filesystem::path folder = data.path() / "sprites";
    std::filesystem::create_directories(folder / "ui");
    std::ofstream(folder / "ui/present.png") << "png bytes";
    options.package = Package::Open(folder);
    return options;
  }
};

// Whatever draws the screen, a sprite the package lacks is logged once per name with the object
// that names it: an error, or a warning when the scene marks it optional.
TEST_F(ImageSpriteTest, AMissingSpriteIsLoggedAtStartOncePerNameWithTheObjectThatNamesIt) {
  // LogoA and LogoB name the same absent file, so one error must appear and it must name LogoA.
  // Badge lacks its file too, but "spriteOptional" lowers that to a warning. Present names the one
  // file the package has and must cause no error.
  engine->LoadScene(SceneDescription::FromText(R"({"name": "Ui", "objects": [
      {"name": "Present", "components": [{"type": "RectTransform"}, {"type": "Image", "settings": {"sprite": "ui/present.png"}}]},
      {"name": "LogoA", "components": [{"type": "RectTransform"}, {"type": "Image", "settings": {"sprite": "ui/logo.png"}}]},
      {"name": "LogoB", "components": [{"type": "RectTransform"}, {"type": "Image", "settings": {"sprite": "ui/logo.png"}}]},
      {"name": "Badge", "components": [{"type": "RectTransform"},
                                       {"type": "Image", "settings": {"sprite": "ui/badge.png", "spriteOptional": true}}]}]})",
                                               "sprites", ComponentRegistry::Global()));
  StepFrames(1);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "ui: no sprite ui/logo.png in the package (the Image of LogoA)"));
  EXPECT_FALSE(log.Contains(LogLevel::Error, "the Image of LogoB")) << "once per name";
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "ui: no sprite ui/badge.png in the package (the Image of Badge)"));
  EXPECT_FALSE(log.Contains(LogLevel::Error, "ui/present.png"));
  // The single error is the one for ui/logo.png; a second would mean that the repeat or the
  // optional sprite was reported as an error as well.
  EXPECT_EQ(log.Count(LogLevel::Error), 1u);

  // A sprite set later by the game is looked up too.
  GameObject* present = nullptr;
  for (const auto& root : engine->roots()) {
    if (root->name() == "Present") present = root.get();
  }
  ASSERT_NE(present, nullptr);
  // Uses a name not reported before, since a repeated one would stay silent. No frame is stepped
  // after this, so the lookup has to happen within the call.
  present->GetComponent<Image>()->set_sprite("ui/other.png");
  EXPECT_TRUE(log.Contains(LogLevel::Error, "ui: no sprite ui/other.png in the package (the Image of Present)"));
}

}  // namespace
}  // namespace tevo::engine
