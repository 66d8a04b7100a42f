#pragma once
// The layer's static toolbox: the per-frame tick of timers and tweens, tick conversions, the
// scene-hierarchy search, local storage with a guard against empty keys, the platform
// predicates, and thin entries for the game code.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/Coroutine.h"

namespace tevo::engine {
class GameObject;
}

namespace tevo {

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
  // The request step: header "Content-Type" = "text", a time-out of 30 seconds.
  static engine::Routine StartHttpRequestTxt(std::string url, ObjectHandler handle, ObjectHandler errorHandle);

  // Timers, then tweens; `Main` calls it once per frame, last.
  static void OnUpdate();
  // A one-shot timer of `time` seconds.
  static void AddTimer(float time, std::function<void()> action);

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

  // The publisher's partner id: the SDK's with the SDK, 3506 without it.
  static int32_t GetPartnerId();
  // "IOS" when the device model contains "iphone" or "ipad" (any case), else "ANDROID".
  static std::string GetDeviceType();
  // The milestone hook of the start-up layer; it reports nothing anywhere.
  static void ReportEvent(std::string_view eventName);
  static void Initialize() {}

  // This build is the Android build.
  static bool IsPC() { return false; }
  static bool IsAndroid() { return true; }
  static bool IsIos() { return false; }
  static bool IsEditor() { return false; }
  static bool IsWebgl() { return false; }
};

}  // namespace tevo
