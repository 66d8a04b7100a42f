/*
 * Ties each layer component's type to a fixed name in the global registry. It has to run before a
 * scene file that uses these names is loaded.
 */
#include "boot/LayerComponents.h"

#include "boot/Main.h"
#include "config/GameSetup.h"
#include "engine/SceneFile.h"
#include "ui/UpdateCodeAndResources.h"
#include "ui/UIEventListenerAOT.h"
#include "ui/UIScalerAOT.h"

namespace tevo {

void RegisterLayerComponents() {
  auto& registry = engine::ComponentRegistry::Global();
  registry.Register<Main>("Main");
  registry.Register<GameSetup>("GameSetup");
  registry.Register<UpdateCodeAndResources>("UpdateCodeAndResources");
  registry.Register<UIEventListenerAOT>("UIEventListenerAOT");
  registry.Register<UIScalerAOT>("UIScalerAOT");
}

}  // namespace tevo
