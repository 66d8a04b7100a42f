#pragma once
// The launcher's terminal view of the scene's interface: what is visible of it, redrawn in place
// on a terminal, or one plain line per change when the output is not a terminal.
//
// Visible texts are shown in scene order, a slider as a bar, and every visible button (an object
// with a pointer listener) gets a key, 1 to 9, shown at the bottom; pressing the key taps it.
// Keys are read from standard input without waiting (a terminal is switched to single keys for
// the run and restored afterwards; a pipe works as well, one character per key).

#include <cstdint>
#include <string>
#include <vector>

namespace tevo::engine {
class GameObject;
}

namespace tevo::host {

class TerminalView {
 public:
  enum class Mode {
    Off,    // no view
    Plain,  // a line per change
    Live,   // redrawn in place (a terminal)
  };

  // `Live` falls back to `Plain` when standard output is not a terminal.
  explicit TerminalView(Mode mode);
  ~TerminalView();
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  Mode mode() const { return m_mode; }
  // Reads pressed keys and taps their buttons, then shows the interface when it changed.
  // Cheap to call every frame: it draws at most every `interval` seconds of real time.
  void Refresh();
  // Draws the final state (while the engine still runs); a live view leaves the cursor below it.
  void Finish();

 private:
  struct Button {
    engine::GameObject* object;
    std::string label;
  };
  void ReadKeys();
  std::vector<std::string> Compose();
  void Draw(const std::vector<std::string>& lines);

  Mode m_mode;
  bool m_rawInput = false;
  std::vector<Button> m_buttons;
  std::vector<std::string> m_shown;
  int64_t m_lastDrawNs = 0;
  size_t m_drawnLines = 0;
};

}  // namespace tevo::host
