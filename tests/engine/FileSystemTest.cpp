#include "common/Files.h"
#include "engine/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "common/TempDir.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::Bytes;
using test::ReadFile;
using test::WriteFile;

TEST(FileSystem, WriteDurableTruncatesALongerFile) {
  TempDir dir;
  fs::path file = dir.path() / "file.bin";
  WriteFile(file, "a much longer old content");

  ASSERT_TRUE(FileSystem::WriteDurable(file, Bytes("new")));
  EXPECT_EQ(ReadFile(file), "new");
}

TEST(FileSystem, WrittenBytesReadBackUnchanged) {
  // Bytes that differ from their neighbours, so that a dropped or repeated chunk shows.
  std::string large(3 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  const std::string cases[] = {"", std::string("a\0b\r\n\xff", 6), large};

  TempDir dir;
  fs::path file = dir.path() / "file.bin";
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.size());
    ASSERT_TRUE(FileSystem::WriteDurable(file, Bytes(content)));
    std::vector<uint8_t> bytes{1, 2, 3};  // stale content must not survive into the result
    ASSERT_TRUE(FileSystem::ReadAll(file, bytes));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Bytes(content).begin(), Bytes(content).end()));
    std::string text = "stale";
    ASSERT_TRUE(FileSystem::ReadAllText(file, text));
    EXPECT_EQ(text, content);
  }
}

TEST(FileSystem, ReplaceAtomicallyReplacesTheFileAndLeavesNoTmp) {
  TempDir dir;
  fs::path file = dir.path() / "file.json";
  WriteFile(file, "old content, longer than the new one");

  ASSERT_TRUE(FileSystem::ReplaceAtomically(file, Bytes("new")));
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "file.json.tmp"));
}

TEST(FileSystem, FailedReplaceKeepsTheOldFile) {
  TempDir dir;
  fs::path file = dir.path() / "file.json";
  WriteFile(file, "old");
  fs::create_directories(dir.path() / "file.json.tmp" / "inside");  // the temporary file cannot be created

  FileResult result = FileSystem::ReplaceAtomically(file, Bytes("new"));
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find((dir.path() / "file.json.tmp").string()), std::string::npos) << result.error;
  EXPECT_EQ(ReadFile(file), "old");
}

// Whatever sits at the temporary name is taken away, never written through: a link planted there
// (to a file, to nothing yet, to a folder), a second name of an outside file, a stale leftover.
TEST(FileSystem, ReplaceAtomicallyNeverWritesThroughWhatSitsAtTheTemporaryName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& temporary, const fs::path& outside)> plant;
  };
  const Case cases[] = {
      {"a link to an outside file", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "victim", t); }},
      {"a link to an outside name that is not there yet",
       [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "planted", t); }},
      {"a link to an outside folder", [](const fs::path& t, const fs::path& o) { fs::create_directory_symlink(o, t); }},
      {"a second name of an outside file",
       [](const fs::path& t, const fs::path& o) { fs::create_hard_link(o / "victim", t); }},
      {"a longer file left by an earlier run",
       [](const fs::path& t, const fs::path&) { WriteFile(t, "stale content, longer than the new one"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(data);
    fs::create_directories(outside);
    WriteFile(outside / "victim", "precious");
    const fs::path file = data / "store.json";
    c.plant(data / "store.json.tmp", outside);

    const FileResult result = FileSystem::ReplaceAtomically(file, Bytes("new"));
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "store.json.tmp")));
    EXPECT_EQ(ReadFile(outside / "victim"), "precious");
    std::set<std::string> outsideNames;
    for (const auto& entry : fs::directory_iterator(outside)) outsideNames.insert(entry.path().filename().string());
    EXPECT_EQ(outsideNames, std::set<std::string>{"victim"});
  }
}

// A temporary file is made new and owned by this write alone; what is in the way goes first.
TEST(FileSystem, CreateTemporaryMakesANewEmptyFileWithItsMode) {
  TempDir dir;
  const fs::path outside = dir.path() / "victim";
  WriteFile(outside, "precious");
  const fs::path temporary = dir.path() / "report.tmp";
  fs::create_symlink(outside, temporary);

  const int fd = FileSystem::CreateTemporary(temporary.c_str(), 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  struct stat info {};
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  close(fd);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temporary)));
  EXPECT_EQ(ReadFile(outside), "precious");

  // A folder in the way is not removed: the creation fails and says why.
  fs::remove(temporary);
  fs::create_directories(temporary / "inside");
  EXPECT_EQ(FileSystem::CreateTemporary(temporary.c_str(), 0600), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(fs::is_directory(temporary / "inside"));
}

