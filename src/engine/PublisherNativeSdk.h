#pragma once
// A stand-in for the publisher's native SDK, the component that the app's current activity is on
// the phone. The desktop host (or a test) installs it on the native bridge as the player class's
// "currentActivity"; the layer then calls it by method name as it would call the real one.
//
// What callers rely on, and so what it does:
// - calls without a result return at once; their outcomes arrive later as callbacks, sent through
//   the message channel to the scene object named by "setGameObjectName";
// - which callbacks follow which call, with what text and after how many frames, comes from its
//   configuration; without one, "init" answers CallInitSuccess, "login" CallLoginSuccess with a
//   login record and "pay" CallPaySuccess, each in the next frame;
// - the queries ("getAppConfig", "getPartnerId", ...) answer from the configuration;
// - "screenshotNotify" keeps the PNG it was given; "writeBytesToFile" writes below the data folder
//   and returns the path, refusing any name that would leave it; "restartApp" asks the application
//   to restart.
// Every call is recorded with its arguments, and written as a JSON line to the log file when one
// is set. A call to a method it does not have, or with arguments that do not fit, raises a
// NativeError. It reaches the engine that runs at the time of each call. Main thread only.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/NativeBridge.h"

namespace tevo::engine {

class Package;

// One callback that follows a call.
struct PublisherSdkAnswer {
  std::string entry;    // the listener's entry ("CallInitSuccess", ...)
  std::string text;     // its one text
  uint32_t frames = 1;  // it runs at the start of the frame this many frames after the call's
};

// The stand-in's configuration, as the package's "sdk.json" holds it:
//   {"partnerId": 1001, "gameId": 2001, "referer": "desktop", "appConfig": {...},
//    "notchScreen": false, "notchHeight": 0, "orientation": 0,
//    "answers": {"init": [{"entry": "CallInitFail", "text": {"code": "-1", "msg": "down"},
//                          "frames": 3}]}}
// Every member is optional. "appConfig" is the object "getAppConfig" returns (by default made of
// the ids and the referer); an answer's "text" is a text, or any other JSON value that is sent as
// its JSON text; "frames" is at least 1. A method named under "answers" gets exactly the answers
// listed there (none for an empty list) in place of its default ones.
struct PublisherNativeSdkConfig {
  int32_t partnerId = 1001;
  int32_t gameId = 2001;
  std::string referer = "desktop";
  std::optional<std::string> appConfig;  // JSON text; nothing: made of the ids and the referer
  bool notchScreen = false;
  int32_t notchHeight = 0;  // pixels
  int32_t orientation = 0;  // device orientation code, 0 for none
  std::map<std::string, std::vector<PublisherSdkAnswer>, std::less<>> answers;

  // Reads a configuration text; throws std::runtime_error naming what is wrong.
  static PublisherNativeSdkConfig Parse(std::string_view json);
  // The package's "sdk.json", or the defaults when the package has none; throws as Parse.
  static PublisherNativeSdkConfig FromPackage(const Package& package);
};

class PublisherNativeSdk : public NativeObject {
 public:
  // The package entry that configures it.
  static constexpr std::string_view kConfigEntry = "sdk.json";

  struct CallRecord {
    int64_t frame;  // the engine's frame count when it was made
    std::string method;
    std::vector<NativeValue> args;
  };

  explicit PublisherNativeSdk(PublisherNativeSdkConfig config);
  // Makes a stand-in and publishes it as the player class's current activity.
  static std::shared_ptr<PublisherNativeSdk> Install(PublisherNativeSdkConfig config = {});

  const PublisherNativeSdkConfig& config() const { return m_config; }
  // Every call so far, in order.
  const std::vector<CallRecord>& calls() const { return m_calls; }
  // The calls of `method`, in order.
  std::vector<CallRecord> CallsOf(std::string_view method) const;
  // Also writes each later call as one JSON line to `path` ({"frame":..,"method":..,"args":[..]},
  // a byte array as {"bytes": length}); an empty path stops it. False when it cannot be opened.
  bool SetLogFile(const std::filesystem::path& path);

  // The listener object named by the last "setGameObjectName" ("" before).
  const std::string& listenerObjectName() const { return m_listener; }
  // The PNG bytes of the last "screenshotNotify".
  const std::vector<uint8_t>& lastScreenshot() const { return m_screenshot; }

 private:
  void Record(std::string_view method, std::span<const NativeValue> args);
  void Answer(std::string_view method, std::span<const NativeValue> args);
  std::string AppConfigText() const;
  std::string WriteBytesToFile(const std::string& fileName, const std::vector<uint8_t>& data) const;

  PublisherNativeSdkConfig m_config;
  std::vector<CallRecord> m_calls;
  std::ofstream m_logFile;
  std::string m_listener;
  std::vector<uint8_t> m_screenshot;
  int m_orders = 0;
  int m_logins = 0;
};

}  // namespace tevo::engine
