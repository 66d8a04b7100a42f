#pragma once
// The build's setup, as a component of the first scene: does the build use the publisher SDK,
// does it update resources from the CDN, its fallback CDN address, its build number and the build
// numbers that are in review. The CDN list fetched at start-up adds the CDN address sets, the
// store address and the review markers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Object.h"

namespace tevo {

class GameSetup final : public engine::Component {
 public:
  // The scene's setup, set when the component is created (before `Main` first starts).
  static GameSetup* instance() { return ms_instance.Get(); }

  std::string_view typeName() const override { return "GameSetup"; }
  void ApplySettings(engine::SettingsReader& settings) override;
  void Awake() override;

  bool useSdk = false;      // the build uses the publisher SDK (and with it analytics and the CDN list)
  bool useUpdate = false;   // the build updates versions and resources from the CDN
  std::string cdnUrl;       // fallback CDN address; the build setting "devCdnUrl" unless the scene sets one
  int32_t version = 0;      // the build's number; 9999 marks a test build
  std::vector<int32_t> shenHeVersions;  // build numbers in review

 private:
  static inline engine::Ref<GameSetup> ms_instance;
};

}  // namespace tevo
