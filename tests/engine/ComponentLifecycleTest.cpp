/*
 * Drives a live engine frame by frame and compares the callbacks its components receive with an
 * expected journal, including their order. Recorder components write lines such as "A.Awake" and
 * can run a hook inside a callback, which lets a test spawn objects or throw at a chosen moment.
 * TakeJournal hands over the lines and empties the journal, so an expectation covers only what
 * happened since the last take, and Count sees only lines not yet taken. Many tests therefore take
 * the journal once after their setup and drop the result. The last two tests cover the engine's
 * scene-loaded subscribers.
 */
#include "engine/Component.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Recorder.h"
#include "engine/SceneFile.h"

namespace tevo::engine {
namespace {

using test::Count;
using test::Lines;
using test::Note;
using test::Recorder;
using test::TakeJournal;

class ComponentLifecycleTest : public test::RecordingTest {};

// Looks for the other component of its scene in Awake and in Start.
class Seeker : public Component {
 public:
  void Awake() override { Note(std::string("Awake sees partner: ") + (FindPartner() ? "yes" : "no")); }
  void Start() override { Note(std::string("Start sees partner: ") + (FindPartner() ? "yes" : "no")); }

 private:
  // Needs both the object and its Recorder, so an object that exists without its component still
  // counts as no partner.
  static bool FindPartner() {
    GameObject* other = GameObject::Find("Partner");
    return other != nullptr && other->GetComponent<Recorder>() != nullptr;
  }
};

TEST_F(ComponentLifecycleTest, AwakeRunsAtCreationAndStartOnceBeforeTheFirstUpdate) {
  Recorded("A");
  EXPECT_EQ(TakeJournal(), (Lines{"A.Awake", "A.OnEnable"}));
  StepFrames(1);
  EXPECT_EQ(TakeJournal(), (Lines{"A.Start", "A.Update", "A.LateUpdate"}));
  StepFrames(2);
  // The earlier take removed the first frame's lines, so 0 here means that Start did not run a
  // second time.
  EXPECT_EQ(Count("A.Start"), 0);
  EXPECT_EQ(Count("A.Update"), 2);
}

TEST_F(ComponentLifecycleTest, ASceneAwakesOnlyOnceAllItsComponentsExist) {
  // The seeker comes first in the scene, so its partner does not exist yet when it is created.
  SceneDescription scene;
  scene.objects.push_back(test::SceneNode("Seeker", {std::make_shared<Seeker>()}));
  scene.objects.push_back(test::SceneNode("Partner", {std::make_shared<Recorder>()}));
  engine->LoadScene(std::move(scene));
  // The seeker awakes first and still finds its partner, so the engine must create all components
  // of the scene before it awakes any of them.
  EXPECT_EQ(TakeJournal(), (Lines{"Awake sees partner: yes", "Partner.Awake", "Partner.OnEnable"}));
  StepFrames(1);
  EXPECT_EQ(TakeJournal(), (Lines{"Start sees partner: yes", "Partner.Start", "Partner.Update", "Partner.LateUpdate"}));
}

TEST_F(ComponentLifecycleTest, AComponentAddedDuringAFrameStartsInTheNextFrame) {
  Recorded("Spawner", {{"Update", [](Recorder& self) {
                          // The hook runs in every Update; the check for the child makes it spawn
                          // only in the first frame.
                          if (!self.gameObject().FindChild("Spawned")) Recorded("Spawned", {}, &self.gameObject());
                        }}});
  StepFrames(1);
  // The new component awakes at once, in the middle of the spawner's Update, but gets neither
  // Update nor LateUpdate in that frame.
  EXPECT_EQ(TakeJournal(), (Lines{"Spawner.Awake", "Spawner.OnEnable", "Spawner.Start", "Spawner.Update",
                                  "Spawned.Awake", "Spawned.OnEnable", "Spawner.LateUpdate"}));
  StepFrames(1);
  // The pending Start comes before all updates of the frame, even before that of the older
  // Spawner.
  EXPECT_EQ(TakeJournal(), (Lines{"Spawned.Start", "Spawner.Update", "Spawned.Update", "Spawner.LateUpdate",
                                  "Spawned.LateUpdate"}));
}

TEST_F(ComponentLifecycleTest, ADisabledComponentGetsNoFrameCallbacksAndStartsWhenFirstEnabled) {
  Recorder& a = Recorded("A");
  // Disabled before its first frame, so Start is still owed; it runs only after the component is
  // enabled again.
  a.set_enabled(false);
  StepFrames(2);
  EXPECT_EQ(TakeJournal(), (Lines{"A.Awake", "A.OnEnable", "A.OnDisable"}));
  EXPECT_FALSE(a.isActiveAndEnabled());

  a.set_enabled(true);
  // Setting the value it already has must do nothing, so the journal shows a single OnEnable.
  a.set_enabled(true);
  StepFrames(1);
  EXPECT_EQ(TakeJournal(), (Lines{"A.OnEnable", "A.Start", "A.Update", "A.LateUpdate"}));

  a.set_enabled(false);
  a.set_enabled(true);
  StepFrames(1);
  // Switching off and on between two frames tells the component both times, but Start does not
  // come again.
  EXPECT_EQ(TakeJournal(), (Lines{"A.OnDisable", "A.OnEnable", "A.Update", "A.LateUpdate"}));
}

TEST_F(ComponentLifecycleTest, DeactivatingAParentSilencesItsChildrenUntilReactivated) {
  Recorder& parent = Recorded("Parent");
  Recorder& child = Recorded("Child", {}, &parent.gameObject());
  Recorder& off = Recorded("Off", {}, &parent.gameObject());
  // Disabled by its own switch, so neither turning the parent off nor turning it on may reach it.
  off.set_enabled(false);
  StepFrames(1);
  TakeJournal();

  parent.gameObject().SetActive(false);
  EXPECT_EQ(TakeJournal(), (Lines{"Parent.OnDisable", "Child.OnDisable"}));
  EXPECT_FALSE(child.isActiveAndEnabled());
  child.gameObject().SetActive(false);  // inactive either way: nothing to tell
  StepFrames(2);
  EXPECT_TRUE(TakeJournal().empty());

  // The parent is still inactive, so this alone wakes nothing. The child's OnEnable comes with the
  // parent's activation, after the parent's own.
  child.gameObject().SetActive(true);
  parent.gameObject().SetActive(true);
  EXPECT_EQ(TakeJournal(), (Lines{"Parent.OnEnable", "Child.OnEnable"}));
  StepFrames(1);
  EXPECT_EQ(Count("Child.Update"), 1);
  EXPECT_EQ(Count("Off.Update"), 0);
  EXPECT_EQ(Count("Child.Start"), 0) << "Start runs once in a component's life";
}

TEST_F(ComponentLifecycleTest, AComponentOnAnInactiveObjectAwakesWhenTheObjectFirstBecomesActive) {
  GameObject& holder = GameObject::Create("Holder");
  holder.SetActive(false);
  holder.AddComponent<Recorder>();
  GameObject& parent = GameObject::Create("Parent");
  parent.SetActive(false);
  // The nested object is active itself; only its parent holds back its Awake.
  Recorded("Nested", {}, &parent);
  StepFrames(2);
  EXPECT_TRUE(TakeJournal().empty());

  holder.SetActive(true);
  EXPECT_EQ(TakeJournal(), (Lines{"Holder.Awake", "Holder.OnEnable"}));
  StepFrames(1);
  EXPECT_EQ(TakeJournal(), (Lines{"Holder.Start", "Holder.Update", "Holder.LateUpdate"}));

  parent.SetActive(true);
  EXPECT_EQ(TakeJournal(), (Lines{"Nested.Awake", "Nested.OnEnable"}));
  // Off and on again brings OnDisable and OnEnable but no second Awake.
  holder.SetActive(false);
  holder.SetActive(true);
  EXPECT_EQ(Count("Holder.Awake"), 0);
}

TEST_F(ComponentLifecycleTest, PauseAndResumeReachEveryRunningComponent) {
  Recorded("A");
  Recorder& disabled = Recorded("Disabled");
  // One component is disabled and another sits on an inactive object. Neither counts as running,
  // so only A may hear of the pause.
  disabled.set_enabled(false);
  Recorded("Hidden").gameObject().SetActive(false);
  StepFrames(1);
  TakeJournal();

  engine->SetPaused(true);
  engine->SetPaused(false);
  EXPECT_EQ(TakeJournal(), (Lines{"A.Pause", "A.Resume"}));
}

TEST_F(ComponentLifecycleTest, ShutdownSendsQuitToAllThenDestroysThemOnce) {
  Recorded("A");
  Recorded("B");
  StepFrames(1);
  TakeJournal();

  engine->Shutdown();
  // Every component hears of the quit before the first one is destroyed, so a quit handler can
  // still reach the others. After that the objects go one by one, each with OnDisable before
  // OnDestroy.
  EXPECT_EQ(TakeJournal(), (Lines{"A.OnApplicationQuit", "B.OnApplicationQuit", "A.OnDisable", "A.OnDestroy",
                                  "B.OnDisable", "B.OnDestroy"}));
  EXPECT_TRUE(engine->roots().empty());
  // A second shutdown, and then the engine's own destruction, must not send any callback again.
  engine->Shutdown();
  engine.reset();
  EXPECT_TRUE(TakeJournal().empty());
}

TEST_F(ComponentLifecycleTest, AnObjectMadeWhileShuttingDownGoesTooAndLeavesNothingBehind) {
  // Creates a new root object while the shutdown is already destroying objects. A single pass over
  // a list made beforehand would miss it, so the engine has to look again.
  Recorded("A", {{"OnDestroy", [](Recorder&) { Recorded("Late"); }}});
  engine->Shutdown();
  EXPECT_EQ(Count("Late.Awake"), 1);
  EXPECT_EQ(Count("Late.OnDestroy"), 1);
  EXPECT_TRUE(engine->roots().empty());
  TakeJournal();
  // Stepping an engine that has been shut down is allowed and calls nothing.
  StepFrames(1);
  EXPECT_TRUE(TakeJournal().empty());
}

TEST_F(ComponentLifecycleTest, AnythingThrownFromACallbackIsLoggedAndTheFrameGoesOn) {
  struct Case {
    const char* callback;  // as the recorder names it
    bool standard;         // a std::exception, or something else
    const char* logged;    // what the error names
  };
  // The log uses the engine's callback names, so the recorder's "Pause" appears as
  // OnApplicationPause. A value that is no std::exception has no text to show, and the message
  // says "unknown exception" instead.
  const Case cases[] = {
      {"Awake", true, "Recorder.Awake on 'Thrower': boom"},
      {"OnEnable", false, "Recorder.OnEnable on 'Thrower': unknown exception"},
      {"Start", true, "Recorder.Start on 'Thrower': boom"},
      {"FixedUpdate", true, "Recorder.FixedUpdate on 'Thrower': boom"},
      {"Update", false, "Recorder.Update on 'Thrower'"},
      {"LateUpdate", true, "Recorder.LateUpdate on 'Thrower': boom"},
      {"Pause", true, "Recorder.OnApplicationPause on 'Thrower': boom"},
      {"OnDisable", true, "Recorder.OnDisable on 'Thrower': boom"},
      {"OnDestroy", false, "Recorder.OnDestroy on 'Thrower'"},
      {"OnApplicationQuit", true, "Recorder.OnApplicationQuit on 'Thrower': boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callback);
    StartEngine();
    // Cleared after the restart, so neither the log nor the journal carries anything over from the
    // previous case.
    log.Clear();
    TakeJournal();
    const bool standard = c.standard;
    Recorder::Hooks hooks{{c.callback, [standard](Recorder&) {
                             if (standard) throw std::runtime_error("boom");
                             // An int is not a std::exception, so only a catch-all handler can
                             // stop it.
                             throw 42;
                           }}};
    Recorder& thrower = Recorded("Thrower", hooks);
    Recorded("Bystander");
    // From here to the shutdown the steps are chosen so that each callback in the table is called
    // at least once.
    StepFrames(2);
    engine->SetPaused(true);
    thrower.gameObject().SetActive(false);
    thrower.gameObject().SetActive(true);
    // The quit goes to objects that still exist at shutdown, so the thrower has to survive until
    // then in that one case.
    if (std::string_view(c.callback) != "OnApplicationQuit") GameObject::Destroy(&thrower.gameObject());
    StepFrames(1);
    engine->Shutdown();

    EXPECT_TRUE(log.Contains(LogLevel::Error, c.logged));
    // Two frames before the pause and one after it make three. The bystander misses none, whatever
    // the thrower did, and stepping a paused engine by hand still updates it.
    EXPECT_EQ(Count("Bystander.Update"), 3);
    EXPECT_EQ(Count("Bystander.LateUpdate"), 3);
    EXPECT_EQ(Count("Bystander.OnDestroy"), 1);
  }
}

TEST_F(ComponentLifecycleTest, SceneLoadedSubscribersHearTheBuildIndexAndAFailingOneHarmsNoOther) {
  std::vector<std::string> heard;
  const int first = engine->SubscribeSceneLoaded([&](const SceneInfo& scene, LoadSceneMode mode) {
    heard.push_back(scene.name + "#" + std::to_string(scene.buildIndex) + (mode == LoadSceneMode::Single ? " single" : " additive"));
  });
  engine->SubscribeSceneLoaded([](const SceneInfo&, LoadSceneMode) { throw std::runtime_error("handler broke"); });
  engine->SubscribeSceneLoaded([](const SceneInfo&, LoadSceneMode) { throw 7; });
  // Subscribed after the two that throw, so it is heard only if the engine goes on past them. It
  // also shows that the new scene is already the active one when subscribers are told.
  engine->SubscribeSceneLoaded([&](const SceneInfo& scene, LoadSceneMode) { heard.push_back("last saw " + engine->activeScene().name + " " + scene.name); });

  SceneDescription level;
  level.name = "Level";
  level.buildIndex = 4;
  engine->LoadScene(std::move(level));
  EXPECT_EQ(heard, (std::vector<std::string>{"Level#4 single", "last saw Level Level"}));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "handler broke"));
  // One error for each of the two failing subscribers.
  EXPECT_EQ(log.Count(LogLevel::Error), 2u);
  EXPECT_EQ(engine->activeScene().buildIndex, 4);

  engine->UnsubscribeSceneLoaded(first);
  heard.clear();
  SceneDescription more;
  more.name = "More";
  more.buildIndex = 5;
  engine->LoadScene(std::move(more), LoadSceneMode::Additive);
  // The removed subscriber stays silent and the others remain. The first "More" is the active
  // scene's name, so an additive load makes its scene the active one too.
  EXPECT_EQ(heard, (std::vector<std::string>{"last saw More More"}));
}

TEST_F(ComponentLifecycleTest, AHandlerMayUnsubscribeItselfWhileBeingNotified) {
  int calls = 0;
  // The id is known only once Subscribe has returned, so the handler holds the variable by
  // reference and reads it later, when a scene loads.
  int id = 0;
  id = engine->SubscribeSceneLoaded([&](const SceneInfo&, LoadSceneMode) {
    ++calls;
    // Removes the running handler while the engine is still going through its subscribers, so that
    // walk must cope with the list changing under it. The second load then finds the handler gone
    // and calls stays at 1.
    engine->UnsubscribeSceneLoaded(id);
  });
  engine->LoadScene(SceneDescription{});
  engine->LoadScene(SceneDescription{});
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tevo::engine
