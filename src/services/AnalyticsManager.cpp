#include "services/AnalyticsManager.h"

#include <cstdio>
#include <stdexcept>

#include "boot/Logger.h"
#include "config/GameSetup.h"
#include "config/UtilityAOT.h"
#include "engine/AnalyticsSdk.h"
#include "engine/BoundedJson.h"
#include "engine/DateTime.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "sdk/SDKInterface.h"

namespace tevo {
namespace {

// The automatic events that Init enables, in their order.
constexpr engine::AutoTrackType kAutoEvents[] = {
    engine::AutoTrackType::AppStart,
    engine::AutoTrackType::AppInstall,
    engine::AutoTrackType::AppEnd,
    engine::AutoTrackType::AppCrash,
};

std::string FormatDateTime(int64_t ticks) {
  const auto t = engine::TicksToCalendar(ticks);
  // Four-digit years give 23 characters plus the terminator. Zero padding keeps the width fixed: 7
  // milliseconds are written as ".007".
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

// Adds each key of `from` that `to` does not have yet, in `from`'s order.
void AddMissing(nlohmann::ordered_json& to, const nlohmann::ordered_json& from) {
  // Also covers the null that stands for no extras.
  if (!from.is_object()) return;
  for (const auto& [key, value] : from.items()) {
    if (!to.contains(key)) to[key] = value;
  }
}

}  // namespace

bool AnalyticsManager::UseSdk() {
  const GameSetup* setup = GameSetup::instance();
  // A missing setup counts as switched off.
  return setup != nullptr && setup->useSdk;
}

void AnalyticsManager::Init() {
  if (!UseSdk()) return;
  auto& engine = engine::Engine::Get();
  const auto& settings = engine.buildSettings();
  auto& sdk = engine.analytics();
  mLaunchTime = engine::Time::LocalNowTicks();
  mRandomId = std::to_string(UtilityAOT::RandomInt(10'000'000, 999'999'999));
  // The SDK's start-up lines (its queue, its time calibration) follow the layer's log switch: a
  // player's run does not print them.
  sdk.EnableLog(Logger::showLog());
  sdk.Initialize(settings.Get("analyticsProjectId"), settings.Get("analyticsReceiver"));
  sdk.CalibrateTimeWithNtp(settings.Get("analyticsNtpServer"));
  sdk.EnableLog(false);
  sdk.Logout();
  SetDistinctId();
  const nlohmann::ordered_json attrs = GetPublicAttrs();
  for (const auto type : kAutoEvents) sdk.EnableAutoTrack(type, attrs);
  TrackLaunchProcess(LaunchProcessStepType::TypeStart, "");
}

void AnalyticsManager::SetDistinctId() {
  if (!UseSdk()) return;
  engine::Engine::Get().analytics().SetDistinctId(GetDeviceId());
}

std::string AnalyticsManager::GetDeviceId() {
  auto& engine = engine::Engine::Get();
  if (!UseSdk()) return engine.application().deviceUniqueIdentifier();
  // An empty answer is not kept in effect, as the next call asks the SDK again.
  if (mDeviceId.empty()) mDeviceId = engine.analytics().GetDeviceId();
  return mDeviceId;
}

nlohmann::ordered_json AnalyticsManager::GetPublicAttrs() {
  nlohmann::ordered_json attrs = nlohmann::ordered_json::object();
  if (!UseSdk()) return attrs;
  // All three are read before any key is set.
  const int32_t pid = ms_facade.GetPid ? ms_facade.GetPid() : SDKInterface::instance().GetPid();
  const int32_t gid = ms_facade.GetGid ? ms_facade.GetGid() : SDKInterface::instance().GetGid();
  const std::string refer = ms_facade.GetRefer ? ms_facade.GetRefer() : SDKInterface::instance().GetRefer();
  attrs["pid"] = pid;
  attrs["gid"] = gid;
  // Partner 12 and game 34 give "12_34".
  attrs["pg_id"] = std::to_string(pid) + "_" + std::to_string(gid);
  attrs["cid"] = refer;
  if (!mUserAccountId.empty()) attrs["user_account_id"] = mUserAccountId;
  return attrs;
}

std::string AnalyticsManager::GetPresetProperties() {
  if (!UseSdk()) return "{}";
  nlohmann::ordered_json presets = engine::Engine::Get().analytics().GetPresetProperties();
  // On a shared key the SDK's preset value stays.
  AddMissing(presets, GetPublicAttrs());
  return presets.dump(4);
}

void AnalyticsManager::SetAccountId(const std::optional<std::string>& accountId) {
  if (!UseSdk()) return;
  // A missing id and an empty one are treated alike. With the SDK off, the id is not even stored.
  mAccountId = accountId.value_or("");
  auto& sdk = engine::Engine::Get().analytics();
  if (mAccountId.empty()) {
    sdk.Logout();
  } else {
    sdk.Login(mAccountId);
  }
}

void AnalyticsManager::TrackLaunchProcessByData(int32_t step_type, const std::optional<std::string>& ext_string,
                                                const nlohmann::ordered_json& json) {
  if (!UseSdk()) return;
  nlohmann::ordered_json properties = nlohmann::ordered_json::object();
  properties["launch_time"] = FormatDateTime(mLaunchTime);
  properties["random_id"] = mRandomId;
  properties["step_type"] = step_type;
  properties["ext_string"] = ext_string ? nlohmann::ordered_json(*ext_string) : nlohmann::ordered_json(nullptr);
  AddMissing(properties, GetPublicAttrs());
  // Copying the extras recurses through them: ones nested past what an event may hold stay out,
  // and the step itself still goes.
  if (engine::BoundedJson::WithinDepth(json, engine::AnalyticsSdk::kMaxEventDepth - 1)) {
    AddMissing(properties, json);
  } else {
    engine::Log::Error("analytics: the extras of launch step " + std::to_string(step_type) + " nest deeper than " +
                       std::to_string(engine::AnalyticsSdk::kMaxEventDepth - 1) + " levels; sent without them");
  }
  auto& sdk = engine::Engine::Get().analytics();
  sdk.Track("launch_process", std::move(properties));
  sdk.Flush();
}

void AnalyticsManager::Track(nlohmann::ordered_json* map) {
  if (map == nullptr || !UseSdk()) return;
  if (!map->is_object() || !map->contains("eventType")) throw std::out_of_range("the event has no \"eventType\"");
  const auto& type = (*map)["eventType"];
  if (!type.is_string()) throw std::invalid_argument("the event's \"eventType\" is not a text");
  // Checked before the copy below, which recurses through the map.
  if (!engine::BoundedJson::WithinDepth(*map, engine::AnalyticsSdk::kMaxEventDepth - 1)) {
    throw std::invalid_argument("the event nests deeper than " +
                                std::to_string(engine::AnalyticsSdk::kMaxEventDepth - 1) + " levels");
  }
  const std::string name = type.get<std::string>();
  map->erase("eventType");
  AddMissing(*map, GetPublicAttrs());
  engine::Engine::Get().analytics().Track(name, *map);
}

}  // namespace tevo
