#include "common/Files.h"
#include "engine/FileSystem.h"

#include <gtest/gtest.h>
#include <fcntl.h>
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
#include "engine/WriteFault.h"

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

  // Without truncation the file would read "newuch longer old content".
  ASSERT_TRUE(FileSystem::WriteDurable(file, Bytes("new")));
  EXPECT_EQ(ReadFile(file), "new");
}

TEST(FileSystem, WrittenBytesReadBackUnchanged) {
  // Bytes that differ from their neighbours, so that a dropped or repeated chunk shows.
  std::string large(3 << 20, '\0');
  // The pattern repeats every 251 bytes, a prime, so blocks of a power-of-two size do not line up
  // with it: a block shifted by 4096 bytes is off by 4096 % 251 = 80 places.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  // The length 6 is given because the text has a NUL inside and would otherwise end after "a". The
  // line ends and the 0xff byte would reveal a text-mode conversion; the empty string covers a
  // file with no bytes.
  const std::string cases[] = {"", std::string("a\0b\r\n\xff", 6), large};

  TempDir dir;
  fs::path file = dir.path() / "file.bin";
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.size());
    ASSERT_TRUE(FileSystem::WriteDurable(file, Bytes(content)));
    std::vector<uint8_t> bytes{1, 2, 3};  // stale content must not survive into the result
    ASSERT_TRUE(FileSystem::ReadAll(file, bytes));
    // The form with four iterators compares the lengths too. It relies on Bytes giving a view of
    // `content`, since begin and end come from separate calls and must point into the same memory.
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
  // The folder "inside" keeps the blocking folder from being empty, so a plain remove of the
  // temporary path would not clear it either.
  fs::create_directories(dir.path() / "file.json.tmp" / "inside");  // the temporary file cannot be created

  FileResult result = FileSystem::ReplaceAtomically(file, Bytes("new"));
  EXPECT_FALSE(result);
  // The error must name the temporary path, where the failure happened, and not just the target.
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

// The reasons are the system's own error texts, as Linux words them, so a case also fails if an
// operation breaks for another reason than the intended one.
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
  // The cases capture these by reference and run in the loop below, so both must be declared
  // before the table and outlive it.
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
  // None of the failed calls may have altered the blocking file or emptied the folder.
  EXPECT_EQ(ReadFile(blocker), "in the way");
  EXPECT_TRUE(fs::is_directory(folder / "child"));
}

// The writability probe: a folder where files can be made (made first when missing) passes and
// keeps nothing of the probe; a file where the folder or one of its parents should be, or a
// storage fault of the file layer (what a read-only disk reports, to root too), fails naming why.
TEST(FileSystem, TheProbeSaysWhetherFilesCanBeMadeInAFolder) {
  TempDir dir;
  WriteFile(dir.path() / "file", "x");
  struct Case {
    const char* name;
    fs::path folder;
    int fault;          // a write fault on the temporary folder; 0: none
    int code;           // 0: the probe passes
    std::string words;  // in its error
  };
  const Case cases[] = {
      {"a folder", dir.path() / "kept", 0, 0, ""},
      {"a missing folder", dir.path() / "made" / "below", 0, 0, ""},
      {"a file", dir.path() / "file", 0, ENOTDIR, "file is a file, not a folder"},
      {"a file as a parent", dir.path() / "file" / "below", 0, ENOTDIR, "file is a file, not a folder"},
      {"a read-only disk", dir.path() / "kept", EROFS, EROFS, "Read-only file system"},
      {"a refusing disk", dir.path() / "refused", EACCES, EACCES, "Permission denied"},
  };
  fs::create_directories(dir.path() / "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFault::Set(c.fault != 0 ? WriteFault::Under(dir.path(), c.fault) : nullptr);
    const FileResult probed = FileSystem::ProbeWritable(c.folder);
    WriteFault::Set(nullptr);
    EXPECT_EQ(probed.code, c.code) << probed.error;
    EXPECT_EQ(static_cast<bool>(probed), c.code == 0);
    EXPECT_NE(probed.error.find(c.words), std::string::npos) << probed.error;
    if (c.code == 0) {
      EXPECT_TRUE(fs::is_directory(c.folder));
      EXPECT_TRUE(fs::is_empty(c.folder));
    }
  }
}

