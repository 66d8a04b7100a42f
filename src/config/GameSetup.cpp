#include "config/GameSetup.h"

#include "engine/Engine.h"
#include "engine/SceneFile.h"

namespace tevo {

void GameSetup::ApplySettings(engine::SettingsReader& settings) {
  useSdk = settings.GetBool("useSdk", useSdk);
  useUpdate = settings.GetBool("useUpdate", useUpdate);
  cdnUrl = settings.GetString("cdnUrl", engine::Engine::Get().buildSettings().Get("devCdnUrl"));
  version = settings.GetInt("version", version);
  shenHeVersions = settings.GetIntList("shenHeVersions", shenHeVersions);
}

void GameSetup::Awake() {
  if (cdnUrl.empty()) cdnUrl = engine::Engine::Get().buildSettings().Get("devCdnUrl");
  ms_instance = this;
}

}  // namespace tevo
