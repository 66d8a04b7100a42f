#pragma once
// The smallest first scene the boot sequence accepts: a camera tagged "MainCamera", and a boot
// object with `Main`, `GameSetup` and an "EventSystem" child.

#include <string>

#include "boot/LayerComponents.h"
#include "engine/SceneFile.h"

namespace tevo::test {

inline std::string BootSceneJson(const std::string& gameSetupSettings = R"({"useSdk": false})") {
  return R"({"name": "Launch", "buildIndex": 0, "objects": [
    {"name": "Main Camera", "tag": "MainCamera", "components": [{"type": "Camera"}]},
    {"name": "Boot", "components": [{"type": "Main"}, {"type": "GameSetup", "settings": )" +
         gameSetupSettings + R"(}],
     "children": [{"name": "EventSystem", "components": [{"type": "EventSystem"}]}]}]})";
}

inline engine::SceneDescription BootScene(const std::string& gameSetupSettings = R"({"useSdk": false})") {
  RegisterLayerComponents();
  return engine::SceneDescription::FromText(BootSceneJson(gameSetupSettings), "boot scene",
                                            engine::ComponentRegistry::Global());
}

}  // namespace tevo::test
