#include "engine/Application.h"

#include <random>

#include "engine/FileSystem.h"
#include "engine/Log.h"

namespace tevo::engine {

Application::Application(std::filesystem::path dataPath, std::filesystem::path packagePath, std::string deviceModel,
                         uint32_t randomSeed)
    : m_dataPath(std::move(dataPath)),
      m_packagePath(std::move(packagePath)),
      m_deviceModel(std::move(deviceModel)),
      m_random(randomSeed != 0 ? randomSeed : std::random_device{}()) {}

void Application::OpenURL(const std::string& url) {
  if (m_opener) {
    m_opener(url);
  } else {
    Log::Info("open url: " + url);
  }
}

const std::string& Application::deviceUniqueIdentifier() {
  if (!m_deviceId.empty()) return m_deviceId;
  const auto file = m_dataPath / "device-id";
  std::string stored;
  if (FileSystem::ReadAllText(file, stored) && stored.size() == 32 &&
      stored.find_first_not_of("0123456789abcdef") == std::string::npos) {
    m_deviceId = stored;
    return m_deviceId;
  }
  // A new identifier from the system's entropy, kept in the data folder so that it is stable
  // across runs (and new for a wiped data folder, as on a phone after a reinstall).
  std::random_device entropy;
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) id += kHex[entropy() % 16];
  if (auto r = FileSystem::ReplaceAtomically(file, {reinterpret_cast<const uint8_t*>(id.data()), id.size()}); !r) {
    Log::Error("device identifier not kept: " + r.error);
  }
  m_deviceId = id;
  return m_deviceId;
}

int Application::RandomRange(int min, int max) {
  if (max <= min) return min;
  return std::uniform_int_distribution<int>(min, max - 1)(m_random);
}

}  // namespace tevo::engine
