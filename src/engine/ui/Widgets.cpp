/*
 * Keeps the settings and setters of the interface widgets, and one revision number for the process
 * that tells the renderer when its picture is out of date. Setters go through Change, which raises
 * the number only when a value really differs. Layout fields and a group's alpha can also be
 * written directly, and the renderer compares those itself. ApplySettings reads a component's keys
 * over its present values, so an absent key changes nothing. The number and the set of logged
 * sprite names have no lock and belong to the main thread.
 */
#include "engine/ui/Widgets.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Package.h"
#include "engine/SceneFile.h"

namespace tevo::engine {
namespace {

uint64_t g_uiRevision = 1;

// Within 0 to 1; a value that is not a number counts as 0.
float Clamp01(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Color32 GetColor(SettingsReader& settings, std::string_view key, Color32 color) {
  if (!settings.Has(key)) return color;
  const std::string text = settings.GetString(key, "");
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') settings.Fail(key, "expected \"#RRGGBB\" or \"#RRGGBBAA\"");
  // Alpha starts at 255, so the short form without alpha is opaque.
  uint8_t channels[4] = {0, 0, 0, 255};
  // `i` steps over pairs of digits, one place behind them because of the '#'. "#FF8000" reads FF
  // at i = 0, 80 at i = 2 and 00 at i = 4, giving 255, 128, 0 and the preset alpha.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) settings.Fail(key, "expected \"#RRGGBB\" or \"#RRGGBBAA\"");
    channels[i / 2] = static_cast<uint8_t>(high * 16 + low);
  }
  return {channels[0], channels[1], channels[2], channels[3]};
}

Vector2 GetVector2(SettingsReader& settings, std::string_view key, Vector2 value) {
  if (!settings.Has(key)) return value;
  const std::vector<float> list = settings.GetFloatList(key, {});
  // The indexing below counts on Fail not returning.
  if (list.size() != 2) settings.Fail(key, "expected two numbers [x, y]");
  return {list[0], list[1]};
}

template <class T>
void Change(T& field, T value) {
  // Setting the same value every frame causes no redraw. A NaN would differ from itself each time,
  // which is why the float setters pass their value through Clamp01 first.
  if (field == value) return;
  field = std::move(value);
  MarkUiChanged();
}

}  // namespace

uint64_t UiRevision() { return g_uiRevision; }
void MarkUiChanged() { ++g_uiRevision; }

// Adds the component when the object has none, so the caller gets a reference in either case.
RectTransform& RectTransform::Of(GameObject& object) {
  if (auto* rect = object.GetComponent<RectTransform>()) return *rect;
  return object.AddComponent<RectTransform>();
}

void RectTransform::ApplySettings(SettingsReader& settings) {
  width = settings.GetFloat("width", width);
  height = settings.GetFloat("height", height);
  if (settings.Has("scale")) {
    const std::vector<float> scale = settings.GetFloatList("scale", {});
    if (scale.size() != 3) settings.Fail("scale", "expected three numbers [x, y, z]");
    localScale = {scale[0], scale[1], scale[2]};
  }
  // "anchor" sets both corners to one point. It is read before "anchorMin" and "anchorMax", so
  // either of these can still override its corner.
  if (settings.Has("anchor")) anchorMin = anchorMax = GetVector2(settings, "anchor", anchorMin);
  anchorMin = GetVector2(settings, "anchorMin", anchorMin);
  anchorMax = GetVector2(settings, "anchorMax", anchorMax);
  pivot = GetVector2(settings, "pivot", pivot);
  anchoredPosition = GetVector2(settings, "position", anchoredPosition);
}

void Text::ApplySettings(SettingsReader& settings) {
  m_text = settings.GetString("text", m_text);
  set_fontSize(settings.GetInt("fontSize", m_fontSize));
  m_color = GetColor(settings, "color", m_color);
  if (settings.Has("alignment")) {
    static constexpr std::pair<const char*, TextAlignment> kNames[] = {
        {"left", TextAlignment::Left}, {"center", TextAlignment::Center}, {"right", TextAlignment::Right}};
    const std::string name = settings.GetString("alignment", "");
    const auto* found = std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& n) { return name == n.first; });
    if (found == std::end(kNames)) settings.Fail("alignment", "expected \"left\", \"center\" or \"right\"");
    m_alignment = found->second;
  }
}

