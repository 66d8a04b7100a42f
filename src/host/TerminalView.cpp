#include "host/TerminalView.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/ui/PointerEvents.h"
#include "engine/ui/Widgets.h"
#include "ui/UIEventListenerAOT.h"

namespace tevo::host {
namespace {

termios g_savedTermios;

constexpr int64_t kIntervalNs = 100'000'000;  // at most ten draws a second
constexpr int kBarWidth = 30;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Bar(float value) {
  const int filled = static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * kBarWidth));
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBarWidth - filled), '-') + "]";
}

// The text a button shows: its first visible text below it, else its object's name.
std::string ButtonLabel(engine::GameObject& button) {
  std::function<const engine::Text*(engine::GameObject&)> first = [&](engine::GameObject& o) -> const engine::Text* {
    if (const auto* text = o.GetComponent<engine::Text>(); text != nullptr && !text->text().empty()) return text;
    for (size_t i = 0; i < o.childCount(); ++i) {
      engine::GameObject* child = o.GetChild(i);
      if (child->activeSelf()) {
        if (const auto* found = first(*child)) return found;
      }
    }
    return nullptr;
  };
  const engine::Text* text = first(button);
  return text != nullptr ? text->text() : button.name();
}

}  // namespace

TerminalView::TerminalView(Mode mode) : m_mode(mode) {
  if (m_mode == Mode::Live && isatty(STDOUT_FILENO) == 0) m_mode = Mode::Plain;
  if (m_mode != Mode::Off && isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &g_savedTermios) == 0) {
    termios raw = g_savedTermios;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    m_rawInput = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
}

TerminalView::~TerminalView() {
  if (m_rawInput) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
}

void TerminalView::ReadKeys() {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  while (poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0) {
    char key = 0;
    if (read(STDIN_FILENO, &key, 1) != 1) return;  // end of input: no more keys
    if (key < '1' || key > '9') continue;
    const size_t index = static_cast<size_t>(key - '1');
    if (index >= m_buttons.size()) continue;
    engine::GameObject* object = m_buttons[index].object;
    if (!object->IsDestroyed() && object->activeInHierarchy()) engine::PointerEvents::Tap(*object);
  }
}

std::vector<std::string> TerminalView::Compose() {
  std::vector<std::string> lines;
  m_buttons.clear();
  std::function<void(engine::GameObject&)> visit = [&](engine::GameObject& object) {
    if (object.IsDestroyed() || !object.activeSelf()) return;
    if (object.GetComponent<UIEventListenerAOT>() != nullptr) {
      if (m_buttons.size() < 9) m_buttons.push_back({&object, ButtonLabel(object)});
      return;  // a button's own texts are its label
    }
    if (const auto* slider = object.GetComponent<engine::Slider>(); slider != nullptr && slider->enabled()) {
      lines.push_back(Bar(slider->value()));
    }
    if (const auto* text = object.GetComponent<engine::Text>(); text != nullptr && text->enabled() && !text->text().empty()) {
      // The dots follow the phase text on its line.
      if (object.name() == "TextTips2" && !lines.empty()) {
        lines.back() += text->text();
      } else {
        lines.push_back(text->text());
      }
    }
    for (size_t i = 0; i < object.childCount(); ++i) visit(*object.GetChild(i));
  };
  for (const auto& root : engine::Engine::Get().roots()) visit(*root);
  if (!m_buttons.empty()) {
    std::string keys;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
      keys += (i > 0 ? "   " : "") + std::string("[") + std::to_string(i + 1) + "] " + m_buttons[i].label;
    }
    lines.push_back(keys);
  }
  return lines;
}

void TerminalView::Draw(const std::vector<std::string>& lines) {
  if (m_mode == Mode::Live) {
    std::string out;
    if (m_drawnLines > 0) out += "\x1b[" + std::to_string(m_drawnLines) + "F";  // back to the first line
    for (const auto& line : lines) out += "\x1b[2K" + line + "\n";
    for (size_t i = lines.size(); i < m_drawnLines; ++i) out += "\x1b[2K\n";
    if (m_drawnLines > lines.size()) out += "\x1b[" + std::to_string(m_drawnLines - lines.size()) + "F";
    std::fwrite(out.data(), 1, out.size(), stdout);
    m_drawnLines = lines.size();
  } else {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? " | " : "") + lines[i];
    if (!out.empty()) std::printf("%s\n", out.c_str());
  }
  std::fflush(stdout);
}

void TerminalView::Refresh() {
  if (m_mode == Mode::Off) return;
  ReadKeys();
  const int64_t now = NowNs();
  if (now - m_lastDrawNs < kIntervalNs) return;
  m_lastDrawNs = now;
  std::vector<std::string> lines = Compose();
  if (lines == m_shown) return;
  Draw(lines);
  m_shown = std::move(lines);
}

void TerminalView::Finish() {
  if (m_mode == Mode::Off) return;
  std::vector<std::string> lines = Compose();
  if (lines != m_shown) Draw(lines);
  m_shown = std::move(lines);
}

}  // namespace tevo::host
