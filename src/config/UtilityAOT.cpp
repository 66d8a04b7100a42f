/*
 * Gathers helpers for the game code: text downloads, tweens, timers, object search and local
 * values. `OnUpdate` drives timers and tweens once per call. Tweens live in one shared list that
 * callbacks may change while it is being walked, so finished ones are only marked, and are erased
 * when the outermost walk ends. Downloads run as coroutines on `Main` and report through one of
 * two handlers.
 */
#include "config/UtilityAOT.h"

#include <algorithm>
#include <cctype>

#include "boot/Logger.h"
#include "boot/Main.h"
#include "config/GameSetup.h"
#include "config/FileUtility.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Text.h"
#include "engine/http/HttpClient.h"
#include "engine/ui/Widgets.h"
#include "sdk/SDKInterface.h"
#include "services/TimerManager.h"
#include "ui/TweenData.h"
#include "ui/TweenDataCanvasGroup.h"
#include "ui/TweenDataScale.h"
#include "ui/TweenMath.h"

namespace tevo {

const std::string& UtilityAOT::ObjectValue::text() const {
  static const std::string kNoText;
  // `get_if` yields null when another kind of value is held; the static empty string then keeps
  // the returned reference valid.
  const std::string* value = std::get_if<std::string>(&m_value);
  return value != nullptr ? *value : kNoText;
}

int32_t UtilityAOT::ObjectValue::number() const {
  const int32_t* value = std::get_if<int32_t>(&m_value);
  // A value of another kind reads as 0, which the caller cannot tell from a stored 0.
  return value != nullptr ? *value : 0;
}

void UtilityAOT::ApplyHttpTxt(const std::string& url, ObjectHandler handle, ObjectHandler errorHandle) {
  // The current ticks make the address differ between requests, so a cached answer for an earlier
  // one does not match. `url` must not carry a query of its own, since "?" is added
  // unconditionally.
  const std::string address = url + "?" + std::to_string(engine::Time::LocalNowTicks());
  Main::main()->StartCoroutine(StartHttpRequestTxt(address, std::move(handle), std::move(errorHandle)));
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references could dangle after the first suspension.
engine::Routine UtilityAOT::StartHttpRequestTxt(std::string url, ObjectHandler handle, ObjectHandler errorHandle) {
  engine::HttpRequest request = engine::HttpRequest::Get(url);
  request.SetRequestHeader("Content-Type", "text");
  // What is fetched here (the CDN address list) may change at any time: no cache may answer.
  request.SetRequestHeader("Cache-Control", "no-cache");
  request.set_timeout(30);
  request.SendWebRequest();
  engine::WaitUntil done{[request] { return request.isDone(); }};
  co_await done;
  if (request.error().empty()) {
    // `exchange` empties the handler before calling it, so it runs at most once and its captures
    // are released when this statement ends, not when the coroutine frame goes.
    if (handle) std::exchange(handle, nullptr)(request.text());
  } else {
    engine::Log::Error(Format("==== StartHttpRequestTxt : {0}, {1}", request.error(), url));
    if (errorHandle) std::exchange(errorHandle, nullptr)(request.error());
  }
  // Comes after the handlers, because their arguments are read from the request.
  request.Dispose();
}

int32_t UtilityAOT::GetPartnerId() {
  // `ParseCdnList` uses this id to choose the store address, so the setup instance must exist
  // before a list is parsed.
  return GameSetup::instance()->useSdk ? SDKInterface::instance().GetPid() : kPartnerIdWithoutSdk;
}

std::vector<std::shared_ptr<TweenData>> UtilityAOT::m_tweens;
// How many walks over `m_tweens` are in progress; above 1 when a callback calls `EndTween` during
// another walk.
int32_t UtilityAOT::ms_tweenWalks = 0;
// Tweens marked as removed but still on the list; 0 lets `EraseRemovedTweens` return without
// scanning.
int32_t UtilityAOT::ms_removedTweens = 0;

void UtilityAOT::OnUpdate() {
  // Timers go first, so a tween added during this call already gets its first step in the same
  // tick.
  TimerManager::instance().OnUpdate();
  UpdateTweens();
}

void UtilityAOT::UpdateTweens() {
  ++ms_tweenWalks;
  // The length is read at every step: tweens started by end callbacks run in this tick. Each
  // record stays owned by the list until the walk is over, so a reference to it stays valid
  // while the list grows.
  for (size_t i = 0; i < m_tweens.size(); ++i) {
    TweenData& tween = *m_tweens[i];
    if (tween.m_removed) continue;
    // A tween that reports its end is marked and gets no `OnUpdate` in this tick.
    if (tween.CheckEnd()) {
      tween.m_removed = true;
      ++ms_removedTweens;
      continue;
    }
    tween.OnUpdate();
  }
  --ms_tweenWalks;
  EraseRemovedTweens();
}

void UtilityAOT::EraseRemovedTweens() {
  // Erasing shifts the indexes and frees records that an outer walk still uses. When a callback
  // inside `UpdateTweens` calls `EndTween`, the depth goes from 2 back to 1 and nothing is erased;
  // the outer walk brings it to 0 and erases for both.
  if (ms_tweenWalks > 0 || ms_removedTweens == 0) return;
  ms_removedTweens = 0;
  std::erase_if(m_tweens, [](const std::shared_ptr<TweenData>& tween) { return tween->m_removed; });
}

void UtilityAOT::TweenScale(engine::GameObject* target, const engine::Vector3& begin, const engine::Vector3& end,
                            float time, std::function<void()> endHandle, int32_t etm, float delay) {
  if (target == nullptr) return;
  // Tweens already running on the target are left alone; a caller that wants to replace them calls
  // `EndTween` first. `etm` is cast unchecked, so it must be a value of `ENUM_TWEEN_MATH`.
  m_tweens.push_back(std::make_shared<TweenDataScale>(target, begin, end, true, time, delay, std::move(endHandle),
                                                      static_cast<ENUM_TWEEN_MATH>(etm)));
}

void UtilityAOT::TweenCanvasGroup(engine::GameObject* target, float destAlpha, float time,
                                  std::function<void()> action) {
  if (target == nullptr) return;
  const auto* group = target->GetComponent<engine::CanvasGroup>();
  // The fade starts from the alpha the target has now; without a `CanvasGroup` it counts as fully
  // opaque.
  const float start = group != nullptr ? group->alpha : 1.0f;
  m_tweens.push_back(std::make_shared<TweenDataCanvasGroup>(target, start, destAlpha, time, std::move(action)));
}

void UtilityAOT::EndTween(engine::GameObject* target, bool execute) {
  if (target == nullptr) return;
  ++ms_tweenWalks;
  // Only the tweens on the list now: a callback that starts a new tween on the same target keeps
  // it (walking on into it would end it at once, and a callback that restarts itself would never
  // let the walk finish).
  const size_t count = m_tweens.size();
  // With tweens on targets A, B, A and a first callback that adds another A, `count` stays 3:
  // indexes 0 and 2 are ended, and B and the new A remain.
  for (size_t i = 0; i < count; ++i) {
    TweenData& tween = *m_tweens[i];
    if (tween.m_removed || tween.go() != target) continue;
    // Marked first, so that an EndTween of the same target from its callback passes it by.
    tween.m_removed = true;
    ++ms_removedTweens;
    tween.EndTween(execute);
  }
  --ms_tweenWalks;
  EraseRemovedTweens();
}

void UtilityAOT::AddTween(std::shared_ptr<TweenData> tween) {
  // A record already marked is refused, since the walks would pass it by and it would only wait to
  // be erased.
  if (tween == nullptr || tween->m_removed) return;
  m_tweens.push_back(std::move(tween));
}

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
  // Direct children are tried before any descent, so a match at this level wins over a deeper one
  // under an earlier sibling. Below that the search goes depth first, in child order.
  if (engine::GameObject* child = node->FindChild(name)) return child;
  for (size_t i = 0; i < node->childCount(); ++i) {
    engine::GameObject* child = node->GetChild(i);
    // A destroyed child can still be listed under its parent; its subtree is not searched.
    if (child->IsDestroyed()) continue;
    if (engine::GameObject* found = FindSceneObjectInChild(child, name)) return found;
  }
  return nullptr;
}

void UtilityAOT::SetAlphaByValue(engine::GameObject* obj, float alpha) {
  if (obj == nullptr) return;
  auto* group = obj->GetComponent<engine::CanvasGroup>();
  // The group is added on first use, so the alpha takes effect on objects that had none.
  if (group == nullptr) group = &obj->AddComponent<engine::CanvasGroup>();
  group->set_alpha(alpha);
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
    // `nullopt` means the key was empty; a key with no stored value gives "" instead.
    return std::nullopt;
  }
  return FileUtility::LoadFromLocal(key);
}

std::string UtilityAOT::GetDeviceType() {
  std::string model = engine::Engine::Get().application().deviceModel();
  model = engine::ToLowerAscii(model);
  // Matching is done on the lowercased model, so "iPhone14,2" gives "IOS". Any other model, an
  // empty one included, counts as "ANDROID".
  return model.find("iphone") != std::string::npos || model.find("ipad") != std::string::npos ? "IOS" : "ANDROID";
}

void UtilityAOT::ReportEvent(std::string_view) {}

void UtilityAOT::SetRoleData(const std::string& data) { engine::Engine::Get().crashReporter().SetUserId(data); }

}  // namespace tevo
