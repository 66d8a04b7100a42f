#pragma once
// UI widgets as components, with the properties the layer reads and writes. The desktop host draws
// them in the terminal (see the launcher's terminal view); nothing here renders.
//
// Every widget lives on a scene object; visibility is the object's own active flag (and its
// parents'), as for any scene object. A widget's enabled flag is its component's (`enabled()`,
// `set_enabled`); a scene file sets it with the component-level key "enabled".
//
// Scene settings: Text "text"; Slider "value"; Image "fillAmount"; CanvasGroup "alpha";
// RectTransform "width", "height" and "scale" ([x, y, z]). Values with a range are kept within it.

#include <string>
#include <string_view>
#include <utility>

#include "engine/Component.h"

namespace tevo::engine {

class GameObject;
class SettingsReader;

struct Vector3 {
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

// The object's place on screen: its local scale and the size of its layout rectangle. Scene
// objects have no transform of their own; whatever reads or writes an object's local scale goes
// through this component.
class RectTransform final : public Component {
 public:
  // The live RectTransform of `object`, added (scale 1, size 0) when it has none.
  static RectTransform& Of(GameObject& object);

  std::string_view typeName() const override { return "RectTransform"; }
  void ApplySettings(SettingsReader& settings) override;

  Vector3 localScale{1, 1, 1};
  float width = 0;
  float height = 0;
};

// A line of text.
class Text final : public Component {
 public:
  std::string_view typeName() const override { return "Text"; }
  void ApplySettings(SettingsReader& settings) override;

  const std::string& text() const { return m_text; }
  void set_text(std::string text) { m_text = std::move(text); }

 private:
  std::string m_text;
};

// A progress bar; the value is kept within 0 to 1 (a value that is not a number counts as 0).
class Slider final : public Component {
 public:
  std::string_view typeName() const override { return "Slider"; }
  void ApplySettings(SettingsReader& settings) override;

  float value() const { return m_value; }
  void set_value(float value);

 private:
  float m_value = 0;
};

// An image; the layer uses its enabled flag and its radial fill amount (0 to 1).
class Image final : public Component {
 public:
  std::string_view typeName() const override { return "Image"; }
  void ApplySettings(SettingsReader& settings) override;

  float fillAmount() const { return m_fillAmount; }
  // Kept within 0 to 1, as the slider's value.
  void set_fillAmount(float amount);

 private:
  float m_fillAmount = 1;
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
