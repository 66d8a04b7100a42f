#include "engine/ui/Widgets.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/GameObject.h"
#include "engine/SceneFile.h"

namespace tevo::engine {
namespace {

// Within 0 to 1; a value that is not a number counts as 0.
float Clamp01(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

}  // namespace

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
}

void Text::ApplySettings(SettingsReader& settings) { m_text = settings.GetString("text", m_text); }

void Slider::ApplySettings(SettingsReader& settings) { set_value(settings.GetFloat("value", m_value)); }

void Slider::set_value(float value) { m_value = Clamp01(value); }

void Image::ApplySettings(SettingsReader& settings) { set_fillAmount(settings.GetFloat("fillAmount", m_fillAmount)); }

void Image::set_fillAmount(float amount) { m_fillAmount = Clamp01(amount); }

void CanvasGroup::ApplySettings(SettingsReader& settings) { set_alpha(settings.GetFloat("alpha", alpha)); }

void CanvasGroup::set_alpha(float value) { alpha = Clamp01(value); }

void RegisterWidgetComponents() {
  auto& registry = ComponentRegistry::Global();
  registry.Register<Text>("Text");
  registry.Register<Slider>("Slider");
  registry.Register<Image>("Image");
  registry.Register<CanvasGroup>("CanvasGroup");
  registry.Register<RectTransform>("RectTransform");
}

}  // namespace tevo::engine