TEST(FileSystem, FailuresNameThePathAndTheSystemsReason) {
  TempDir dir;
  const fs::path blocker = dir.path() / "blocker";  // a file where a folder is expected
  WriteFile(blocker, "in the way");
  const fs::path folder = dir.path() / "folder";
  fs::create_directories(folder / "child");
  const fs::path missing = dir.path() / "missing";

  struct Case {
    const char* name;
    std::function<FileResult()> run;
    fs::path path;
    const char* reason;
  };
  std::vector<uint8_t> bytes;
  std::string text;
  const Case cases[] = {
      {"write below a file", [&] { return FileSystem::WriteDurable(blocker / "x", Bytes("x")); }, blocker / "x",
       "Not a directory"},
      {"write over a folder", [&] { return FileSystem::WriteDurable(folder, Bytes("x")); }, folder, "Is a directory"},
      {"read a missing file", [&] { return FileSystem::ReadAll(missing, bytes); }, missing,
       "No such file or directory"},
      {"read a folder", [&] { return FileSystem::ReadAllText(folder, text); }, folder, "Is a directory"},
      {"move a missing file", [&] { return FileSystem::Move(missing, dir.path() / "to"); }, missing,
       "No such file or directory"},
      {"delete a folder as a file", [&] { return FileSystem::Delete(folder); }, folder, "Is a directory"},
      {"create a folder below a file", [&] { return FileSystem::CreateDirectories(blocker / "sub"); },
       blocker / "sub", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileResult result = c.run();
    EXPECT_FALSE(result);
    EXPECT_NE(result.error.find(c.path.string()), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
  }
  EXPECT_EQ(ReadFile(blocker), "in the way");
  EXPECT_TRUE(fs::is_directory(folder / "child"));
}

TEST(FileSystem, DeletingWhatIsNotThereIsFine) {
  TempDir dir;
  const fs::path blocker = dir.path() / "blocker";
  WriteFile(blocker, "x");

  EXPECT_TRUE(FileSystem::Delete(dir.path() / "missing"));
  EXPECT_TRUE(FileSystem::Delete(blocker / "below-a-file"));
  EXPECT_TRUE(FileSystem::DeleteDirectory(dir.path() / "missing"));
  EXPECT_TRUE(FileSystem::CreateDirectories(dir.path()));
}

TEST(FileSystem, DeleteDirectoryRemovesEverythingBelowIt) {
  TempDir dir;
  fs::create_directories(dir.path() / "tevo" / "android");
  WriteFile(dir.path() / "tevo" / "android" / "123", "x");

  ASSERT_TRUE(FileSystem::DeleteDirectory(dir.path() / "tevo"));
  EXPECT_FALSE(FileSystem::Exists(dir.path() / "tevo"));
  EXPECT_TRUE(FileSystem::IsDirectory(dir.path()));
}

TEST(FileSystem, MoveReplacesTheDestinationAcrossFolders) {
  TempDir dir;
  fs::create_directories(dir.path() / "other");
  WriteFile(dir.path() / "from", "new");
  WriteFile(dir.path() / "other" / "to", "old");

  ASSERT_TRUE(FileSystem::Move(dir.path() / "from", dir.path() / "other" / "to"));
  EXPECT_EQ(ReadFile(dir.path() / "other" / "to"), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "from"));
}

TEST(FileSystem, MoveWithoutReplacingNeverOverwrites) {
  TempDir dir;
  WriteFile(dir.path() / "from", "new");
  WriteFile(dir.path() / "taken", "old");

  FileResult refused = FileSystem::MoveWithoutReplacing(dir.path() / "from", dir.path() / "taken");
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error.find((dir.path() / "taken").string()), std::string::npos) << refused.error;
  EXPECT_EQ(ReadFile(dir.path() / "taken"), "old");
  EXPECT_EQ(ReadFile(dir.path() / "from"), "new");

  ASSERT_TRUE(FileSystem::MoveWithoutReplacing(dir.path() / "from", dir.path() / "free"));
  EXPECT_EQ(ReadFile(dir.path() / "free"), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "from"));
}

// `IsFile` and the folder listing give one answer for every kind of entry: a regular file,
// directly or through a link, and nothing else.
TEST(FileSystem, IsFileAndTheListingAgreeOnWhatIsARegularFile) {
  TempDir dir;
  const fs::path folder = dir.path() / "listed";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(folder);
  fs::create_directories(elsewhere / "folder");
  WriteFile(elsewhere / "file", "x");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool isFile;
  };
  const Case cases[] = {
      {"file", [](const fs::path& p) { WriteFile(p, "x"); }, true},
      {"empty-file", [](const fs::path& p) { WriteFile(p, ""); }, true},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false},
      {"link-to-file", [&](const fs::path& p) { fs::create_symlink(elsewhere / "file", p); }, true},
      {"link-to-folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere / "folder", p); }, false},
      {"dangling-link", [&](const fs::path& p) { fs::create_symlink(elsewhere / "missing", p); }, false},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, false},
  };
  std::set<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(folder / c.name);
    EXPECT_EQ(FileSystem::IsFile(folder / c.name), c.isFile);
    if (c.isFile) expected.insert(c.name);
  }
  EXPECT_FALSE(FileSystem::IsFile(folder / "missing"));
  EXPECT_FALSE(FileSystem::IsFile(folder / "file" / "below-a-file"));

  std::set<std::string> listed;
  ASSERT_TRUE(FileSystem::ForEachFileName(folder, [&](std::string_view name) { listed.emplace(name); }));
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace tevo::engine
