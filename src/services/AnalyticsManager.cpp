#include "services/AnalyticsManager.h"

#include "config/GameSetup.h"
#include "config/UtilityAOT.h"
#include "engine/DateTime.h"
#include "engine/Engine.h"

namespace tevo {

bool AnalyticsManager::UseSdk() {
  const GameSetup* setup = GameSetup::instance();
  return setup != nullptr && setup->useSdk;
}

void AnalyticsManager::Init() {
  if (!UseSdk()) return;
  auto& engine = engine::Engine::Get();
  mLaunchTime = engine::Time::LocalNowTicks();
  mRandomId = std::to_string(UtilityAOT::RandomInt(10'000'000, 999'999'999));
  engine.analytics().Initialize(engine.buildSettings().Get("analyticsProjectId"),
                                engine.buildSettings().Get("analyticsReceiver"));
  TrackLaunchProcess(LaunchProcessStepType::TypeStart, "");
}

void AnalyticsManager::TrackLaunchProcessByData(int32_t step_type, const std::string& ext_string,
                                                const nlohmann::ordered_json& json) {
  if (!UseSdk()) return;
  const auto launch = engine::TicksToCalendar(mLaunchTime);
  char launchTime[32];
  std::snprintf(launchTime, sizeof launchTime, "%04d-%02d-%02d %02d:%02d:%02d.%03d", launch.year, launch.month,
                launch.day, launch.hour, launch.minute, launch.second, launch.millisecond);
  nlohmann::ordered_json properties = {
      {"launch_time", launchTime}, {"random_id", mRandomId}, {"step_type", step_type}, {"ext_string", ext_string}};
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if (!properties.contains(key)) properties[key] = value;
    }
  }
  auto& sdk = engine::Engine::Get().analytics();
  sdk.Track("launch_process", std::move(properties));
  sdk.Flush();
}

}  // namespace tevo
