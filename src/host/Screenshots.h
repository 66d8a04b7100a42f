#pragma once
// The launcher's screenshots: a PNG of the interface in a folder each time the update screen's
// visible state changes, and one at the end of the run. The visible state is the screen's state,
// which of its objects are shown, the progress bar in tenths and the shown texts (the phase text,
// the error text, the dialogs'); the dot animation and the size and speed text alone take no
// picture. Files are named "<frame>-<state>.png" (frame number with six
// digits, the screen's state name, "Game" once the screen is gone), the last one
// "<frame>-<state>-end.png".

#include <cstdint>
#include <filesystem>
#include <string>

namespace tevo::engine {
class Engine;
}

namespace tevo::host {

class Screenshots {
 public:
  explicit Screenshots(std::filesystem::path folder);

  // After each frame: a picture when the engine's renderer drew a new visible state.
  void Frame(engine::Engine& engine, int64_t frame);
  // The last picture of the run, before the engine shuts down.
  void Finish(engine::Engine& engine, int64_t frame);

 private:
  void Write(engine::Engine& engine, int64_t frame, const std::string& suffix);

  std::filesystem::path m_folder;
  int64_t m_seenDraws = -1;
  std::string m_shownState;
};

}  // namespace tevo::host
