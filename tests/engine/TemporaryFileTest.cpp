// Every writer of the data folder replaces its file through a ".tmp" file beside it. A link
// planted under that name (by another app sharing the folder, or a restored backup) must not lead
// the write out of the data folder: the file itself is written, and the link's target is not. (The
// release floor's case is in ReleaseFloorTest, which has a signed release to raise it to.)

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/EngineFixture.h"
#include "common/Files.h"
#include "config/FileUtility.h"
#include "engine/PlayerPrefs.h"
#include "engine/PublisherNativeSdk.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class TemporaryFileTest : public test::EngineFixture {
 protected:
  fs::path Data() { return engine->application().persistentDataPath(); }
};

TEST_F(TemporaryFileTest, ALinkAtATemporaryNameLeadsNoWriterOutOfTheDataFolder) {
  struct Case {
    const char* name;
    std::string file;                      // under the data folder
    std::function<void()> write;           // the writer, as the layer or the game calls it
    std::string written;                   // what the file holds afterwards
  };
  const std::vector<Case> cases = {
      {"the preference store", "prefs.json",
       [&] {
         engine->prefs().SetString("opengm", "1");
         ASSERT_TRUE(engine->prefs().Save());
       },
       "{\n  \"opengm\": \"1\"\n}\n"},
      {"a native writeBytesToFile", "share.png",
       [] {
         PublisherNativeSdk::Install()->CallString("writeBytesToFile",
                                                   {std::string("share.png"), std::vector<uint8_t>{'p', 'n', 'g'}});
       },
       "png"},
      {"a saved download", "tevo/android/42",
       [&] { ASSERT_TRUE(FileUtility::SaveFile(test::Bytes("res"), (Data() / "tevo/android/42").string())); }, "res"},
  };
  const fs::path outside = data.path() / "outside";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(outside);
    fs::create_directories(outside);
    WriteFile(outside / "victim", "precious");
    const fs::path file = Data() / c.file;
    fs::create_directories(file.parent_path());
    fs::create_symlink(outside / "victim", file.string() + ".tmp");

    c.write();
    EXPECT_EQ(ReadFile(outside / "victim"), "precious");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(ReadFile(file), c.written);
    EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".tmp")));
  }
}

}  // namespace
}  // namespace tevo::engine
