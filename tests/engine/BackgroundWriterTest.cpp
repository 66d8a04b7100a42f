// Durable saves on the writer's thread: a save ends off the main thread, and its completion runs
// only in the main thread's Poll; in-frame, the save and its completion happen in the call. The
// saves waiting together are made as one batch: flushed, renamed in order, each folder synced once,
// and only then reported, each with its own result.

#include "engine/BackgroundWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "engine/Log.h"
#include "engine/WriteFault.h"

namespace tevo::engine {
namespace {

// A missing file reads as an empty string, so comparing with a non-empty text also proves that the
// file exists.
std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// One mode of the writer. The name becomes part of the test's name, where GoogleTest accepts only
// letters, digits and underscores.
struct WriterCase {
  const char* name;
  bool inFrame;
};

class BackgroundWriterTest : public ::testing::TestWithParam<WriterCase> {
 protected:
  // Declared before the writer, so the folder outlives it: members are destroyed in reverse order.
  test::TempDir dir;
  BackgroundWriter writer;
  std::vector<std::string> heard;  // "<what>:<ok or the error>" per completion, in order
  // Makes a completion that notes its outcome in heard. It holds a copy of what but only a pointer
  // to the fixture, so it must run while the fixture lives.
  BackgroundWriter::Done Heard(std::string what) {
    return [this, what](const FileResult& result) { heard.push_back(what + ":" + (result ? "ok" : result.error)); };
  }
  // Waits until the saves have ended, then hears of them as a frame would.
  void Settle() {
    // Draining comes first, since a poll made while a save is still running could miss its
    // completion.
    writer.Drain();
    writer.Poll();
  }
};

TEST_P(BackgroundWriterTest, SavesReplaceTheirFilesWholeAndAreHeardOfInOrderOnlyOnThePollingThread) {
  writer.set_inFrame(GetParam().inFrame);
  const auto folder = dir.path();
  Put(folder / "streamed.part", "streamed body");
  Put(folder / "streamed", "old");
  Put(folder / "written", "old");
  Put(folder / "blocked.part", "never stored");  // its final name lies in a folder that is not there
  std::filesystem::create_directories(folder / "cleared" / "inside");  // a folder under the final name
  std::filesystem::create_directories(folder / "overwritten.tmp");     // and one under the temporary name

  Log::Capture log;
  writer.Commit((folder / "streamed.part").string(), (folder / "streamed").string(), Heard("streamed"));
  writer.Write(Bytes("written body"), (folder / "written").string(), Heard("written"));
  writer.Commit((folder / "blocked.part").string(), (folder / "missing" / "blocked").string(), Heard("blocked"));
  Put(folder / "cleared.part", "cleared body");
  writer.Commit((folder / "cleared.part").string(), (folder / "cleared").string(), Heard("cleared"));
  writer.Write(Bytes("overwritten body"), (folder / "overwritten").string(), Heard("overwritten"));
  if (!GetParam().inFrame) {
    writer.Drain();
    EXPECT_TRUE(heard.empty()) << "completions wait for the poll";
    EXPECT_FALSE(writer.IsIdle());
    writer.Poll();
  }
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard[0], "streamed:ok");
  EXPECT_EQ(heard[1], "written:ok");
  EXPECT_NE(heard[2].find("blocked"), std::string::npos) << heard[2];
  EXPECT_NE(heard[2], "blocked:ok");
  EXPECT_EQ(heard[3], "cleared:ok");
  EXPECT_EQ(heard[4], "overwritten:ok");
  EXPECT_TRUE(writer.IsIdle());

  EXPECT_EQ(Read(folder / "streamed"), "streamed body");
  EXPECT_FALSE(std::filesystem::exists(folder / "streamed.part"));
  EXPECT_EQ(Read(folder / "written"), "written body");
  EXPECT_FALSE(std::filesystem::exists(folder / "written.tmp"));
  EXPECT_EQ(Read(folder / "blocked.part"), "never stored") << "a failed commit leaves its file";
  // The folders standing in the way went, each with a line that names it.
  EXPECT_EQ(Read(folder / "cleared"), "cleared body");
  EXPECT_EQ(Read(folder / "overwritten"), "overwritten body");
  EXPECT_FALSE(std::filesystem::exists(folder / "overwritten.tmp"));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "removed a folder standing at " + (folder / "cleared").string()));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "removed a folder standing at " + (folder / "overwritten.tmp").string()));
}

