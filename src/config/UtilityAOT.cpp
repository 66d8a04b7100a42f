#include "config/UtilityAOT.h"

#include <algorithm>
#include <cctype>

#include "boot/Logger.h"
#include "config/FileUtility.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "services/TimerManager.h"

namespace tevo {

void UtilityAOT::OnUpdate() { TimerManager::instance().OnUpdate(); }

void UtilityAOT::AddTimer(float time, std::function<void()> action) {
  TimerManager::instance().AddTimer(time, std::move(action), false, -1);
}

int32_t UtilityAOT::RandomInt(int32_t min, int32_t max) {
  return engine::Engine::Get().application().RandomRange(min, max);
}

engine::GameObject* UtilityAOT::FindSceneObject(engine::GameObject* obj, std::string_view name) {
  if (obj == nullptr) return nullptr;
  if (obj->name() == name) return obj;
  return FindSceneObjectInChild(obj, name);
}

engine::GameObject* UtilityAOT::FindSceneObjectInChild(engine::GameObject* node, std::string_view name) {
  if (node == nullptr) return nullptr;
  if (engine::GameObject* child = node->FindChild(name)) return child;
  for (size_t i = 0; i < node->childCount(); ++i) {
    engine::GameObject* child = node->GetChild(i);
    if (child->IsDestroyed()) continue;
    if (engine::GameObject* found = FindSceneObjectInChild(child, name)) return found;
  }
  return nullptr;
}

void UtilityAOT::SaveToLocal(const std::string& key, const std::string& value) {
  if (key.empty()) {
    Logger::Error("--------- utility save to local fail, key is null, value = {0}", value);
    return;
  }
  FileUtility::SaveToLocal(key, value);
}

std::optional<std::string> UtilityAOT::LoadFromLocal(const std::string& key) {
  if (key.empty()) {
    Logger::Error("--------- utility load from local fail, key is null");
    return std::nullopt;
  }
  return FileUtility::LoadFromLocal(key);
}

std::string UtilityAOT::GetDeviceType() {
  std::string model = engine::Engine::Get().application().deviceModel();
  std::transform(model.begin(), model.end(), model.begin(), [](unsigned char c) { return std::tolower(c); });
  return model.find("iphone") != std::string::npos || model.find("ipad") != std::string::npos ? "IOS" : "ANDROID";
}

void UtilityAOT::ReportEvent(std::string_view) {}

}  // namespace tevo
