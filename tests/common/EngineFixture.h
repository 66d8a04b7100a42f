#pragma once
// A test fixture with a running engine on the virtual clock (60 frames per second, wall clock
// starting at 2024-01-01 00:00:00 UTC), a fresh data folder, and the engine's log captured.
// HTTP goes to the real backend unless a test sets `scripted = true` before the engine starts
// (in its constructor, or by restarting with StartEngine), in which case `http` scripts it. A
// test whose setup uses the publisher SDK sets `publisherSdk = true` the same way: the native
// SDK's stand-in (with its default configuration) is then the app's current activity, as the
// launcher makes it; a test may install another one before the layer first asks the SDK.

#include <gtest/gtest.h>

#include <memory>

#include "common/ScriptedHttpBackend.h"
#include "common/TempDir.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/PublisherNativeSdk.h"

namespace tevo::test {

// 2024-01-01 00:00:00 UTC in ticks since 0001-01-01.
inline constexpr int64_t kTestStartUtcTicks = 638'396'640'000'000'000;

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { engine.reset(); }

  // Options of the engine that SetUp starts; override to change them.
  virtual engine::EngineOptions Options() {
    engine::EngineOptions options;
    options.dataPath = data.path() / "data";
    options.packagePath = data.path() / "package";
    options.virtualClock = true;
    options.frameTime = 1.0f / 60.0f;
    options.startUtcTicks = kTestStartUtcTicks;
    options.randomSeed = 1;
    if (scripted) {
      auto backend = std::make_unique<ScriptedHttpBackend>();
      http = backend.get();
      options.http = std::move(backend);
    }
    return options;
  }
  void StartEngine() {
    engine.reset();
    engine = std::make_unique<engine::Engine>(Options());
    if (publisherSdk) engine::PublisherNativeSdk::Install();
  }
  void StepFrames(int frames) {
    for (int i = 0; i < frames; ++i) engine->Step();
  }

  bool scripted = false;
  bool publisherSdk = false;
  ScriptedHttpBackend* http = nullptr;  // owned by the engine; set when `scripted`
  TempDir data;
  engine::Log::Capture log;
  std::unique_ptr<engine::Engine> engine;
};

}  // namespace tevo::test