// Every write of the file layer under a faulty folder fails with the fault, reads do not, and
// nothing outside the folder is touched; without the fault all works again.
TEST(FileSystem, AWriteFaultRefusesEveryWriteUnderItsFolderOnly) {
  TempDir dir;
  const fs::path faulty = dir.path() / "faulty", other = dir.path() / "faulty-not";
  fs::create_directories(faulty);
  fs::create_directories(other);
  WriteFile(faulty / "old", "old");
  WriteFault::Set(WriteFault::Under(faulty, EROFS));
  const std::function<FileResult()> writes[] = {
      [&] { return FileSystem::WriteDurable(faulty / "new", Bytes("x")); },
      [&] { return FileSystem::ReplaceAtomically(faulty / "old", Bytes("x")); },
      [&] { return FileSystem::AppendDurable(faulty / "old", Bytes("x")); },
      [&] { return FileSystem::Delete(faulty / "old"); },
      [&] { return FileSystem::Move(faulty / "old", faulty / "moved"); },
      [&] { return FileSystem::CreateDirectories(faulty / "sub"); },
      [&] { return FileSystem::DeleteDirectory(faulty); },
  };
  for (const auto& write : writes) {
    const FileResult result = write();
    EXPECT_EQ(result.code, EROFS) << result.error;
    EXPECT_NE(result.error.find("Read-only file system"), std::string::npos) << result.error;
  }
  std::string text;
  EXPECT_TRUE(FileSystem::ReadAllText(faulty / "old", text));
  EXPECT_EQ(text, "old");
  EXPECT_TRUE(FileSystem::WriteDurable(other / "new", Bytes("y"))) << "a folder that merely starts alike";
  WriteFault::Set(nullptr);
  EXPECT_TRUE(FileSystem::ReplaceAtomically(faulty / "old", Bytes("new")));
  EXPECT_EQ(ReadFile(faulty / "old"), "new");
}

// Finished files flushed together: where their file system syncs as one (ext4), one sync of it
// stands for their flushes and a file that is not there fails alone; when that sync fails (a
// storage fault here), each file is flushed on its own and the results are still each file's. A
// lone file, and a file system that does not gain, are left to the caller's flush of each.
TEST(FileSystem, FilesFlushedTogetherEachHaveTheirOwnResult) {
  TempDir dir;
  const std::string a = (dir.path() / "a.part").string(), b = (dir.path() / "b.part").string();
  const std::string missing = (dir.path() / "missing.part").string();
  WriteFile(a, "a");
  WriteFile(b, "b");
  const std::string* lone[] = {&a};
  FileResult loneResult[1];
  EXPECT_FALSE(FileSystem::FlushTogether(lone, loneResult));
  const int probe = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const bool asOne = FileSystem::SyncsAsOne(probe);
  ::close(probe);
  const std::string* files[] = {&a, &missing, &b};
  for (const bool syncFails : {false, true}) {
    SCOPED_TRACE(syncFails ? "the sync of the file system fails" : "the sync of the file system succeeds");
    if (syncFails) WriteFault::Set([&a](const fs::path& path) { return path == a ? EIO : 0; });
    FileResult results[3];
    const bool together = FileSystem::FlushTogether(files, results);
    WriteFault::Set(nullptr);
    EXPECT_EQ(together, asOne);
    if (!together) continue;
    EXPECT_TRUE(results[0]) << results[0].error;
    EXPECT_EQ(results[1].error, "cannot open " + missing + ": No such file or directory");
    EXPECT_EQ(results[1].code, ENOENT);
    EXPECT_TRUE(results[2]) << results[2].error;
  }
  EXPECT_EQ(ReadFile(a), "a");
  EXPECT_EQ(ReadFile(b), "b");
}

