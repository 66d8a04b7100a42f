#pragma once
// The application and the device as the layer sees them: folders, running mode, quitting,
// opening addresses, the device's model and identifier, random integers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace tevo::engine {

inline constexpr int kSleepTimeoutNeverSleep = -1;  // screen sleep timeout: the screen never dims
inline constexpr int kSleepTimeoutSystemSetting = -2;  // screen sleep timeout: as the device is set

class Application {
 public:
  using UrlOpener = std::function<void(const std::string& url)>;

  Application(std::filesystem::path dataPath, std::filesystem::path packagePath, std::string deviceModel,
              uint32_t randomSeed);

  // The writable data folder (downloads, preference store, reports).
  const std::filesystem::path& persistentDataPath() const { return m_dataPath; }
  // The installed package.
  const std::filesystem::path& packagePath() const { return m_packagePath; }
  // The packaged assets inside the package, in the address form the asset loaders read
  // ("jar:file://<package>!assets").
  std::string streamingAssetsPath() const { return "jar:file://" + m_packagePath.string() + "!assets"; }

  int targetFrameRate() const { return m_targetFrameRate; }
  void set_targetFrameRate(int fps) { m_targetFrameRate = fps; }
  bool runInBackground() const { return m_runInBackground; }
  void set_runInBackground(bool run) { m_runInBackground = run; }
  int sleepTimeout() const { return m_sleepTimeout; }
  void set_sleepTimeout(int timeout) { m_sleepTimeout = timeout; }

  // Asks the frame loop to end after the current frame.
  void Quit() { m_quitRequested = true; }
  bool quitRequested() const { return m_quitRequested; }
  // Asks the host to start the application afresh (the native side's restart): the frame loop
  // ends after the current frame, as with Quit, and the host reads the flag after the loop.
  void RequestRestart() {
    m_restartRequested = true;
    m_quitRequested = true;
  }
  bool restartRequested() const { return m_restartRequested; }

  // Hands `url` to the opener (the host logs it by default).
  void OpenURL(const std::string& url);
  void SetUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }

  const std::string& deviceModel() const { return m_deviceModel; }
  // 32 hexadecimal characters, made once per data folder and kept there ("device-id").
  const std::string& deviceUniqueIdentifier();

  // A random integer from `min` (inclusive) to `max` (exclusive); `min` when the range is empty.
  int RandomRange(int min, int max);

 private:
  std::filesystem::path m_dataPath;
  std::filesystem::path m_packagePath;
  std::string m_deviceModel;
  std::string m_deviceId;
  int m_targetFrameRate = -1;  // -1: as fast as the platform's default (30 here)
  bool m_runInBackground = false;
  int m_sleepTimeout = kSleepTimeoutSystemSetting;
  bool m_quitRequested = false;
  bool m_restartRequested = false;
  UrlOpener m_opener;
  std::mt19937 m_random;
};

}  // namespace tevo::engine