TEST_P(BackgroundWriterTest, ASaveHandedOverByACompletionIsHeardOfAtALaterPoll) {
  writer.set_inFrame(GetParam().inFrame);
  const auto first = (dir.path() / "first").string();
  const auto second = (dir.path() / "second").string();
  // The lambda holds second by reference, so the save must be heard of before this test returns.
  writer.Write(Bytes("1"), first, [&](const FileResult& result) {
    heard.push_back(std::string("first:") + (result ? "ok" : result.error));
    writer.Write(Bytes("2"), second, Heard("second"));
  });
  Settle();
  if (!GetParam().inFrame) {
    // The second save is handed over inside Poll and must wait for a later one, even if the thread
    // finishes it at once. In-frame, it completes within the first completion, so both lines are
    // there after one Settle.
    EXPECT_EQ(heard, std::vector<std::string>{"first:ok"});
    Settle();
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"first:ok", "second:ok"}));
  EXPECT_EQ(Read(second), "2");
}

INSTANTIATE_TEST_SUITE_P(Modes, BackgroundWriterTest,
                         ::testing::Values(WriterCase{"OnItsThread", false}, WriterCase{"InFrame", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// What the writer does as the storage fault seam sees it (engine::WriteFault): each path it
// creates a temporary file at, renames a file to or syncs, relative to the test's folder, and the
// completions heard, in one list. Paths named by `Fail` fail with their error number. With `hold`,
// the first step waits for `Release`: the saves handed over meanwhile wait too, and the writer
// takes them as one batch.
class StepRecorder {
 public:
  StepRecorder(std::filesystem::path root, bool hold) : m_root(std::move(root)), m_hold(hold) {
    WriteFault::Set([this](const std::filesystem::path& path) { return Step(path); });
  }
  ~StepRecorder() {
    if (m_hold && !m_released) Release();
    WriteFault::Set(nullptr);
  }
  StepRecorder(const StepRecorder&) = delete;
  StepRecorder& operator=(const StepRecorder&) = delete;

  void Fail(const std::string& name, int code) {
    const std::lock_guard lock(m_lock);
    m_failing[name] = code;
  }
  // Returns once the writer's first step has begun; it waits there until `Release`.
  void AwaitFirstStep() { m_enteredSeen.wait(); }
  void Release() {
    m_released = true;
    m_release.set_value();
  }
  BackgroundWriter::Done Heard(std::vector<std::string>& heard, const std::string& what) {
    return [this, &heard, what](const FileResult& result) {
      heard.push_back(what + ":" + (result ? "ok" : result.error));
      const std::lock_guard lock(m_lock);
      m_steps.push_back("heard " + what);
    };
  }
  std::vector<std::string> steps() {
    const std::lock_guard lock(m_lock);
    return m_steps;
  }

 private:
  int Step(const std::filesystem::path& path) {
    const std::string name = path.lexically_relative(m_root).generic_string();
    bool first = false;
    int code = 0;
    {
      const std::lock_guard lock(m_lock);
      first = m_steps.empty();
      m_steps.push_back(name);
      if (const auto failing = m_failing.find(name); failing != m_failing.end()) code = failing->second;
    }
    if (first && m_hold) {
      m_entered.set_value();
      m_releaseSeen.wait();
    }
    return code;
  }

  std::filesystem::path m_root;
  bool m_hold;
  bool m_released = false;
  std::mutex m_lock;
  std::vector<std::string> m_steps;    // guarded by m_lock
  std::map<std::string, int> m_failing;  // guarded by m_lock
  std::promise<void> m_entered;
  std::shared_future<void> m_enteredSeen = m_entered.get_future().share();
  std::promise<void> m_release;
  std::shared_future<void> m_releaseSeen = m_release.get_future().share();
};

// Whether the file system of `folder` syncs a batch of files as one (FileSystem::SyncsAsOne).
bool SyncsAsOne(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool asOne = fd >= 0 && FileSystem::SyncsAsOne(fd);
  if (fd >= 0) ::close(fd);
  return asOne;
}

struct BatchCase {
  const char* name;
  bool inFrame;
  std::vector<std::string> steps;  // what StepRecorder sees
};

// On its thread the first save runs alone while the others wait; they are then made in two batches,
// as the second write of "b" waits for the batch after the first one's: the temporary file "b.tmp"
// is never shared by two saves at once. A rename to a free name is one step; one over a file that is
// there already takes a second, which replaces it. Each batch renames all its files before its
// folders are synced, each once, and every save is heard of in order after that. In-frame, each save is made
// and heard of on its own, in the call.
const BatchCase kBatchCases[] = {
    {"OnItsThread", false,
     {"first", ".",                                                   // the first save, alone
      "b.tmp", "a", "b", "sub/c", ".", "sub",                         // a, b ("1"), sub/c
      "b.tmp", "b", "b", "d", ".",                                    // b ("2") replacing "1", d
      "heard first", "heard a", "heard b1", "heard sub/c", "heard b2", "heard d"}},
    {"InFrame", true,
     {"first", ".", "heard first", "a", ".", "heard a", "b.tmp", "b", ".", "heard b1", "sub/c", "sub",
      "heard sub/c", "b.tmp", "b", "b", ".", "heard b2", "d", ".", "heard d"}},
};

class BackgroundWriterBatchTest : public ::testing::TestWithParam<BatchCase> {
 protected:
  test::TempDir dir;
  std::vector<std::string> heard;
};

TEST_P(BackgroundWriterBatchTest, WaitingSavesAreRenamedTogetherAndHeardOfInOrderOnlyAfterTheirFolderIsSynced) {
  const BatchCase& c = GetParam();
  const auto folder = dir.path();
  std::filesystem::create_directories(folder / "sub");
  for (const char* name : {"first", "a", "sub/c", "d"}) Put(folder / (std::string(name) + ".part"), name);
  StepRecorder recorder(folder, !c.inFrame);
  BackgroundWriter writer;
  writer.set_inFrame(c.inFrame);
  const auto commit = [&](const std::string& name) {
    writer.Commit((folder / (name + ".part")).string(), (folder / name).string(), recorder.Heard(heard, name));
  };
  commit("first");
  if (!c.inFrame) recorder.AwaitFirstStep();
  commit("a");
  writer.Write(Bytes("1"), (folder / "b").string(), recorder.Heard(heard, "b1"));
  commit("sub/c");
  writer.Write(Bytes("2"), (folder / "b").string(), recorder.Heard(heard, "b2"));
  commit("d");
  if (!c.inFrame) {
    recorder.Release();
    writer.Drain();
    writer.Poll();
  }
  EXPECT_EQ(recorder.steps(), c.steps);
  EXPECT_EQ(heard, (std::vector<std::string>{"first:ok", "a:ok", "b1:ok", "sub/c:ok", "b2:ok", "d:ok"}));
  EXPECT_TRUE(writer.IsIdle());
  for (const char* name : {"first", "a", "sub/c", "d"}) {
    EXPECT_EQ(Read(folder / name), name);
    EXPECT_FALSE(std::filesystem::exists(folder / (std::string(name) + ".part")));
  }
  EXPECT_EQ(Read(folder / "b"), "2");
  EXPECT_FALSE(std::filesystem::exists(folder / "b.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Modes, BackgroundWriterBatchTest, ::testing::ValuesIn(kBatchCases),
                         [](const auto& test) { return std::string(test.param.name); });

// In one batch: a save whose rename is refused (a read-only name), one whose file is not there to
// be flushed, and the saves into a folder whose sync fails each fail alone, with what failed for
// them; the others of the batch are stored and heard of as saved. The batch holds eight finished
// downloads, so that where the file system syncs as one (ext4) they are flushed by one sync of it,
// which the fault seam sees as a step at the first one's name.
TEST(BackgroundWriterBatch, ASaveThatFailsInABatchFailsAloneAndTheOthersAreStored) {
  test::TempDir dir;
  const auto folder = dir.path();
  std::filesystem::create_directories(folder / "sub");
  for (const char* name : {"first", "kept", "refused", "sub/x", "sub/y", "last", "more", "most"}) {
    Put(folder / (std::string(name) + ".part"), name);
  }
  std::vector<std::string> heard;
  StepRecorder recorder(folder, true);
  recorder.Fail("refused", EROFS);
  recorder.Fail("sub", EIO);
  BackgroundWriter writer;
  const auto commit = [&](const std::string& name, const std::string& from) {
    writer.Commit((folder / from).string(), (folder / name).string(), recorder.Heard(heard, name));
  };
  commit("first", "first.part");
  recorder.AwaitFirstStep();
  commit("kept", "kept.part");
  commit("refused", "refused.part");
  commit("unflushed", "nowhere.part");
  commit("sub/x", "sub/x.part");
  commit("sub/y", "sub/y.part");
  writer.Write(Bytes("written"), (folder / "written").string(), recorder.Heard(heard, "written"));
  commit("last", "last.part");
  commit("more", "more.part");
  commit("most", "most.part");
  recorder.Release();
  writer.Drain();
  writer.Poll();

  ASSERT_EQ(heard.size(), 10u);
  EXPECT_EQ(heard[0], "first:ok");
  EXPECT_EQ(heard[1], "kept:ok");
  EXPECT_EQ(heard[2], "refused:cannot move " + (folder / "refused").string() + ": Read-only file system");
  EXPECT_EQ(heard[3], "unflushed:cannot open " + (folder / "nowhere.part").string() + ": No such file or directory");
  const std::string unsynced = "cannot sync folder " + (folder / "sub").string() + ": Input/output error";
  EXPECT_EQ(heard[4], "sub/x:" + unsynced);
  EXPECT_EQ(heard[5], "sub/y:" + unsynced);
  EXPECT_EQ(heard[6], "written:ok");
  EXPECT_EQ(heard[7], "last:ok");
  EXPECT_EQ(heard[8], "more:ok");
  EXPECT_EQ(heard[9], "most:ok");
  // The batch after the first save's: its root folder synced once, its "sub" tried once.
  const std::vector<std::string> steps = recorder.steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "."), 2);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "sub"), 1);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "kept.part"), SyncsAsOne(folder) ? 1 : 0);

  for (const char* name : {"first", "kept", "last", "more", "most"}) EXPECT_EQ(Read(folder / name), name);
  EXPECT_EQ(Read(folder / "written"), "written");
  EXPECT_EQ(Read(folder / "refused.part"), "refused") << "a refused rename leaves its file";
  EXPECT_FALSE(std::filesystem::exists(folder / "refused"));
  EXPECT_FALSE(std::filesystem::exists(folder / "unflushed"));
}


// A writer that goes while hundreds of saves wait ends after the batch it is making: no completion
// runs, and each file is either stored whole under its final name or still its partial file.
TEST(BackgroundWriterBatch, AWriterThatGoesWhileSavesWaitLeavesEachFileWholeOrUnmoved) {
  test::TempDir dir;
  const auto folder = dir.path();
  constexpr int kFiles = 300;
  int heard = 0;
  {
    BackgroundWriter writer;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = std::to_string(i);
      Put(folder / (name + ".part"), "body " + name);
      writer.Commit((folder / (name + ".part")).string(), (folder / name).string(),
                    [&heard](const FileResult&) { ++heard; });
    }
  }
  EXPECT_EQ(heard, 0);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::to_string(i);
    const bool stored = std::filesystem::exists(folder / name);
    EXPECT_NE(stored, std::filesystem::exists(folder / (name + ".part"))) << name;
    EXPECT_EQ(Read(folder / (stored ? name : name + ".part")), "body " + name);
  }
}

}  // namespace
}  // namespace tevo::engine
