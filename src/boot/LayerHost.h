#pragma once
// The seam between a host and the start-up layer: everything a host (the desktop launcher, the
// headless host, a studio's own engine on a phone) does to run the layer goes through this class.
//
// What the host provides, in `LayerHostSetup` before the first frame and per frame after it:
//   - the frame tick: `Tick` once per displayed frame on the main thread (a display link, a
//     vsync callback, a loop), or `TickPaced`, which also waits to the application's frame rate;
//   - the clock: a real one that measures frames, or the virtual one that makes every frame last
//     `frameTime` (`EngineOptions::virtualClock`);
//   - the screen: its size, safe area and orientation (`EngineOptions::screen`, `SetScreen` when it
//     changes); with `drawUi` on, `renderer()` draws the layer's interface into an RGBA frame that
//     the host presents (engine/ui/UiRenderer.h);
//   - pointer input: presses and releases at screen pixels through `pointer()`;
//   - the native SDK bridge: the object published as the player class's current activity
//     (`currentActivity`, engine/NativeBridge.h), through which the layer calls the publisher's SDK;
//   - the data folder (`EngineOptions::dataPath`) and the installed package (`package`);
//   - the HTTP backend (`EngineOptions::http`; nullptr: the engine's libcurl client).
// What the layer gives back, read after each tick through `state()`:
//   - the hand-over: the game's code is loaded and its entry component (its "MainBase") attached,
//     `onHandOver` runs once in that frame; the layer stays resident beneath the game;
//   - an exit request (the application quit): the host ends its loop and calls `Finish`;
//   - a restart request (the native side's restart, the repair): the same, then the host starts
//     the application afresh, in a new process, since the layer's single instances live per process.
// One layer host runs per process, on the main thread; docs/embedding.md shows the sequence.

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/Engine.h"
#include "engine/NativeBridge.h"
#include "engine/ui/PointerEvents.h"
#include "engine/ui/Screen.h"
#include "engine/ui/UiRenderer.h"

namespace tevo {

// A start the layer cannot run: the first scene does not load, or the package lacks what the
// layer needs (its version file, its file list, the bundle settings). The text says which.
class LayerHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class LayerHostState {
  Starting,    // the start-up: SDK, address list, version check, downloads, loading the game code
  HandedOver,  // the game's entry component is attached; the game's own code runs from here on
  Exiting,     // the application asked to quit: the host ends its loop and calls Finish
  Restarting,  // the application asked to restart: as Exiting, then the host starts it afresh
};

struct LayerHostSetup {
  engine::EngineOptions engine;  // the data folder, the package, its build settings, the screen,
                                 // the clock, the HTTP backend, whether the interface is drawn
  std::filesystem::path sceneFile;  // the first scene as a file; empty: `sceneText`
  std::string sceneText;            // the first scene (JSON); empty: the package's "scene.json"
  std::string sceneOrigin;          // how `sceneText` is named in errors
  std::shared_ptr<engine::NativeObject> currentActivity;  // the native side; nullptr: whatever is
                                                          // published already (or nothing)
  std::function<void()> onHandOver;  // called once, in the frame of the hand-over
};

class LayerHost {
 public:
  // Publishes the native side, registers the layer's components, makes the engine, loads the
  // first scene and checks the package; throws LayerHostError when the layer cannot run from them.
  explicit LayerHost(LayerHostSetup setup);
  // Ends the engine as Finish does, but saves nothing: a host that returns early (a start it
  // refuses) leaves the data folder as it was.
  ~LayerHost();
  LayerHost(const LayerHost&) = delete;
  LayerHost& operator=(const LayerHost&) = delete;

  // Runs one frame. Call once per displayed frame while the state is Starting or HandedOver.
  void Tick();
  // Runs one frame, then waits until the application's frame (its target frame rate, 30 by
  // default) is over on a real clock; for hosts without a display link of their own.
  void TickPaced();
  LayerHostState state() const { return m_state; }
  bool handedOver() const { return m_handedOver; }

  // The host's own request to end (its window closed, a signal): the state becomes Exiting.
  void RequestExit();
  // The screen changed size or orientation.
  void SetScreen(const engine::ScreenSettings& screen);
  // Presses and releases at screen pixels.
  engine::PointerInput& pointer() { return m_pointer; }
  // The interface renderer; nullptr unless `drawUi` is on (or a capture made one).
  engine::UiRenderer* renderer() { return m_engine->renderer(); }
  // The engine the layer runs on: its clock, settings, package and preferences, for what a host
  // reads (its frame statistics, its summary).
  engine::Engine& engine() { return *m_engine; }

  // Ends the run: the components get OnApplicationQuit, every object is destroyed, the
  // preferences are saved. Runs once.
  void Finish();

 private:
  void UpdateState();

  std::unique_ptr<engine::Engine> m_engine;
  engine::PointerInput m_pointer;
  std::function<void()> m_onHandOver;
  LayerHostState m_state = LayerHostState::Starting;
  bool m_handedOver = false;
  bool m_finished = false;
};

}  // namespace tevo
