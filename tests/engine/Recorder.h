#pragma once
// A component for the engine's own tests that writes every callback it gets into one journal, as
// "<object name>.<callback>", and can be told to do something inside any of them (throw, destroy
// an object, start a step). Tests step a frame, then compare what the journal took.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/EngineFixture.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/SceneFile.h"

namespace tevo::test {

using Lines = std::vector<std::string>;

// Every callback and note in the order they happened.
inline Lines g_journal;

// Off by default: at 60 frames a second a fixed step comes every few frames, which would only
// blur the journals of tests about something else.
inline bool g_recordFixedUpdate = false;

inline void Note(std::string line) { g_journal.push_back(std::move(line)); }

// The journal since the last call, emptied.
inline Lines TakeJournal() { return std::exchange(g_journal, {}); }

// How often `line` was written.
inline int Count(std::string_view line) {
  int n = 0;
  for (const auto& l : g_journal) n += l == line ? 1 : 0;
  return n;
}

// A scene object of a scene description, for scenes built in code.
inline engine::SceneDescription::Node SceneNode(std::string name,
                                                std::vector<std::shared_ptr<engine::Component>> components = {}) {
  engine::SceneDescription::Node node;
  node.name = std::move(name);
  node.components = std::move(components);
  return node;
}

class Recorder : public engine::Component {
 public:
  // Callback name ("Awake", "Update", "Pause", ...) -> what it does after being written down.
  using Hooks = std::map<std::string, std::function<void(Recorder&)>, std::less<>>;

  Recorder() = default;
  explicit Recorder(Hooks hooks) : m_hooks(std::move(hooks)) {}

  std::string_view typeName() const override { return "Recorder"; }
  void On(std::string callback, std::function<void(Recorder&)> action) { m_hooks[std::move(callback)] = std::move(action); }

  void Awake() override { Record("Awake"); }
  void OnEnable() override { Record("OnEnable"); }
  void Start() override { Record("Start"); }
  void FixedUpdate() override { Record("FixedUpdate", g_recordFixedUpdate); }
  void Update() override { Record("Update"); }
  void LateUpdate() override { Record("LateUpdate"); }
  void OnApplicationPause(bool paused) override { Record(paused ? "Pause" : "Resume"); }
  void OnApplicationQuit() override { Record("OnApplicationQuit"); }
  void OnDisable() override { Record("OnDisable"); }
  void OnDestroy() override { Record("OnDestroy"); }

 private:
  void Record(const char* callback, bool write = true) {
    if (write) g_journal.push_back(gameObject().name() + "." + callback);
    if (auto it = m_hooks.find(callback); it != m_hooks.end()) it->second(*this);
  }

  Hooks m_hooks;
};

// An engine on the virtual clock with an empty journal.
class RecordingTest : public EngineFixture {
 protected:
  void SetUp() override {
    g_journal.clear();
    g_recordFixedUpdate = false;
    EngineFixture::SetUp();
  }
  void TearDown() override {
    EngineFixture::TearDown();
    g_journal.clear();
  }

  // A new root object carrying one recorder.
  static Recorder& Recorded(std::string name, Recorder::Hooks hooks = {}, engine::GameObject* parent = nullptr) {
    return engine::GameObject::Create(std::move(name), parent).AddComponent<Recorder>(std::move(hooks));
  }
};

}  // namespace tevo::test
