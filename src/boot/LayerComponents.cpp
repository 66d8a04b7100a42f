#include "boot/LayerComponents.h"

#include "boot/Main.h"
#include "config/GameSetup.h"
#include "engine/SceneFile.h"

namespace tevo {

void RegisterLayerComponents() {
  auto& registry = engine::ComponentRegistry::Global();
  registry.Register<Main>("Main");
  registry.Register<GameSetup>("GameSetup");
}

}  // namespace tevo
