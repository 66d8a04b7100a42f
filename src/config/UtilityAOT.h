#pragma once
// The layer's static toolbox: the per-frame tick of timers and tweens, tick conversions, the
// scene-hierarchy search, local storage with a guard against empty keys, the platform
// predicates, and thin entries for the game code.
//
// The running tweens (ui/TweenData.h) live in one list here. Each tick walks it once by index,
// re-reading its length, so that a tween an end callback starts is advanced in the same tick.
// Tweens taken off the list during a walk (finished ones, and those `EndTween` ends from a
// callback) are only marked and are erased when the outermost walk is over: no walk ever loses
// its place, and no tween is freed while one of its own operations runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/Coroutine.h"

namespace tevo::engine {
class GameObject;
struct Vector3;
}

namespace tevo {

class TweenData;

class UtilityAOT {
 public:
  // The one value an `ObjectHandler` is given: a text or a 32-bit integer, and it says which.
  // Text requests pass the body or the error text as text; a completed background group passes
  // its type as a number. Asking for the other kind gives "" or 0.
  class ObjectValue {
   public:
    ObjectValue(std::string text) : m_value(std::move(text)) {}
    ObjectValue(const char* text) : m_value(std::string(text)) {}
    ObjectValue(int32_t number) : m_value(number) {}

    bool IsText() const { return std::holds_alternative<std::string>(m_value); }
    bool IsNumber() const { return std::holds_alternative<int32_t>(m_value); }
    // The text; "" for a number.
    const std::string& text() const;
    // The number; 0 for a text (a text is never read as a number).
    int32_t number() const;

   private:
    std::variant<std::string, int32_t> m_value;
  };
  // A callback with one value (ObjectValue above).
  using ObjectHandler = std::function<void(const ObjectValue&)>;

  // Starts a GET of the text at `url` (with "?" and the current local ticks appended, so that no
  // cache answers it) as a step on `Main`; returns at once. Exactly one of the two callbacks
  // runs, in a later frame: `handle` with the body, or `errorHandle` with the error text.
  static void ApplyHttpTxt(const std::string& url, ObjectHandler handle, ObjectHandler errorHandle);
  // The request step: headers "Content-Type" = "text" and "Cache-Control" = "no-cache", a
  // time-out of 30 seconds without progress.
  static engine::Routine StartHttpRequestTxt(std::string url, ObjectHandler handle, ObjectHandler errorHandle);

  // Timers, then tweens; `Main` calls it once per frame, last.
  static void OnUpdate();
  // A one-shot timer of `time` seconds.
  static void AddTimer(float time, std::function<void()> action);

  // Scales `target` from `begin` to `end` over `time` seconds along the curve `etm` (an
  // ENUM_TWEEN_MATH code), starting after `delay` seconds; `endHandle` runs when it has finished.
  // Nothing without a target.
  static void TweenScale(engine::GameObject* target, const engine::Vector3& begin, const engine::Vector3& end,
                         float time, std::function<void()> endHandle, int32_t etm, float delay);
  // Fades the opacity of `target`'s opacity group (added when missing) from where it is (1 without
  // a group) to `destAlpha` over `time` seconds; then `action` runs. Nothing without a target.
  static void TweenCanvasGroup(engine::GameObject* target, float destAlpha, float time, std::function<void()> action);
  // Finishes every tween of `target` that is on the list now, with its callback when `execute`,
  // and takes it off the list. Nothing without a target; a destroyed target has no tweens left.
  static void EndTween(engine::GameObject* target, bool execute);
  // Puts a tween record that the game code built itself (a two-stage or back-and-forth scale) on
  // the list. A record goes on once: nothing for nullptr or for one taken off the list already.
  static void AddTween(std::shared_ptr<TweenData> tween);
  // The tweens on the list, oldest first (those taken off during a walk until it is over).
  static const std::vector<std::shared_ptr<TweenData>>& tweens() { return m_tweens; }

  // 100-nanosecond ticks to seconds and milliseconds, truncated toward zero.
  static int64_t TickToSec(int64_t tick) { return tick / 10'000'000; }
  static int64_t TickToMilliSec(int64_t tick) { return tick / 10'000; }
  // From `min` (inclusive) to `max` (exclusive).
  static int32_t RandomInt(int32_t min, int32_t max);

  // The object named `name` at or below `obj`: `obj` itself, else a direct child of a level
  // before anything deeper, depth-first in child order. nullptr when there is none.
  static engine::GameObject* FindSceneObject(engine::GameObject* obj, std::string_view name);
  static engine::GameObject* FindSceneObjectInChild(engine::GameObject* node, std::string_view name);
  // Sets the opacity of `obj`'s opacity group to `alpha` (kept within 0 to 1), adding the group
  // when `obj` has none; nothing when `obj` is absent.
  static void SetAlphaByValue(engine::GameObject* obj, float alpha);

  // Stores `value` and saves the store; refused (with an error log) for an empty key.
  static void SaveToLocal(const std::string& key, const std::string& value);
  // The stored value ("" when there is none), or no value for an empty key.
  static std::optional<std::string> LoadFromLocal(const std::string& key);

  // The publisher's partner id: the SDK facade's with the SDK, kPartnerIdWithoutSdk without it.
  static int32_t GetPartnerId();
  static constexpr int32_t kPartnerIdWithoutSdk = 3506;
  // "IOS" when the device model contains "iphone" or "ipad" (any case), else "ANDROID".
  static std::string GetDeviceType();
  // The milestone hook of the start-up layer; it reports nothing anywhere.
  static void ReportEvent(std::string_view eventName);
  // The crash reporter's user id becomes `data` (the game's role), written into later reports.
  static void SetRoleData(const std::string& data);
  static void Initialize() {}

  // This build is the Android build.
  static bool IsPC() { return false; }
  static bool IsAndroid() { return true; }
  static bool IsIos() { return false; }
  static bool IsEditor() { return false; }
  static bool IsWebgl() { return false; }

 private:
  // The tween step of `OnUpdate`.
  static void UpdateTweens();
  // Erases the tweens taken off the list, once no walk is running.
  static void EraseRemovedTweens();

  static std::vector<std::shared_ptr<TweenData>> m_tweens;  // running tweens in the order added
  static int32_t ms_tweenWalks;    // walks of m_tweens in progress (a callback may start another)
  static int32_t ms_removedTweens;  // tweens marked as taken off and not yet erased
};

}  // namespace tevo
