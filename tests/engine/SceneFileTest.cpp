/*
 * Checks how JSON scene text becomes a SceneDescription and then live objects in the engine.
 * Reading resolves component type names through a registry, creates the components and applies
 * their settings, but leaves the engine alone; LoadScene then builds the hierarchy and wakes the
 * components. Small components defined here expose the settings they received, and Recorder's
 * shared journal shows which callbacks ran. The error tests rely on that split: a bad file must
 * fail with a SceneError during reading, before anything running has changed.
 */
#include "engine/SceneFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Recorder.h"

namespace tevo::engine {
namespace {

using test::Recorder;
using test::TakeJournal;

// A build's setup as a scene carries it.
class BuildSetup : public Component {
 public:
  std::string_view typeName() const override { return "Setup"; }
  // Passes the current value of each field as the fallback, so a setting the scene leaves out
  // keeps the initialiser given below.
  void ApplySettings(SettingsReader& settings) override {
    useSdk = settings.GetBool("useSdk", useSdk);
    cdnUrl = settings.GetString("cdnUrl", cdnUrl);
    version = settings.GetInt("version", version);
    shenHeVersions = settings.GetIntList("shenHeVersions", shenHeVersions);
  }
  bool useSdk = true;
  std::string cdnUrl = "http://default";
  // The 32-bit width sets the range the error cases probe: -2147483648 to 2147483647.
  int32_t version = 0;
  std::vector<int32_t> shenHeVersions;
};

class Mover : public Component {
 public:
  std::string_view typeName() const override { return "Mover"; }
  void ApplySettings(SettingsReader& settings) override { speed = settings.GetFloat("speed", speed); }
  float speed = 1;
};

// Refuses a speed below 0 in its own words.
class Strict : public Component {
 public:
  std::string_view typeName() const override { return "Strict"; }
  void ApplySettings(SettingsReader& settings) override {
    // Throws a standard exception that knows neither file nor place. The scene reader has to add
    // both, which the last test checks.
    if (settings.GetFloat("speed", 0) < 0) throw std::invalid_argument("speed must not be negative");
  }
};

// Builds on RecordingTest, whose SetUp empties the journal, so a test sees just its own callbacks.
class SceneFileTest : public test::RecordingTest {
 protected:
  // These strings are what "type" in the scene texts must match. "Nope" is left out on purpose for
  // the unknown-type case.
  SceneFileTest() {
    registry.Register<Strict>("Strict");
    registry.Register<BuildSetup>("Setup");
    registry.Register<Mover>("Mover");
    registry.Register<Recorder>("Recorder");
  }
  // "launch.json" is merely the label that error messages start with; no such file is opened.
  SceneDescription Read(std::string_view text) { return SceneDescription::FromText(text, "launch.json", registry); }

  ComponentRegistry registry;
};

// Covers nesting, tags, an inactive child, an empty settings object, a component without settings
// and an object without components. 2147483647 is the largest value an int32_t holds, so it must
// pass where one more is refused in the error table.
constexpr std::string_view kGoodScene = R"({
  "name": "Launch",
  "buildIndex": 2,
  "objects": [
    { "name": "Boot", "tag": "Respawn",
      "components": [
        { "type": "Setup", "settings": { "useSdk": false, "cdnUrl": "http://cdn.test/", "version": -7,
                                         "shenHeVersions": [105, 2147483647] } },
        { "type": "Recorder" } ],
      "children": [
        { "name": "Screen", "active": false, "components": [ { "type": "Mover", "settings": { "speed": 2 } } ] },
        { "name": "EventSystem", "components": [ { "type": "Recorder", "settings": {} } ] } ] },
    { "name": "Camera", "tag": "MainCamera" }
  ]
})";

TEST_F(SceneFileTest, AGoodFileBuildsItsHierarchyWithComponentsAndSettings) {
  SceneDescription scene = Read(kGoodScene);
  EXPECT_TRUE(engine->roots().empty()) << "reading creates nothing in the engine";
  EXPECT_TRUE(TakeJournal().empty());
  // The scene is moved in, so it must not be read afterwards; the checks below look at the engine
  // instead.
  engine->LoadScene(std::move(scene));

  EXPECT_EQ(engine->activeScene().name, "Launch");
  EXPECT_EQ(engine->activeScene().buildIndex, 2);
  ASSERT_EQ(engine->roots().size(), 2u);
  GameObject& boot = *engine->roots()[0];
  EXPECT_EQ(boot.name(), "Boot");
  EXPECT_EQ(boot.tag(), "Respawn");
  ASSERT_EQ(boot.childCount(), 2u);
  EXPECT_EQ(boot.GetChild(0)->name(), "Screen");
  EXPECT_FALSE(boot.GetChild(0)->activeSelf());
  EXPECT_TRUE(boot.GetChild(1)->activeSelf());
  EXPECT_EQ(GameObject::FindWithTag("MainCamera"), engine->roots()[1].get());
  EXPECT_EQ(engine->roots()[1]->components().size(), 0u);

  const BuildSetup* setup = boot.GetComponent<BuildSetup>();
  ASSERT_NE(setup, nullptr);
  EXPECT_FALSE(setup->useSdk);
  EXPECT_EQ(setup->cdnUrl, "http://cdn.test/");
  EXPECT_EQ(setup->version, -7);
  EXPECT_EQ(setup->shenHeVersions, (std::vector<int32_t>{105, 2147483647}));
  ASSERT_NE(boot.GetChild(0)->GetComponent<Mover>(), nullptr);
  EXPECT_EQ(boot.GetChild(0)->GetComponent<Mover>()->speed, 2.0f);
  // The parent comes before its child, and OnEnable directly follows Awake on each recorder. Start
  // is absent because no frame has been stepped.
  EXPECT_EQ(TakeJournal(), (test::Lines{"Boot.Awake", "Boot.OnEnable", "EventSystem.Awake", "EventSystem.OnEnable"}))
      << "the inactive Screen's components wait for its activation";
}

