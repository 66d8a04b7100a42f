#include "host/Screenshots.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/GameObject.h"
#include "engine/ui/Widgets.h"
#include "host/Console.h"
#include "ui/UpdateCodeAndResources.h"

namespace tevo::host {
namespace {

const char* StateName(const UpdateCodeAndResources* screen) {
  if (screen == nullptr) return "Game";
  static constexpr const char* kNames[] = {"StateNone", "StateConfirmUpdateApk", "StateUpdateResource", "StateNetError",
                                           "StateTips"};
  const auto index = static_cast<size_t>(screen->state());
  return index < std::size(kNames) ? kNames[index] : "StateUnknown";
}

// Texts whose changes alone take no picture: the dot animation, and the size and speed text of
// the progress (the bar's tenths stand for it).
bool IsRunningText(const engine::GameObject& object) {
  return object.name() == "TextTips2" || object.name() == "Text_Size";
}

// The state name, then for each object of the screen whether it is shown and, for the bar, its
// value in tenths, and for texts other than the running ones what they say.
std::string VisibleState(const UpdateCodeAndResources* screen) {
  std::string state = StateName(screen);
  if (screen == nullptr) return state;
  std::function<void(const engine::GameObject&)> walk = [&](const engine::GameObject& object) {
    state += object.activeSelf() ? '1' : '0';
    if (!object.activeSelf()) return;
    if (const auto* slider = object.GetComponent<engine::Slider>()) {
      state += std::to_string(static_cast<int>(slider->value() * 10));
    }
    if (const auto* text = object.GetComponent<engine::Text>(); text != nullptr && !IsRunningText(object)) {
      state += text->text();
      state += '\0';
    }
    for (size_t i = 0; i < object.childCount(); ++i) walk(*object.GetChild(i));
  };
  walk(screen->gameObject());
  return state;
}

}  // namespace

Screenshots::Screenshots(std::filesystem::path folder) : m_folder(std::move(folder)) {
  if (auto r = engine::FileSystem::CreateDirectories(m_folder); !r) PrintLine("tevo-launcher: screenshots: " + r.error);
}

void Screenshots::Frame(engine::Engine& engine, int64_t frame) {
  engine::UiRenderer* renderer = engine.renderer();
  if (renderer == nullptr || renderer->drawCount() == m_seenDraws) return;
  m_seenDraws = renderer->drawCount();
  std::string state = VisibleState(UpdateCodeAndResources::instance());
  if (state == m_shownState) return;
  m_shownState = std::move(state);
  Write(engine, frame, "");
}

void Screenshots::Finish(engine::Engine& engine, int64_t frame) { Write(engine, frame, "-end"); }

void Screenshots::Write(engine::Engine& engine, int64_t frame, const std::string& suffix) {
  const std::vector<uint8_t> png = engine.CaptureScreenPng();
  if (png.empty()) return;
  char number[32];
  std::snprintf(number, sizeof number, "%06lld", static_cast<long long>(frame));
  const std::filesystem::path file =
      m_folder / (std::string(number) + "-" + StateName(UpdateCodeAndResources::instance()) + suffix + ".png");
  if (auto r = engine::FileSystem::ReplaceAtomically(file, png); !r) PrintLine("tevo-launcher: screenshots: " + r.error);
}

}  // namespace tevo::host
