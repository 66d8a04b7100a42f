/*
 * Turns the scene's active objects into lines of text on standard output, and digits from standard
 * input into taps on its buttons. Refresh reads keys on each call, but composes a new snapshot at
 * most ten times a second and draws it only when it differs from the last one. The key table joins
 * the two halves: Compose assigns buttons to slots and ReadKeys looks them up, so a key acts on
 * the latest composed assignment. Finish walks the scene too, so it must run while the engine
 * exists; the destructor restores the terminal.
 */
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
#include "host/Console.h"
#include "ui/UIEventListenerAOT.h"

namespace tevo::host {
namespace {

// Used for restoring only when m_rawInput is set. It is one copy for the process, so only one view
// may hold the terminal at a time.
termios g_savedTermios;

constexpr int64_t kIntervalNs = 100'000'000;  // at most ten draws a second
constexpr int kBarWidth = 30;

// A steady clock, so that setting the system time cannot stall the drawing.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Bar(float value) {
  // The clamp keeps both counts between 0 and 30; a negative one would become a huge size_t. A
  // value of 0.25 gives 7.5, rounded to 8 '#' and 22 '-'.
  const int filled = static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * kBarWidth));
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBarWidth - filled), '-') + "]";
}

// The text a button shows: its first visible text below it; empty for a button without one (a
// backdrop that closes its dialog), which gets no key.
std::string ButtonLabel(engine::GameObject& button) {
  // Searches depth first, the button's own text before its children's, and skips inactive
  // subtrees.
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
  return text != nullptr ? text->text() : std::string();
}

}  // namespace

TerminalView::TerminalView(Mode mode) : m_mode(mode) {
  if (m_mode == Mode::Live && isatty(STDOUT_FILENO) == 0) m_mode = Mode::Plain;
  if (m_mode != Mode::Off && isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &g_savedTermios) == 0) {
    termios raw = g_savedTermios;
    // Without ICANON a key arrives without Enter, and without ECHO it does not appear amid the
    // view. ISIG stays as it was, so Ctrl-C still works where it did.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    m_rawInput = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
}

TerminalView::~TerminalView() {
  // Covers a run that never reached Finish; after Finish this is a second call.
  if (m_mode == Mode::Live) EndLiveView();
  if (m_rawInput) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
}

void TerminalView::ReadKeys() {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  while (poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0) {
    char key = 0;
    if (read(STDIN_FILENO, &key, 1) != 1) return;  // end of input: no more keys
    if (key < '1' || key > '9') continue;
    // Looked up afresh for each key, because an earlier tap may have hidden or destroyed the
    // button, and the table can be older than the scene. Key '3' gives index 2.
    engine::GameObject* object = m_keys[static_cast<size_t>(key - '1')].Get();
    if (object != nullptr && object->activeInHierarchy()) engine::PointerEvents::Tap(*object);
  }
}

TerminalView::Composed TerminalView::Compose() {
  Composed composed;
  std::vector<std::string> plain;
  std::vector<std::pair<engine::GameObject*, std::string>> buttons;
  std::function<void(engine::GameObject&)> visit = [&](engine::GameObject& object) {
    // Skipping an inactive object skips its whole subtree, so whatever is visited below has active
    // ancestors.
    if (object.IsDestroyed() || !object.activeSelf()) return;
    if (object.GetComponent<UIEventListenerAOT>() != nullptr) {
      if (std::string label = ButtonLabel(object); !label.empty()) buttons.emplace_back(&object, std::move(label));
      return;  // a button's own texts are its label
    }
    if (const auto* slider = object.GetComponent<engine::Slider>(); slider != nullptr && slider->enabled()) {
      composed.lines.push_back(Bar(slider->value()));
      plain.push_back(composed.lines.back());
    }
    if (const auto* text = object.GetComponent<engine::Text>(); text != nullptr && text->enabled() && !text->text().empty()) {
      // The dots follow the phase text on its line.
      if (object.name() == "TextTips2" && !composed.lines.empty()) {
        // The plain list holds its own copy of the phase text, so "Loading" with ".." becomes
        // "Loading.." in the live lines and stays "Loading" in the plain ones.
        composed.lines.back() += text->text();
      } else {
        composed.lines.push_back(text->text());
        plain.push_back(composed.lines.back());
      }
    }
    for (size_t i = 0; i < object.childCount(); ++i) visit(*object.GetChild(i));
  };
  for (const auto& root : engine::Engine::Get().roots()) visit(*root);

  // Keys of buttons no longer shown come free; new buttons take the lowest free keys, in scene order.
  for (auto& key : m_keys) {
    const engine::GameObject* object = key.Get();
    const bool shown = std::any_of(buttons.begin(), buttons.end(), [&](const auto& b) { return b.first == object; });
    // Freeing comes before assigning, so a key released here can be reused in the same pass: with
    // A on 1 and B on 2, replacing A by C leaves B on 2 and gives C key 1.
    if (!shown) key.Reset();
  }
  for (const auto& button : buttons) {
    engine::GameObject* object = button.first;
    if (std::any_of(m_keys.begin(), m_keys.end(), [&](const auto& key) { return key.Get() == object; })) continue;
    auto free = std::find_if(m_keys.begin(), m_keys.end(), [](const auto& key) { return !key; });
    // With all nine keys taken, a further button gets none and is left out of the key line until
    // one comes free.
    if (free != m_keys.end()) *free = object;
  }
  std::string keys;
  for (size_t i = 0; i < m_keys.size(); ++i) {
    engine::GameObject* object = m_keys[i].Get();
    if (object == nullptr) continue;
    // Always finds an entry, since the first loop reset each key whose button is not in the list.
    const auto button = std::find_if(buttons.begin(), buttons.end(), [&](const auto& b) { return b.first == object; });
    keys += (keys.empty() ? "" : "   ") + std::string("[") + std::to_string(i + 1) + "] " + button->second;
  }
  if (!keys.empty()) {
    composed.lines.push_back(keys);
    plain.push_back(keys);
  }
  for (size_t i = 0; i < plain.size(); ++i) composed.plain += (i > 0 ? " | " : "") + plain[i];
  return composed;
}

void TerminalView::Draw(const Composed& composed) {
  // A change in the dots alone still reaches this method, as the lines differ; the plain branch
  // filters it out by comparing only the plain text.
  if (m_mode == Mode::Live) {
    ShowLiveView(composed.lines);
  } else if (composed.plain != m_shown.plain && !composed.plain.empty()) {
    std::printf("%s\n", composed.plain.c_str());
    std::fflush(stdout);
  }
  // Stored even when nothing was printed, so a text that vanishes and returns is printed again.
  m_shown = composed;
}

void TerminalView::Refresh() {
  if (m_mode == Mode::Off) return;
  ReadKeys();
  const int64_t now = NowNs();
  if (now - m_lastDrawNs < kIntervalNs) return;
  // Set whether or not anything changed, so the interval limits the scene walk as well as the
  // output.
  m_lastDrawNs = now;
  Composed composed = Compose();
  if (composed != m_shown) Draw(composed);
}

void TerminalView::Finish() {
  if (m_mode == Mode::Off) return;
  // Skips the interval test, so a change in the last tenth of a second is still shown.
  Composed composed = Compose();
  if (composed != m_shown) Draw(composed);
  if (m_mode == Mode::Live) EndLiveView();
}

}  // namespace tevo::host
