// The Linux implementations of the platform facilities behind the engine: the data folder's
// default place, the system CA bundle, and the sealed memory file that game modules load from.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/CaStore.h"
#include "engine/platform/DataFolder.h"
#include "engine/platform/ModuleMemory.h"

namespace {

namespace fs = std::filesystem;

void SetOrClear(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

TEST(Platform, DefaultDataFolderFollowsTheXdgRules) {
  struct Case {
    const char* xdgDataHome;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/data", "/home/ana", "/srv/data/mygame"},
      {nullptr, "/home/ana", "/home/ana/.local/share/mygame"},
      {"relative/data", "/home/ana", "/home/ana/.local/share/mygame"},  // not absolute: ignored
      {"", "/home/ana", "/home/ana/.local/share/mygame"},
      {nullptr, nullptr, "mygame"},
  };
  for (const Case& c : cases) {
    SetOrClear("XDG_DATA_HOME", c.xdgDataHome);
    SetOrClear("HOME", c.home);
    EXPECT_EQ(tevo::engine::DefaultDataFolder("mygame"), fs::path(c.expected))
        << "XDG_DATA_HOME=" << (c.xdgDataHome ? c.xdgDataHome : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

TEST(Platform, SystemCaBundleIsAReadablePemFileWhenThereIsOne) {
  const std::optional<fs::path> bundle = tevo::engine::SystemCaBundleFile();
  if (!bundle) GTEST_SKIP() << "this machine has no system CA bundle";
  std::ifstream in(*bundle);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << *bundle;
}

TEST(Platform, ModuleMemoryFileHoldsTheBytesAndRefusesEveryChange) {
  const std::vector<uint8_t> bytes = {0x7f, 'E', 'L', 'F', 1, 2, 3, 4};
  std::string error;
  std::optional<tevo::engine::ModuleMemoryFile> file = tevo::engine::CreateModuleMemoryFile(bytes, error);
  ASSERT_TRUE(file) << error;
  // The loader's path reads back the very bytes.
  std::ifstream in(file->loaderPath, std::ios::binary);
  const std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, bytes);
  // Sealed: neither a write nor a change of size goes through.
  EXPECT_LT(::pwrite(file->fd, "x", 1, 0), 0);
  EXPECT_NE(::ftruncate(file->fd, 2), 0);
  const int writable = ::open(file->loaderPath.c_str(), O_WRONLY);
  EXPECT_LT(::pwrite(writable, "x", 1, 0), 0);
  if (writable >= 0) ::close(writable);
  tevo::engine::CloseModuleMemoryFile(*file);
  EXPECT_EQ(file->fd, -1);
}

}  // namespace
