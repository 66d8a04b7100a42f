#pragma once
// UI widgets as components, with the properties the layer reads and writes and how they look.
// The engine's renderer (engine/ui/UiRenderer.h) draws them; the launcher's terminal view shows
// their texts.
//
// Every widget lives on a scene object; visibility is the object's own active flag (and its
// parents'), as for any scene object. A widget's enabled flag is its component's (`enabled()`,
// `set_enabled`); a scene file sets it with the component-level key "enabled".
//
// Scene settings (colours are "#RRGGBB" or "#RRGGBBAA"):
//   Text "text", "fontSize", "color", "alignment" ("left", "center", "right");
//   Slider "value", "background", "fill" (colours);
//   Image "fillAmount", "color", "sprite" (a PNG entry of the package, e.g. "assets/ui/bg.png",
//   or the logical name of a PNG shipped in the package, e.g. "ui/logo.png");
//   CanvasGroup "alpha";
//   RectTransform "anchorMin", "anchorMax", "anchor" (both at once), "pivot", "position"
//   ([x, y] each), "width", "height" and "scale" ([x, y, z]).
// Values with a range are kept within it.
//
// Change tracking: every setter, and every change of the scene's shape (an object shown, hidden,
// moved, created or destroyed, a component attached, enabled or disabled), advances
// `UiRevision()`, so that the renderer can tell an unchanged frame with one comparison. The plain
// fields of `RectTransform` and `CanvasGroup::alpha` may be written directly (tweens do); the
// renderer compares those with what it drew.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/Component.h"

namespace tevo::engine {

class GameObject;
class SettingsReader;

// Advanced by anything that may change what the interface looks like; main thread only.
uint64_t UiRevision();
void MarkUiChanged();

struct Vector2 {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vector2&, const Vector2&) = default;
};

struct Vector3 {
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

// An 8-bit RGBA colour.
struct Color32 {
  uint8_t r = 255;
  uint8_t g = 255;
  uint8_t b = 255;
  uint8_t a = 255;
  friend bool operator==(const Color32&, const Color32&) = default;
};

// The object's place on screen, relative to its parent's rectangle (the screen for a root
// object), in pixels with y growing downwards. The anchors are fractions of the parent's
// rectangle ((0, 0) its top-left corner, (1, 1) its bottom-right corner); `width` and `height`
// are added to the span between the anchors (so with both anchors at one point they are the
// size, and with anchors (0, 0) and (1, 1) a size of 0 fills the parent); `position` moves the
// pivot away from its place between the anchors; `pivot` is the point of the rectangle itself
// (fractions of it) that the position places and the scale keeps in place. The local scale
// multiplies the rectangle and everything below it. An object without one lies as the default
// does: over the whole of its parent.
//
// Scene objects have no transform of their own; whatever reads or writes an object's local scale
// goes through this component.
class RectTransform final : public Component {
 public:
  // The live RectTransform of `object`, added (scale 1, over the whole parent) when it has none.
  static RectTransform& Of(GameObject& object);

  std::string_view typeName() const override { return "RectTransform"; }
  void ApplySettings(SettingsReader& settings) override;

  Vector3 localScale{1, 1, 1};
  float width = 0;
  float height = 0;
  Vector2 anchorMin{0, 0};
  Vector2 anchorMax{1, 1};
  Vector2 pivot{0.5f, 0.5f};
  Vector2 anchoredPosition{0, 0};
};

// How a text lies across its rectangle; vertically it is always centred.
enum class TextAlignment : int32_t {
  Left = 0,    // lines start at the left edge
  Center = 1,  // lines are centred
  Right = 2,   // lines end at the right edge
};

// A line of text.
class Text final : public Component {
 public:
  std::string_view typeName() const override { return "Text"; }
  void ApplySettings(SettingsReader& settings) override;

  const std::string& text() const { return m_text; }
  void set_text(std::string text);
  int32_t fontSize() const { return m_fontSize; }
  // At least 1 pixel.
  void set_fontSize(int32_t size);
  Color32 color() const { return m_color; }
  void set_color(Color32 color);
  TextAlignment alignment() const { return m_alignment; }
  void set_alignment(TextAlignment alignment);

 private:
  std::string m_text;
  int32_t m_fontSize = 28;
  Color32 m_color{255, 255, 255, 255};
  TextAlignment m_alignment = TextAlignment::Center;
};

// A progress bar; the value is kept within 0 to 1 (a value that is not a number counts as 0).
class Slider final : public Component {
 public:
  std::string_view typeName() const override { return "Slider"; }
  void ApplySettings(SettingsReader& settings) override;

  float value() const { return m_value; }
  void set_value(float value);
  // The bar's empty part, and the part from the left edge to the value.
  Color32 backgroundColor() const { return m_background; }
  void set_backgroundColor(Color32 color);
  Color32 fillColor() const { return m_fill; }
  void set_fillColor(Color32 color);

 private:
  float m_value = 0;
  Color32 m_background{64, 64, 64, 255};
  Color32 m_fill{80, 200, 120, 255};
};

// An image: a colour, or a sprite tinted by it, over its rectangle. The fill amount (0 to 1) shows
// a radial part of it, clockwise from the top, as a cool-down does; the layer uses it and the
// enabled flag.
class Image final : public Component {
 public:
  std::string_view typeName() const override { return "Image"; }
  void ApplySettings(SettingsReader& settings) override;

  float fillAmount() const { return m_fillAmount; }
  // Kept within 0 to 1, as the slider's value.
  void set_fillAmount(float amount);
  Color32 color() const { return m_color; }
  void set_color(Color32 color);
  // The sprite's PNG: a package entry or the logical name of a packaged file; empty: the plain
  // colour.
  const std::string& sprite() const { return m_sprite; }
  void set_sprite(std::string sprite);
  // A sprite the package may lack on purpose (the scene's "spriteOptional"): its absence is a
  // warning instead of an error, here and in `tevo-pack build`.
  bool spriteOptional() const { return m_spriteOptional; }
  // Looks the sprite up in the package, whatever draws the screen (a window, screenshots, a
  // terminal, nothing): a missing one is logged once per name, with the object that names it.
  void Start() override;

 private:
  void CheckSprite() const;

  float m_fillAmount = 1;
  Color32 m_color{255, 255, 255, 255};
  std::string m_sprite;
  bool m_spriteOptional = false;
  bool m_started = false;
};

// The opacity of an object and everything below it, 0 (transparent) to 1 (opaque).
class CanvasGroup final : public Component {
 public:
  std::string_view typeName() const override { return "CanvasGroup"; }
  void ApplySettings(SettingsReader& settings) override;
  // Sets `alpha` kept within 0 to 1, as scene settings are; a value that is not a number is 0.
  void set_alpha(float value);

  float alpha = 1;
};

// Registers the widget types under their names for scene files; the engine calls it at start-up.
void RegisterWidgetComponents();

}  // namespace tevo::engine
