#pragma once
// The interface renderer: draws the active scene's widgets into an RGBA frame the size of the
// screen, and encodes that frame as PNG for screen capture. The backend (SdlUiRenderer.cpp) draws
// on SDL2 surfaces, with SDL_ttf for texts and SDL_image for sprites and PNG; nothing above the
// engine sees SDL.
//
// Drawing order: root objects in scene order, each object before its children, components in
// their order; inactive objects, disabled widgets and subtrees whose opacity is 0 are not drawn.
// Texts use a CJK-capable font: the build setting "uiFont" ("FILE" or "FILE#FACE"), else Noto Sans
// CJK as fontconfig finds it or at its Debian path; without a font texts are left out (logged once).
//
// `Render` draws only when something visible changed since the last frame (see `UiRevision` in
// Widgets.h); an unchanged frame compares a few numbers and allocates nothing. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tevo::engine {

class Package;

// The pixels of a frame: rows of RGBA bytes, `pitch` bytes apart.
struct FrameView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
  const uint8_t* pixels = nullptr;
};

// The pixel format of an encoded frame: 8 bits per channel, with alpha or without.
enum class PngPixels { Rgba32, Rgb24 };

class UiRenderer {
 public:
  virtual ~UiRenderer() = default;
  // Draws the frame when anything visible (or the screen size) changed; true when it drew.
  virtual bool Render() = 0;
  // The next `Render` draws whatever changed.
  virtual void Invalidate() = 0;
  // How many frames were drawn so far.
  virtual int64_t drawCount() const = 0;
  // How many sprite images were decoded so far: each sprite once, however often and by however
  // many images it is drawn.
  virtual int64_t spriteDecodes() const = 0;
  // The last frame drawn; empty before the first.
  virtual FrameView frame() const = 0;
  // The last frame as PNG bytes, with or without its alpha channel; empty when there is none or
  // it cannot be encoded.
  virtual std::vector<uint8_t> EncodePng(PngPixels pixels = PngPixels::Rgba32) const = 0;
};

// The SDL backend, drawing the running engine's scene; sprites come from `package`, which must
// outlive it: a sprite names an entry of the package, or else the logical name of a resource file
// shipped in it (see `Package::PackagedEntry`). `fontSetting` is the value of "uiFont" (empty: find Noto Sans CJK).
std::unique_ptr<UiRenderer> CreateSdlUiRenderer(const Package& package, const std::string& fontSetting);

}  // namespace tevo::engine