// The control file of the launcher's seam: the fault holds while the file names it.
TEST(FileSystem, AWriteFaultFromAControlFileHoldsWhileTheFileNamesIt) {
  TempDir dir;
  const fs::path control = dir.path() / "fault", folder = dir.path() / "data";
  const WriteFault::Source source = WriteFault::FromControlFile(control);
  EXPECT_EQ(source(folder / "file"), 0) << "no control file";
  WriteFile(control, "EACCES " + folder.string() + "\n");
  EXPECT_EQ(source(folder / "file"), EACCES);
  EXPECT_EQ(source(folder), EACCES);
  EXPECT_EQ(source(dir.path() / "elsewhere"), 0);
  WriteFile(control, "EBOGUS " + folder.string());
  EXPECT_EQ(source(folder / "file"), 0) << "an unknown error name";
  fs::remove(control);
  EXPECT_EQ(source(folder / "file"), 0);
}

// What stands where a caller's own file goes: anything but a regular file is removed (a link
// itself, never what it leads to) and named.
TEST(FileSystem, MakingWayRemovesWhatIsNotARegularFile) {
  TempDir dir;
  WriteFile(dir.path() / "target", "kept");
  WriteFile(dir.path() / "regular", "mine");
  fs::create_directories(dir.path() / "folder" / "inside");
  WriteFile(dir.path() / "folder" / "inside" / "file", "x");
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"regular", ""}, {"missing", ""}, {"folder", "a folder"}, {"link", "a link"}, {"pipe", "a special file"}};
  for (const auto& [name, removed] : cases) {
    FileResult failure;
    EXPECT_EQ(FileSystem::MakeWayForFile(dir.path() / name, failure), removed) << name;
    EXPECT_TRUE(failure) << failure.error;
    EXPECT_EQ(fs::exists(fs::symlink_status(dir.path() / name)), std::string(name) == "regular") << name;
  }
  EXPECT_EQ(ReadFile(dir.path() / "target"), "kept");
}

TEST(FileSystem, DeletingWhatIsNotThereIsFine) {
  TempDir dir;
  const fs::path blocker = dir.path() / "blocker";
  WriteFile(blocker, "x");

  EXPECT_TRUE(FileSystem::Delete(dir.path() / "missing"));
  // A path that runs through a regular file cannot exist, so Delete counts it as already gone,
  // although writing to such a path is an error.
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
  // Only the named folder goes; its parent stays.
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
  // The destination is what stands in the way, so the error has to name it rather than the source.
  EXPECT_NE(refused.error.find((dir.path() / "taken").string()), std::string::npos) << refused.error;
  EXPECT_EQ(ReadFile(dir.path() / "taken"), "old");
  // After a refusal the source must still be there, or its content would be lost.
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
  // The link targets lie outside the listed folder, so the listing sees the links but not what
  // they point to.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(folder);
  fs::create_directories(elsewhere / "folder");
  WriteFile(elsewhere / "file", "x");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool isFile;
  };
  // Links count as what they lead to, and a dangling one counts as no file. The fifo has a trap of
  // its own: opening one for reading blocks until a writer appears, so its kind has to be found
  // out without such an open.
  const Case cases[] = {
      {"file", [](const fs::path& p) { WriteFile(p, "x"); }, true},
      {"empty-file", [](const fs::path& p) { WriteFile(p, ""); }, true},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false},
      {"link-to-file", [&](const fs::path& p) { fs::create_symlink(elsewhere / "file", p); }, true},
      {"link-to-folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere / "folder", p); }, false},
      {"dangling-link", [&](const fs::path& p) { fs::create_symlink(elsewhere / "missing", p); }, false},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, false},
  };
  // Sets, because a folder listing comes in no particular order.
  std::set<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(folder / c.name);
    EXPECT_EQ(FileSystem::IsFile(folder / c.name), c.isFile);
    if (c.isFile) expected.insert(c.name);
  }
  EXPECT_FALSE(FileSystem::IsFile(folder / "missing"));
  // A path below a regular file must give a plain false here, like a missing one.
  EXPECT_FALSE(FileSystem::IsFile(folder / "file" / "below-a-file"));

  std::set<std::string> listed;
  // emplace builds a std::string from the view, so the collected names do not depend on memory
  // that may be valid only during the callback.
  ASSERT_TRUE(FileSystem::ForEachFileName(folder, [&](std::string_view name) { listed.emplace(name); }));
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace tevo::engine