void Text::set_text(std::string text) { Change(m_text, std::move(text)); }
// A size below 1 becomes 1, also when it comes from the settings, since ApplySettings uses this
// setter.
void Text::set_fontSize(int32_t size) { Change(m_fontSize, std::max<int32_t>(size, 1)); }
void Text::set_color(Color32 color) { Change(m_color, color); }
void Text::set_alignment(TextAlignment alignment) { Change(m_alignment, alignment); }

void Slider::ApplySettings(SettingsReader& settings) {
  set_value(settings.GetFloat("value", m_value));
  m_background = GetColor(settings, "background", m_background);
  m_fill = GetColor(settings, "fill", m_fill);
}

void Slider::set_value(float value) { Change(m_value, Clamp01(value)); }
void Slider::set_backgroundColor(Color32 color) { Change(m_background, color); }
void Slider::set_fillColor(Color32 color) { Change(m_fill, color); }

void Image::ApplySettings(SettingsReader& settings) {
  set_fillAmount(settings.GetFloat("fillAmount", m_fillAmount));
  m_color = GetColor(settings, "color", m_color);
  m_sprite = settings.GetString("sprite", m_sprite);
  m_spriteOptional = settings.GetBool("spriteOptional", m_spriteOptional);
}

void Image::set_fillAmount(float amount) { Change(m_fillAmount, Clamp01(amount)); }
void Image::set_color(Color32 color) { Change(m_color, color); }
void Image::set_sprite(std::string sprite) {
  // Compared before Change, which moves the string away and makes m_sprite the new name. Before
  // Start the check is put off, so a name replaced by then is never reported.
  const bool changed = sprite != m_sprite;
  Change(m_sprite, std::move(sprite));
  if (changed && m_started) CheckSprite();
}

void Image::Start() {
  m_started = true;
  CheckSprite();
}

// Once per name and process: every image of a missing logo would otherwise log it again.
void Image::CheckSprite() const {
  const Engine* engine = Engine::TryGet();
  if (m_sprite.empty() || engine == nullptr) return;
  static std::set<std::string, std::less<>> logged;
  if (logged.contains(m_sprite)) return;
  const Package& package = engine->package();
  // The same two lookups, in the same order, as the renderer uses to find the sprite's bytes. A
  // name that is found is not remembered and is looked up again next time.
  if (package.Has(m_sprite) || package.PackagedEntry(m_sprite)) return;
  logged.insert(m_sprite);
  const std::string line = "ui: no sprite " + m_sprite + " in the package (the Image of " + gameObject().name() +
                           "); it is drawn as its plain colour";
  // The level is that of the first image to report the name; later images with the same name log
  // nothing, whatever their own flag says.
  if (m_spriteOptional) {
    Log::Warning(line);
  } else {
    Log::Error(line);
  }
}

void CanvasGroup::ApplySettings(SettingsReader& settings) { set_alpha(settings.GetFloat("alpha", alpha)); }

// Clamps to 0 to 1 and raises the revision on a change. A direct write to `alpha` does neither.
void CanvasGroup::set_alpha(float value) { Change(alpha, Clamp01(value)); }

void RegisterWidgetComponents() {
  auto& registry = ComponentRegistry::Global();
  // The names are spelled out apart from the classes, so renaming a class does not change the name
  // it is registered under.
  registry.Register<Text>("Text");
  registry.Register<Slider>("Slider");
  registry.Register<Image>("Image");
  registry.Register<CanvasGroup>("CanvasGroup");
  registry.Register<RectTransform>("RectTransform");
}

}  // namespace tevo::engine
