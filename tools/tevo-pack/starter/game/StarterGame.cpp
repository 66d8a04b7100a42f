// The game's entry: the game state attaches the module's first "MainBase" component type to the
// boot object once the metadata bundles are registered and this module's image is verified and
// loaded. From here on the game's own code runs; this one greets and ends after a few seconds.

#include <string_view>

#include "boot/Main.h"
#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/ModuleExport.h"
#include "engine/Time.h"
#include "engine/ui/Widgets.h"

namespace StarterGame {

class MainBase final : public tevo::engine::Component {
 public:
  std::string_view typeName() const override { return "StarterGame.MainBase"; }

  void Start() override {
    tevo::engine::Log::Info("starter game: MainBase started");
    // The update screen has done its work; the game's own screen takes over.
    tevo::Main::DestroyPreloadObject();
    tevo::engine::GameObject& title = tevo::engine::GameObject::Create("Title");
    tevo::engine::RectTransform& rect = tevo::engine::RectTransform::Of(title);
    rect.width = 640;
    rect.height = 160;
    title.AddComponent<tevo::engine::Text>().set_text("My tevo game");
  }

  // The starter has nothing more to show: it ends by itself a few seconds after its greeting.
  // Replace this with the game's own loop.
  void Update() override {
    if (m_quitting) return;
    m_shown += tevo::engine::Time::deltaTime();
    if (m_shown < kGreetingSeconds) return;
    m_quitting = true;
    tevo::engine::Log::Info("starter game: done, quitting");
    tevo::engine::Engine::Get().application().Quit();
  }

 private:
  static constexpr float kGreetingSeconds = 3.0f;
  float m_shown = 0;
  bool m_quitting = false;
};

}  // namespace StarterGame

TEVO_MODULE_EXPORT(tevo::engine::ExportType<StarterGame::MainBase>("StarterGame", "MainBase"))
