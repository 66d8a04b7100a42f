#pragma once
// The launcher's terminal view of the scene's interface: what is visible of it, redrawn in place
// on a terminal, or one plain line per change when the output is not a terminal.
//
// Visible texts are shown in scene order, a slider as a bar, and every visible button (an object
// with a pointer listener and a text of its own, its label) gets a key, 1 to 9, shown at the
// bottom; pressing the key taps it. A button keeps its key while it stays visible, so the keys on
// screen do not move when a dialog opens; a new button takes the lowest free key. Keys are read
// from standard input without waiting (a terminal is switched to single keys for the run and
// restored afterwards; a pipe works as well, one character per key).
//
// The live view is drawn through the console (host/Console.h), which writes every other line of
// the run above it. The plain view prints a line when a text or the bar changes; the dot
// animation after the phase text is left out of it, so it does not print a line per dot.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Object.h"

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
  static constexpr size_t kKeys = 9;
  // The interface as text, once with the dots (what the live view shows) and once without them
  // (what the plain view compares and prints).
  struct Composed {
    std::vector<std::string> lines;
    std::string plain;
    bool operator==(const Composed&) const = default;
  };
  void ReadKeys();
  Composed Compose();
  void Draw(const Composed& composed);

  Mode m_mode;
  bool m_rawInput = false;
  // The button each key taps (index 0 is key 1); empty when the key is free.
  std::array<engine::Ref<engine::GameObject>, kKeys> m_keys;
  Composed m_shown;
  int64_t m_lastDrawNs = 0;
};

}  // namespace tevo::host