TEST_F(SceneFileTest, MissingSettingsKeepTheComponentsDefaults) {
  SceneDescription scene = Read(R"({"objects": [{"name": "Boot", "components": [{"type": "Setup"}]}]})");
  ASSERT_EQ(scene.objects.size(), 1u);
  // The scene is never loaded, so the component is looked at inside the description. It is held as
  // a plain Component, and the cast gives null if the registry built another type.
  const auto* setup = dynamic_cast<const BuildSetup*>(scene.objects[0].components[0].get());
  ASSERT_NE(setup, nullptr);
  EXPECT_TRUE(setup->useSdk);
  EXPECT_EQ(setup->cdnUrl, "http://default");
  EXPECT_EQ(scene.objects[0].tag, "Untagged");
  EXPECT_TRUE(scene.objects[0].active);
}

// The integers beyond 32 bits are chosen so that a silent narrowing would be noticed: 4294967296
// is 2^32 and would turn into 0, and 18446744073709551615 is 2^64 - 1 and would turn into -1.
// 2147483648 and -2147483649 lie one step outside the range.
TEST_F(SceneFileTest, AMalformedFileIsAnErrorNamingTheFileThePlaceAndTheFault) {
  struct Case {
    std::string text;
    std::vector<std::string> words;  // each must appear in the error
  };
  // One object with a Recorder and a Setup; `settings` goes into the Setup.
  auto withSetting = [](const std::string& settings) {
    // The Recorder comes first, which puts the Setup at components[1] in the expected paths. It is
    // also a valid component created before the bad one, so the journal check after the loop means
    // something.
    return R"({"objects": [{"name": "Boot", "components": [{"type": "Recorder"}, {"type": "Setup", "settings": {)" +
           settings + "}}]}]}";
  };
  const Case cases[] = {
      {"{\n  \"objects\": [\n    {\"name\": \"Boot\",}\n  ]\n}", {"not valid JSON", "line 3, column 21"}},
      {"", {"not valid JSON", "line 1"}},
      {R"({"objects": [] )", {"not valid JSON"}},
      {R"({"buildIndex": 1e999, "objects": []})", {"not valid JSON", "number overflow"}},
      {"{\"objects\": [{\"name\": \"A\", \"x\": " + std::string(200, '[') + std::string(200, ']') + "}]}",
       {"not valid JSON", "line 1, column 158", "nested deeper than 128 levels at byte 157"}},
      {"[]", {"a scene must be an object"}},
      {R"({"name": "Launch"})", {"no \"objects\""}},
      {R"({"objects": [], "objcts": []})", {"unknown key \"objcts\""}},
      {R"({"objects": {}})", {"objects", "expected a list"}},
      {R"({"buildIndex": "1", "objects": []})", {"buildIndex", "expected an integer"}},
      {R"({"buildIndex": 4294967296, "objects": []})", {"buildIndex", "32 bits"}},
      {R"({"name": 3, "objects": []})", {"launch.json: name: expected a text"}},
      {R"({"objects": [{"name": "Boot", "colour": "red"}]})", {"objects[0]", "unknown key \"colour\""}},
      {R"({"objects": [{"name": "A"}, {"tag": "B"}]})", {"objects[1]", "no \"name\""}},
      {R"({"objects": [{"name": "A", "active": "yes"}]})", {"objects[0].active", "expected a boolean", "a text"}},
      {R"({"objects": [{"name": "A", "tag": 1}]})", {"objects[0].tag", "expected a text"}},
      {R"({"objects": [{"name": "A", "components": [{"settings": {}}]}]})", {"objects[0].components[0]", "no \"type\""}},
      {R"({"objects": [{"name": "A", "components": [{"type": "Recorder"}, {"type": "Nope"}]}]})",
       {"objects[0].components[1].type", "unknown component type \"Nope\""}},
      {R"({"objects": [{"name": "A", "components": [{"type": "Setup", "settings": []}]}]})",
       {"objects[0].components[0].settings", "expected an object"}},
      {withSetting(R"("useSdk": 1)"), {"objects[0].components[1].settings.useSdk", "expected a boolean", "an integer"}},
      {withSetting(R"("cdnUrl": null)"), {"objects[0].components[1].settings.cdnUrl", "expected a text", "null"}},
      {withSetting(R"("version": 1.5)"), {"settings.version", "expected an integer", "a number"}},
      {withSetting(R"("useSkd": false)"), {"objects[0].components[1].settings", "unknown setting \"useSkd\""}},
      {withSetting(R"("version": 2147483648)"), {"settings.version", "32 bits"}},
      {withSetting(R"("version": -2147483649)"), {"settings.version", "32 bits"}},
      {withSetting(R"("version": 18446744073709551615)"), {"settings.version", "32 bits"}},
      {withSetting(R"("shenHeVersions": [1, 9223372036854775808])"), {"settings.shenHeVersions[1]", "32 bits"}},
      {withSetting(R"("shenHeVersions": [1, "2"])"), {"settings.shenHeVersions[1]", "expected an integer"}},
      {withSetting(R"("shenHeVersions": 105)"), {"settings.shenHeVersions", "expected a list"}},
      {R"({"objects": [{"name": "A", "children": [{"name": "B", "components": [{"type": "Mover", "settings": {"speed": "fast"}}]}]}]})",
       {"objects[0].children[0].components[0].settings.speed", "expected a number"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Read(c.text);
      // Records the failure and goes on, so one accepted text does not hide the remaining rows.
      ADD_FAILURE() << "no error";
    } catch (const SceneError& e) {
      const std::string what = e.what();
      // Searching backwards from position 0 can match nowhere but at the start, so this tests for
      // a prefix.
      EXPECT_EQ(what.rfind("launch.json: ", 0), 0u) << what;
      for (const auto& word : c.words) EXPECT_NE(what.find(word), std::string::npos) << "'" << word << "' not in: " << what;
    }
  }
  EXPECT_TRUE(TakeJournal().empty()) << "no component of a bad file ever awoke";
}

TEST_F(SceneFileTest, ABadFileChangesNothingInTheRunningEngine) {
  engine->LoadScene(Read(kGoodScene));
  StepFrames(1);
  TakeJournal();
  // A copy of the list, so the later comparison tells whether the very same objects are still the
  // roots.
  const auto rootsBefore = engine->roots();

  const auto file = data.path() / "broken.json";
  // The first object is valid and the second is not, so a loader that built objects while reading
  // would leave "New" behind. The temporary stream closes at the end of the statement, before the
  // file is loaded.
  std::ofstream(file) << R"({"name": "Broken", "buildIndex": 9, "objects": [
      {"name": "New", "components": [{"type": "Recorder"}]},
      {"name": "Bad", "components": [{"type": "Recorder"}, {"type": "Missing"}]}]})";
  // LoadSceneFile is given no registry, and the fixture's own one does not count here. Recorder
  // must be known globally, or the error would name objects[0] instead of the type "Missing".
  ComponentRegistry::Global().Register<Recorder>("Recorder");
  try {
    engine->LoadSceneFile(file);
    ADD_FAILURE() << "no error";
  } catch (const SceneError& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("objects[1].components[1].type"), std::string::npos) << e.what();
  }
  EXPECT_EQ(engine->roots(), rootsBefore);
  EXPECT_EQ(GameObject::Find("New"), nullptr);
  EXPECT_EQ(engine->activeScene().name, "Launch");
  StepFrames(1);
  const test::Lines frame = TakeJournal();
  // Exactly one update shows that the old scene still runs and was not loaded a second time.
  EXPECT_EQ(std::count(frame.begin(), frame.end(), "Boot.Update"), 1);
  EXPECT_EQ(std::count(frame.begin(), frame.end(), "New.Awake"), 0);
  EXPECT_EQ(std::count(frame.begin(), frame.end(), "Boot.OnDestroy"), 0);
}

TEST_F(SceneFileTest, AMissingFileIsAnErrorNamingIt) {
  const auto file = data.path() / "nowhere.json";
  try {
    SceneDescription::LoadFromFile(file, registry);
    ADD_FAILURE() << "no error";
  } catch (const SceneError& e) {
    EXPECT_NE(std::string(e.what()).find("nowhere.json"), std::string::npos) << e.what();
  }
}

TEST_F(SceneFileTest, AComponentRefusingItsSettingsInItsOwnWordsStillGivesTheFileAndThePlace) {
  try {
    // -1 is a valid number, so the reader accepts it and the component itself refuses it. The
    // reported place ends at "settings", without ".speed", because the component's exception does
    // not say which key it was about.
    Read(R"({"objects": [{"name": "A", "components": [{"type": "Strict", "settings": {"speed": -1}}]}]})");
    FAIL() << "no error";
  } catch (const SceneError& e) {
    EXPECT_NE(std::string(e.what()).find("launch.json: objects[0].components[0].settings: speed must not be negative"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace tevo::engine
