/*
 * Crashes child processes on purpose and checks the report file each death leaves, then checks how
 * a later start takes that file up. CrashInChild forks, sets the reporter up in the child and runs
 * the crash there; the parent reads the result from ReportFile(), since the file and the wait
 * status are all that come back from the child. The tests of a later start call Initialize in the
 * parent, which loads the file as the pending report until RemovePendingReport deletes it.
 */
#include "engine/CrashReporter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/EngineFixture.h"
#include "config/UtilityAOT.h"
#include "engine/FileSystem.h"

namespace tevo::engine {
namespace {

// A missing file reads as an empty string, so an absent report shows up as failed expectations on
// its fields.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CrashReporterTest : public test::EngineFixture {
 protected:
  CrashReporterTest() { scripted = true; }
  std::filesystem::path ReportFile() { return engine->application().persistentDataPath() / CrashReporter::kReportName; }

  // Runs `crash` in a child process with the reporter set up as the boot sequence does it, and
  // returns how the child ended.
  int CrashInChild(const std::function<void()>& crash) {
    // The child works on a copy of the engine: the app id, handlers and role data set below never
    // reach the parent's reporter.
    const pid_t child = fork();
    if (child == 0) {
      const rlimit noCore{0, 0};  // the crash is on purpose: no core file
      setrlimit(RLIMIT_CORE, &noCore);
      CrashReporter& reporter = engine->crashReporter();
      reporter.SetDebug(false);
      reporter.Initialize("0a1b2c3d4e");
      reporter.EnableExceptionHandler();
      // Set after the handler is enabled, so a report has to carry the role known at the time of
      // the crash. The line break tests that a user id cannot start a header line of its own.
      UtilityAOT::SetRoleData("role-42\nforged: line");
      crash();
      // Ends the child without destructors or exit handlers; returning instead would run the rest
      // of the test, and those after it, a second time in the child.
      _exit(0);
    }
    int status = 0;
    // The status is waitpid's raw value: callers decode it with WIFSIGNALED, WTERMSIG or
    // WIFEXITED.
    waitpid(child, &status, 0);
    return status;
  }
};

TEST_F(CrashReporterTest, AFatalSignalOrAnUncaughtExceptionLeavesAReport) {
  struct Case {
    const char* name;
    std::function<void()> crash;
    int signal;
    const char* reason;
  };
  // The exception is thrown on a thread of its own because GoogleTest can catch what leaves a test
  // body; nothing catches it on the thread, so std::terminate runs and the process ends by
  // SIGABRT. Its reason is then the exception's text, not the signal's name as for a plain abort.
  const Case cases[] = {
      {"segmentation fault", [] { raise(SIGSEGV); }, SIGSEGV, "SIGSEGV (signal 11)"},
      {"bus error", [] { raise(SIGBUS); }, SIGBUS, "SIGBUS (signal 7)"},
      {"abort", [] { std::abort(); }, SIGABRT, "SIGABRT (signal 6)"},
      {"uncaught exception", [] { std::thread([] { throw std::runtime_error("the save is gone"); }).join(); },
       SIGABRT, "uncaught exception: the save is gone"},
  };
  for (const auto& c : cases) {
    // Without this, a report left by the case before could pass for this one's.
    std::filesystem::remove(ReportFile());
    const int status = CrashInChild(c.crash);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
    // The handler must not swallow the signal: the process still dies of the one that was raised.
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    const auto report = CrashReporter::ParseReport(ReadText(ReportFile()));
    EXPECT_EQ(report.appId, "0a1b2c3d4e") << c.name;
    EXPECT_EQ(report.userId, "role-42 forged: line") << c.name;
    EXPECT_EQ(report.reason, c.reason) << c.name;
    EXPECT_FALSE(report.backtrace.empty()) << c.name;
    EXPECT_TRUE(report.text.starts_with("crash report\napp_id: 0a1b2c3d4e\nuser_id: role-42 forged: line\nreason: "))
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(ReportFile().string() + ".tmp")) << c.name;
  }
}

TEST_F(CrashReporterTest, TheNextStartFindsTheReportAndKeepsItUntilItIsSentOn) {
  ASSERT_TRUE(WIFSIGNALED(CrashInChild([] { raise(SIGSEGV); })));
  CrashReporter& reporter = engine->crashReporter();
  reporter.SetDebug(false);
  reporter.Initialize("0a1b2c3d4e");
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "crash report of an earlier run: SIGSEGV (signal 11) (app id 0a1b2c3d4e)"));
  ASSERT_TRUE(reporter.hasPendingReport());
  // This id can only come from the file, as the role was set in the child alone.
  EXPECT_EQ(reporter.pendingReport().userId, "role-42 forged: line");
  EXPECT_TRUE(std::filesystem::exists(ReportFile()));
  reporter.RemovePendingReport();
  EXPECT_FALSE(reporter.hasPendingReport());
  EXPECT_FALSE(std::filesystem::exists(ReportFile()));
}

