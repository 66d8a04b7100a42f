#include "MainBase.h"

#include <string>

#include "boot/Main.h"
#include "config/UtilityAOT.h"
#include "engine/CodeRuntime.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Object.h"

namespace SampleGame {
namespace {

// The first line of a metadata payload names its assembly (see samples/game/metadata).
std::string AssemblyName(const tevo::engine::MetadataImage& image) {
  const std::string text(image.payload.begin(), image.payload.end());
  return text.substr(0, text.find('\n'));
}

}  // namespace

void MainBase::Start() {
  using tevo::engine::Log;
  Log::Info("sample game: MainBase started");
  const auto& metadata = tevo::engine::HotUpdateRuntime::loadedMetadata();
  for (const auto& image : metadata) {
    Log::Info("sample game: metadata registered: " + AssemblyName(image) + " (" +
              std::to_string(image.payload.size()) + " bytes, mode " + std::to_string(image.mode) + ")");
  }
  Log::Info("sample game: " + std::to_string(metadata.size()) + " metadata images registered");

  // The game's own interface would be up now; the layer's update screen goes.
  tevo::Main::DestroyPreloadObject();

  // The timer belongs to the layer and may outlive this component; it reaches it by a handle.
  tevo::engine::Ref<MainBase> self(this);
  tevo::UtilityAOT::AddTimer(kTimerSeconds, [self] {
    if (MainBase* game = self.Get()) game->OnTimer();
  });
}

void MainBase::OnTimer() {
  tevo::engine::Log::Info("sample game: timer fired");
  m_framesToQuit = kFramesBeforeQuit;
}

void MainBase::Update() {
  if (m_framesToQuit < 0) return;
  if (m_framesToQuit > 0) {
    --m_framesToQuit;
    return;
  }
  m_framesToQuit = -1;
  tevo::engine::Log::Info("sample game: quitting");
  tevo::engine::Engine::Get().application().Quit();
}

}  // namespace SampleGame
