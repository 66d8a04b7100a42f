/*
 * Builds the layer on an engine it owns and then drives it frame by frame for a host. The
 * constructor does the whole setup and throws when a step is refused. Afterwards the ticks and the
 * exit request each end in UpdateState, which folds the application's quit and restart flags and
 * the game's attachment into the one state the host reads.
 */
#include "boot/LayerHost.h"

#include <string_view>
#include <utility>

#include "boot/LayerComponents.h"
#include "engine/SceneFile.h"
#include "update/GameState.h"
#include "update/PackageCheck.h"

namespace tevo {

namespace {

// The text of a package entry the layer cannot start without.
std::string ReadRequired(const engine::Package& package, std::string_view entry) {
  const auto bytes = package.Read(entry);
  if (!bytes) throw LayerHostError("the package " + package.path().string() + " has no " + std::string(entry));
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

LayerHost::LayerHost(LayerHostSetup setup) : m_onHandOver(std::move(setup.onHandOver)) {
  // The layer reaches the native side from its first frame on, when the scene's setup uses it.
  if (setup.currentActivity) {
    engine::NativeBridge::SetStatic(engine::kPlayerClass, engine::kCurrentActivityField,
                                    std::move(setup.currentActivity));
  }
  // Must come before the scene is read, which looks up its components in the global registry.
  RegisterLayerComponents();
  m_engine = std::make_unique<engine::Engine>(std::move(setup.engine));
  try {
    if (!setup.sceneFile.empty()) {
      m_engine->LoadSceneFile(setup.sceneFile);
    } else {
      // A scene file wins over a scene text, and a text over the package's own entry. For a
      // package at game.apk that entry is named "game.apk!scene.json" in errors, unless the host
      // gave an origin.
      std::string origin = setup.sceneOrigin;
      if (setup.sceneText.empty()) {
        setup.sceneText = ReadRequired(m_engine->package(), "scene.json");
        if (origin.empty()) origin = m_engine->package().path().string() + "!scene.json";
      }
      m_engine->LoadScene(
          engine::SceneDescription::FromText(setup.sceneText, origin, engine::ComponentRegistry::Global()));
    }
  } catch (const engine::SceneError& e) {
    throw LayerHostError(e.what());
  }
  const auto builtin = [this](std::string_view name) { return m_engine->package().LoadBuiltinAsset(name); };
  if (const auto fault = CheckPackage(m_engine->buildSettings(), builtin)) {
    throw LayerHostError("cannot run the package " + m_engine->package().path().string() + ": " + *fault);
  }
}

LayerHost::~LayerHost() = default;

void LayerHost::Tick() {
  m_engine->Step();
  UpdateState();
}

void LayerHost::TickPaced() {
  m_engine->Run(1);
  UpdateState();
}

// Refreshes the state at once, so the host sees the request without another tick.
void LayerHost::RequestExit() {
  m_engine->application().Quit();
  UpdateState();
}

void LayerHost::SetScreen(const engine::ScreenSettings& screen) { m_engine->SetScreen(screen); }

void LayerHost::Finish() {
  if (m_finished) return;
  m_finished = true;
  m_engine->Shutdown();
  // What the layer keeps across launches survives a stopped run too.
  m_engine->prefs().Save();
}

void LayerHost::UpdateState() {
  if (!m_handedOver && GameState::mainBaseAttached()) {
    // Set before the callback, so a tick made from inside it cannot run it twice.
    m_handedOver = true;
    if (m_onHandOver) m_onHandOver();
  }
  const engine::Application& application = m_engine->application();
  // Tested before quit, so a run with both requests reports Restarting.
  if (application.restartRequested()) {
    m_state = LayerHostState::Restarting;
  } else if (application.quitRequested()) {
    m_state = LayerHostState::Exiting;
  } else {
    m_state = m_handedOver ? LayerHostState::HandedOver : LayerHostState::Starting;
  }
}

}  // namespace tevo