// An exception whose text is 50 MB still leaves a report of a few kilobytes: its text is cut.
TEST_F(CrashReporterTest, AnUncaughtExceptionWithAHugeTextLeavesASmallReport) {
  const int status =
      CrashInChild([] { std::thread([] { throw std::runtime_error(std::string(50 << 20, 'x')); }).join(); });
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string text = ReadText(ReportFile());
  // The allowance of 16 KiB above the cap is for the header lines and the backtrace.
  EXPECT_LT(text.size(), CrashReporter::kMaxDetailBytes + 16 * 1024);
  const auto report = CrashReporter::ParseReport(text);
  // The cap counts the exception's text alone; the prefix comes on top of it.
  EXPECT_EQ(report.reason, "uncaught exception: " + std::string(CrashReporter::kMaxDetailBytes, 'x'));
}

// A report file found at start is read in its first piece only; a longer one is set aside.
TEST_F(CrashReporterTest, AReportFoundAtStartIsReadUpToItsCapAndALongerOneIsSetAside) {
  const std::string head = "crash report\napp_id: 0a1b2c3d4e\nuser_id: role-3\nreason: SIGSEGV (signal 11)\nbacktrace:\n";
  struct Case {
    const char* label;
    size_t backtraceBytes;
    bool setAside;
  };
  // The head is 87 bytes, so the first file has 1087 bytes and the second, with the cap less 87 as
  // its backtrace, ends exactly on the cap and must still count as within it.
  const Case cases[] = {
      {"a report within the cap", 1000, false},
      {"a report of the cap exactly", CrashReporter::kMaxReportBytes - head.size(), false},
      {"a report of 50 MB", size_t{50} << 20, true},
  };
  const auto aside = ReportFile().string() + ".refused";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(aside);
    // A warning logged for one case must not answer for the next.
    log.Clear();
    const std::string text = head + std::string(c.backtraceBytes, 'f');
    ASSERT_TRUE(FileSystem::WriteDurable(ReportFile(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    CrashReporter& reporter = engine->crashReporter();
    reporter.SetDebug(false);
    reporter.Initialize("0a1b2c3d4e");
    ASSERT_TRUE(reporter.hasPendingReport());
    const auto& report = reporter.pendingReport();
    EXPECT_EQ(report.reason, "SIGSEGV (signal 11)");
    // fileBytes is the size on disk, while text holds at most the cap: for the last case
    // 52,428,887 bytes against kMaxReportBytes.
    EXPECT_EQ(report.fileBytes, text.size());
    EXPECT_EQ(report.text.size(), std::min(text.size(), CrashReporter::kMaxReportBytes));
    EXPECT_EQ(std::filesystem::exists(aside), c.setAside);
    EXPECT_EQ(log.Contains(LogLevel::Warning, "the crash report of an earlier run is " + std::to_string(text.size()) +
                                                  " bytes; its first 65536 are sent on, and the file is set aside as "
                                                  "crash-report.txt.refused"),
              c.setAside);
    if (c.setAside) {
      // The file set aside is the whole one, not the piece that was read.
      EXPECT_EQ(std::filesystem::file_size(aside), text.size());
    }
    reporter.RemovePendingReport();
    EXPECT_FALSE(std::filesystem::exists(ReportFile()));
  }
}

TEST_F(CrashReporterTest, WithoutACrashThereIsNoReport) {
  // The child sets up its handlers and reaches _exit(0), so this also shows that enabling them
  // leaves no file behind.
  const int status = CrashInChild([] {});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_FALSE(std::filesystem::exists(ReportFile()));
  engine->crashReporter().Initialize("0a1b2c3d4e");
  EXPECT_FALSE(engine->crashReporter().hasPendingReport());
}

// The report is written in a signal handler through its ".tmp" file; a link planted under that
// name is taken away, not written through.
TEST_F(CrashReporterTest, AReportIsNeverWrittenThroughALinkAtItsTemporaryName) {
  const std::filesystem::path victim = data.path() / "victim";
  std::ofstream(victim) << "precious";
  std::filesystem::create_directories(ReportFile().parent_path());
  std::filesystem::create_symlink(victim, ReportFile().string() + ".tmp");

  ASSERT_TRUE(WIFSIGNALED(CrashInChild([] { raise(SIGSEGV); })));
  EXPECT_EQ(ReadText(victim), "precious");
  // symlink_status does not follow links, so a link renamed into the report's place would fail
  // here, where a plain status would see the regular file behind it.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(ReportFile())));
  EXPECT_EQ(CrashReporter::ParseReport(ReadText(ReportFile())).reason, "SIGSEGV (signal 11)");
}

}  // namespace
}  // namespace tevo::engine
