/*
 * Pointer notifications run the stored callbacks at once, while `Update` supplies everything that
 * takes time. A press arms a countdown that the release clears; if `Update` sees it run out first,
 * the press counts as long and its repeats run until the release. An accepted click can start a
 * second countdown that blocks further clicks until `Update` ends it. `OnDisable` resets both.
 */
#include "ui/UIEventListenerAOT.h"

#include <cmath>

#include "engine/SceneFile.h"
#include "engine/Time.h"

namespace tevo {
namespace {

// Must stay equal to the initial value of `m_originalScale`, or the first press would take the
// marker for a real scale.
constexpr engine::Vector3 kNotCaptured{0, 0, -1};

float Distance(const engine::Vector3& a, const engine::Vector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Runs a copy: a callback may clear or replace its own field (`Clear()` from a click handler).
void Invoke(const UIEventListenerAOT::VoidHandle& handle, engine::GameObject& go, const engine::PointerEventData* data) {
  if (!handle) return;
  const UIEventListenerAOT::VoidHandle call = handle;
  call(go, data);
}

}  // namespace

UIEventListenerAOT& UIEventListenerAOT::Get(engine::GameObject& go, bool /*drag*/, bool /*scroll*/, float cd,
                                            engine::Image* cdImg) {
  auto* listener = go.GetComponent<UIEventListenerAOT>();
  if (listener == nullptr) listener = &go.AddComponent<UIEventListenerAOT>();
  // A `cd` of 0 keeps a cool-down from the scene settings or an earlier call, so switching it off
  // takes a write to `clickCd` itself or a negative `cd`.
  if (cd != 0) listener->clickCd = cd;
  listener->m_cd_img = cdImg;
  return *listener;
}

void UIEventListenerAOT::ApplySettings(engine::SettingsReader& settings) {
  end = settings.GetBool("end", end);
  minLongPressTime = settings.GetFloat("minLongPressTime", minLongPressTime);
  minLongPressInterval = settings.GetFloat("minLongPressInterval", minLongPressInterval);
  clickCd = settings.GetFloat("clickCd", clickCd);
  activeClickScale = settings.GetBool("activeClickScale", activeClickScale);
  clickScaleValue = settings.GetFloat("clickScaleValue", clickScaleValue);
}

// A running cool-down is left alone: it belongs to `Update` and `OnDisable`.
void UIEventListenerAOT::Clear() {
  m_longPress = false;
  m_begin_long_press = false;
  onClick = nullptr;
  onDown = nullptr;
  onUp = nullptr;
  onDrag = nullptr;
  onBeginDrag = nullptr;
  onEndDrag = nullptr;
  onLongClick = nullptr;
  onLongPress = nullptr;
}

void UIEventListenerAOT::OnPointerDown(const engine::PointerEventData& eventData) {
  m_deltime = minLongPressTime;
  auto& rect = engine::RectTransform::Of(gameObject());
  // Captured once and not at each press, because a press that finds the object still shrunk would
  // otherwise store the small scale as the original.
  if (Distance(m_originalScale, kNotCaptured) < 0.00001f) m_originalScale = rect.localScale;
  // Computed from the captured scale, not the current one, so repeated presses do not shrink the
  // object further: an original x of 2 gives 1.94 each time. z is 1 until the release restores it.
  if (activeClickScale) rect.localScale = {clickScaleValue * m_originalScale.x, clickScaleValue * m_originalScale.y, 1};
  Invoke(onDown, gameObject(), &eventData);
}

void UIEventListenerAOT::OnPointerUp(const engine::PointerEventData& eventData) {
  // Stops the countdown, so a short press cannot turn into a long one after the release.
  m_deltime = 0;
  // A release with no press before it (the listener came mid-press) has no scale to go back to.
  if (activeClickScale && m_originalScale != kNotCaptured) engine::RectTransform::Of(gameObject()).localScale = m_originalScale;
  if (m_longPress) {
    if (!m_pointerEnter) m_longPress = false;
    if (onLongClick) {
      Invoke(onLongClick, gameObject(), &eventData);
    } else {
      m_longPress = false;
    }
  }
  Invoke(onUp, gameObject(), &eventData);
  m_begin_long_press = false;
}

void UIEventListenerAOT::OnPointerClick(const engine::PointerEventData& eventData) {
  if (m_is_dragging) return;
  m_deltime = 0;
  if (m_longPress && m_pointerEnter) {
    m_longPress = false;
    return;
  }
  // An inactive object skips the cool-down altogether, both the check and the start, and its click
  // goes straight to the callback.
  if (gameObject().activeSelf()) {
    if (!m_can_click) return;
    if (clickCd > 0) {
      // Armed before `onClick` runs, so a handler that disables this listener ends up with the
      // cool-down reset by `OnDisable`.
      m_cd_delta = clickCd;
      m_can_click = false;
      if (engine::Image* image = m_cd_img.Get()) {
        image->set_enabled(true);
        image->set_fillAmount(1);
      }
    }
  }
  Invoke(onClick, gameObject(), &eventData);
}

void UIEventListenerAOT::OnDrop(const engine::PointerEventData& eventData) { Invoke(onDrop, gameObject(), &eventData); }

void UIEventListenerAOT::Update() {
  const float dt = engine::Time::deltaTime();
  if (m_deltime > 0) {
    m_deltime -= dt;
    if (m_deltime <= 0) {
      m_longPress = true;
      m_begin_long_press = true;
      m_deltime = 0;
    }
  }
  if (m_begin_long_press) {
    // The wait is at least the interval, rounded up to whole frames plus one: with 0.1 s and
    // frames of 0.04 s the timer goes 0.06, 0.02, −0.02 and the fourth frame fires. It starts at
    // −1, so the very first repeat fires in the frame that recognises the long press.
    if (m_long_press_time > 0) {
      m_long_press_time -= dt;
    } else {
      m_long_press_time = minLongPressInterval;
      Invoke(onLongPress, gameObject(), nullptr);
    }
  }
  if (m_cd_delta > 0) {
    m_cd_delta -= dt;
    engine::Image* image = m_cd_img.Get();
    // The fill is the share still to wait: 1.5 s left of 2 s gives 0.75.
    if (image != nullptr) image->set_fillAmount(m_cd_delta / clickCd);
    if (m_cd_delta <= 0) {
      m_cd_delta = 0;
      m_can_click = true;
      if (image != nullptr) image->set_enabled(false);
    }
  }
}

void UIEventListenerAOT::OnDisable() {
  m_longPress = false;
  m_begin_long_press = false;
  m_deltime = 0;
  m_cd_delta = 0;
  m_can_click = true;
}

void UIEventListenerAOT::OnDestroy() { Clear(); }

}  // namespace tevo
