// Durable saves on the writer's thread: a save ends off the main thread, and its completion runs
// only in the main thread's Poll; in-frame, the save and its completion happen in the call.

#include "engine/BackgroundWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "engine/Log.h"

namespace tevo::engine {
namespace {

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct WriterCase {
  const char* name;
  bool inFrame;
};

class BackgroundWriterTest : public ::testing::TestWithParam<WriterCase> {
 protected:
  test::TempDir dir;
  BackgroundWriter writer;
  std::vector<std::string> heard;  // "<what>:<ok or the error>" per completion, in order
  BackgroundWriter::Done Heard(std::string what) {
    return [this, what](const FileResult& result) { heard.push_back(what + ":" + (result ? "ok" : result.error)); };
  }
  // Waits until the saves have ended, then hears of them as a frame would.
  void Settle() {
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
  writer.Write(Bytes("1"), first, [&](const FileResult& result) {
    heard.push_back(std::string("first:") + (result ? "ok" : result.error));
    writer.Write(Bytes("2"), second, Heard("second"));
  });
  Settle();
  if (!GetParam().inFrame) {
    EXPECT_EQ(heard, std::vector<std::string>{"first:ok"});
    Settle();
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"first:ok", "second:ok"}));
  EXPECT_EQ(Read(second), "2");
}

INSTANTIATE_TEST_SUITE_P(Modes, BackgroundWriterTest,
                         ::testing::Values(WriterCase{"OnItsThread", false}, WriterCase{"InFrame", true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tevo::engine
