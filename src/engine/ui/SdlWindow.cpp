// The desktop window on SDL2: the frame is copied onto the window's own surface (no GPU needed,
// so it runs under a virtual X server as well), and SDL's events become window events.

#include <SDL.h>

#include "engine/ui/UiWindow.h"

namespace tevo::engine {
namespace {

class SdlWindow final : public UiWindow {
 public:
  explicit SdlWindow(SDL_Window* window) : m_window(window) {}
  ~SdlWindow() override {
    if (m_source != nullptr) SDL_FreeSurface(m_source);
    SDL_DestroyWindow(m_window);
    // All of SDL, not only its video: that also ends the D-Bus connection video start-up opened.
    SDL_Quit();
  }

  bool PollEvent(WindowEvent& event) override {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      switch (e.type) {
        case SDL_QUIT:
          event = {WindowEvent::Kind::Close, 0, 0};
          return true;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            event = {WindowEvent::Kind::Resized, e.window.data1, e.window.data2};
            return true;
          }
          if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            event = {WindowEvent::Kind::Exposed, 0, 0};
            return true;
          }
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            event = {WindowEvent::Kind::Close, 0, 0};
            return true;
          }
          break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
          if (e.button.button != SDL_BUTTON_LEFT) break;
          event = {e.type == SDL_MOUSEBUTTONDOWN ? WindowEvent::Kind::PointerDown : WindowEvent::Kind::PointerUp,
                   e.button.x, e.button.y};
          return true;
        default:
          break;
      }
    }
    return false;
  }

  void Present(const FrameView& frame) override {
    if (frame.pixels == nullptr) return;
    SDL_Surface* target = SDL_GetWindowSurface(m_window);
    if (target == nullptr) return;
    // The frame's pixels are wrapped, not copied; a new wrapper only when the frame moved or resized.
    if (m_source == nullptr || m_source->pixels != frame.pixels || m_source->w != frame.width ||
        m_source->h != frame.height) {
      if (m_source != nullptr) SDL_FreeSurface(m_source);
      m_source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(frame.pixels), frame.width, frame.height, 32,
                                                    frame.pitch, SDL_PIXELFORMAT_RGBA32);
      if (m_source == nullptr) return;
      SDL_SetSurfaceBlendMode(m_source, SDL_BLENDMODE_NONE);
    }
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    SDL_BlitSurface(m_source, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(m_window);
  }

 private:
  SDL_Window* m_window;
  SDL_Surface* m_source = nullptr;
};

}  // namespace

std::unique_ptr<UiWindow> OpenSdlWindow(const std::string& title, int32_t width, int32_t height, std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (window == nullptr) {
    error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::make_unique<SdlWindow>(window);
}

}  // namespace tevo::engine
