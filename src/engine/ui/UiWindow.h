#pragma once
// A desktop window that shows the renderer's frames and reports the mouse, resizes and closing.
// The backend (SdlWindow.cpp) is an SDL2 window; the host turns its events into screen sizes and
// pointer events. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ui/UiRenderer.h"

namespace tevo::engine {

struct WindowEvent {
  enum class Kind {
    Close,        // the window was closed
    Resized,      // the window's inside is now `x` by `y` pixels
    PointerDown,  // the left button was pressed at pixel (`x`, `y`)
    PointerUp,    // the left button was released at pixel (`x`, `y`)
    Exposed,      // the window must be drawn again
  };
  Kind kind = Kind::Exposed;
  int32_t x = 0;
  int32_t y = 0;
};

class UiWindow {
 public:
  virtual ~UiWindow() = default;
  // The next event that is waiting, without waiting for one; false when there is none.
  virtual bool PollEvent(WindowEvent& event) = 0;
  // Shows `frame` in the window, from its top-left corner.
  virtual void Present(const FrameView& frame) = 0;
};

// A window of `width` by `height` pixels, resizable; nullptr (with `error` set) when none can be
// opened, e.g. without a display.
std::unique_ptr<UiWindow> OpenSdlWindow(const std::string& title, int32_t width, int32_t height, std::string& error);

}  // namespace tevo::engine
