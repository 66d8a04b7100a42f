#pragma once
// A launch on the virtual clock: the scripted HTTP backend, a package folder, the configuration
// host "https://config.test", and helpers that write the binary version file and file lists.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/BootScene.h"
#include "common/EngineFixture.h"

namespace tevo::test {

class LaunchFixture : public EngineFixture {
 public:
  static std::string VersionFile(int32_t major, int32_t minor, int32_t svn, int32_t resVersion) {
    std::string bytes(16, '\0');
    const int32_t fields[] = {major, minor, svn, resVersion};
    std::memcpy(bytes.data(), fields, 16);
    return bytes;
  }

  static std::string FileList(const std::vector<std::pair<int32_t, int64_t>>& entries) {
    std::string bytes(4 + 12 * entries.size(), '\0');
    const auto count = static_cast<int32_t>(entries.size());
    std::memcpy(bytes.data(), &count, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
      std::memcpy(bytes.data() + 4 + 12 * i, &entries[i].first, 4);
      std::memcpy(bytes.data() + 8 + 12 * i, &entries[i].second, 8);
    }
    return bytes;
  }

  // A packed name: type in bits 0-5, size in bits 6-31, `tag` in bits 32-63.
  static int64_t Packed(int32_t type, int32_t size, uint32_t tag) {
    return static_cast<int64_t>((static_cast<uint64_t>(tag) << 32) | (static_cast<uint64_t>(size) << 6) |
                                static_cast<uint64_t>(type));
  }

 protected:
  LaunchFixture() { scripted = true; }

  engine::EngineOptions Options() override {
    auto options = EngineFixture::Options();
    options.buildSettings.Set("configHost", "https://config.test");
    std::filesystem::create_directories(packageDir());
    options.packagePath = packageDir();
    options.package = engine::Package::Open(packageDir());
    return options;
  }

  std::filesystem::path packageDir() const { return data.path() / "pkg"; }

  // Writes an entry of the package folder ("builtin/version", "assets/android/123").
  void WritePackageEntry(const std::string& entry, const std::string& bytes) {
    const auto path = packageDir() / entry;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Loads the boot scene with `setup` as GameSetup's settings (logging on) and runs its first frame.
  void Boot(const std::string& setup) {
    engine->prefs().SetString("opengm", "1");
    engine->LoadScene(BootScene(setup));
    StepFrames(1);
  }
};

}  // namespace tevo::test
