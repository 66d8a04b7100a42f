#pragma once
// The screen as the host sets it: size in pixels, safe area and orientation.

#include <cstdint>

namespace tevo::engine {

enum class ScreenOrientation : int32_t {
  Unknown = 0,         // not known yet
  Portrait = 1,        // upright
  PortraitUpsideDown = 2,  // upside down
  LandscapeLeft = 3,   // turned left
  LandscapeRight = 4,  // turned right
};

struct SafeArea {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct ScreenSettings {
  int32_t width = 1920;
  int32_t height = 1080;
  SafeArea safeArea{0, 0, 1920, 1080};
  ScreenOrientation orientation = ScreenOrientation::LandscapeLeft;
  // The device's attitude as its sensors report it: the four orientations above, 5 face up, 6 face
  // down, 0 undetermined.
  int32_t deviceOrientation = 3;
};

}  // namespace tevo::engine
