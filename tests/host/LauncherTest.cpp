// Runs the real launcher program as a user would: with the sample boot scene, and from a package
// built by tevo-pack.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "common/CdnServerProcess.h"
#include "common/LoopbackPort.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

// Both programs are taken from the build tree and started as separate processes, so tevo-launcher
// and tevo-pack must be built before these tests run.
const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
const std::string kPack = std::string(TEVO_BINARY_DIR) + "/tools/tevo-pack";
const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";

using Result = tevo::test::ProgramResult;
using tevo::test::RunProgram;

// The arguments are one string that a shell splits: a value with spaces needs its own quotes, as
// 'devCdnUrl=not a url' has below, and the temporary folder's path, which is pasted in unquoted,
// must hold no spaces.
Result RunLauncher(const std::string& args) { return RunProgram(kLauncher, args); }

// The bundle names the launcher requires; the sample boot scene ships no game code, so a run of
// it stays in the game state's loading.
const std::string kBundleSettings = " --setting codeBundle=Game-dll --setting aotAssemblies=AOTBase-dll";

// Binary mode keeps every byte as it is on disk. A file that cannot be opened reads as an empty
// string, not as an error.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces a file that is already there. The stream is a temporary, so it is closed at the end of
// its statement and the text is written out before a launcher is started on it.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A copy of the sample boot package at `dir`, updating from the CDN, with the bundle names set.
void WriteUpdatingBootPackage(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // Without an overwrite option the copy throws on a file that already exists, so `dir` must be a
  // fresh folder.
  std::filesystem::copy(kSamples + "/builtin", dir / "builtin", std::filesystem::copy_options::recursive);
  std::string scene = ReadText(kSamples + "/scene.json");
  // The switch is changed as text, so the sample must spell it exactly like this, with one space
  // after the colon. If it does not, find gives npos and replace throws std::out_of_range, which
  // fails the test rather than running it with updates off.
  const size_t at = scene.find("\"useUpdate\": false");
  scene.replace(at, std::string("\"useUpdate\": false").size(), "\"useUpdate\": true");
  WriteText(dir / "scene.json", scene);
  // ordered_json keeps the sample's keys in their order. The bundle names go into the file itself,
  // so runs of this package do not pass kBundleSettings.
  auto settings = nlohmann::ordered_json::parse(ReadText(kSamples + "/settings.json"));
  settings["codeBundle"] = "Game-dll";
  settings["aotAssemblies"] = "AOTBase-dll";
  WriteText(dir / "settings.json", settings.dump(2));
}

// A loopback port that accepts connections (the kernel completes them) and never answers.
class SilentPort {
 public:
  // The checks are EXPECT because gtest's ASSERT macros return from the function, which a
  // constructor does not allow. A failed step is therefore reported, but the test goes on.
  SilentPort() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which lets the kernel choose a free one, so runs
    // side by side do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing here calls accept: connections wait in the backlog of 16, so a client connects and
    // then waits for its answer.
    EXPECT_EQ(listen(m_fd, 16), 0);
    // Reads back the port that bind chose. It comes in network byte order, hence the ntohs.
    EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_port = ntohs(address.sin_port);
  }
  // Closing the socket ends the silence: later connections are refused, so the object must outlive
  // the launcher run that uses it.
  ~SilentPort() { close(m_fd); }
  // A copy would close the same descriptor a second time.
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  // The final slash is required: the launcher rejects a devCdnUrl without one, as the bad input
  // cases show.
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

TEST(Launcher, HelpDocumentsEveryOption) {
  const Result r = RunLauncher("--help");
  EXPECT_EQ(r.status, 0);
  // The last two entries also pin the defaults that the help prints for --data and --screen.
  for (const char* option : {"--package", "--scene", "--settings", "--setting", "--data", "--fast", "--frames",
                             "--device-model", "--log-file", "--quiet", "--ca-file", "--sdk-log", "--version", "--data DIR=tevo-data",
                             "--screen WxH=1920x1080"}) {
    EXPECT_NE(r.output.find(option), std::string::npos) << option;
  }
  // The line break and two spaces tie a number to the start of a row in the help, so a digit
  // elsewhere, such as in 1920x1080, does not count as a documented status.
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  5 ", "\n  130 ", "143"}) {
    EXPECT_NE(r.output.find(status), std::string::npos) << "exit status" << status;
  }
}

// The sample boot scene has no game code: the given frames run out in the game state's loading.
TEST(Launcher, RunsTheSampleSceneForTheGivenFramesAndSaysWhereItStopped) {
  tevo::test::TempDir dir;
  // This preference turns on the layer's log. The state's OnEnter line checked below comes from
  // that log, not from the host.
  std::ofstream(dir.path() / "prefs.json") << R"({"opengm": "1"})";
  const Result r = RunLauncher("--scene " + kSamples + "/scene.json --fast --frames 5 --data " + dir.path().string() +
                               kBundleSettings);
  // Status 3 means that the frames ran out before the game started, which is the expected end here
  // and not a failure.
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("----------- ResUpdateState OnEnter"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("5 frames"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("tevo-launcher: 5 frames ran out before the game started, while loading the game code"),
            std::string::npos)
      << r.output;
}

TEST(Launcher, RunsFromAPackageZipWithSettingsOverridden) {
  tevo::test::TempDir dir;
  const std::string root = dir.path().string();
  // Only settings.json of this copy is used. The release file below takes its scene straight from
  // the samples, where useUpdate is still false.
  WriteUpdatingBootPackage(dir.path() / "boot");
  std::ofstream(root + "/release.json") << R"({"version": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001},
      "scene": ")" << kSamples << R"(/scene.json", "settings": ")" << root << R"(/boot/settings.json"})";
  // An empty content folder is enough for tevo-pack; the test needs the scene, the settings and
  // the version record, not downloads.
  std::filesystem::create_directories(dir.path() / "content");
  const Result pack =
      RunProgram(kPack, "build --content " + root + "/content --config " + root + "/release.json --out " + root + "/out");
  // Stops here if packing failed, since without the zip each later check would fail for a reason
  // that hides the real one.
  ASSERT_EQ(pack.status, 0) << pack.output;
  // An output stream does not create folders, so the data folder must exist before prefs.json is
  // written.
  std::filesystem::create_directories(dir.path() / "data");
  std::ofstream(root + "/data/prefs.json") << R"({"opengm": "1"})";

  // The second setting has an equals sign in its value: only the first one separates key and
  // value, so "extra=a=b" must be accepted.
  const Result r = RunLauncher("--package " + root + "/out/package.zip --fast --frames 5 --data " + root +
                               "/data --setting devCdnUrl=http://127.0.0.1:9/ --setting extra=a=b");
  EXPECT_EQ(r.status, 3) << r.output;
  // The game state follows only once the package's version record has been read.
  EXPECT_NE(r.output.find("GameState OnEnter"), std::string::npos) << r.output;
  // Built-in files are addressed inside the zip itself, without being unpacked first.
  EXPECT_NE(r.output.find("jar:file://" + root + "/out/package.zip!assets/android/"), std::string::npos) << r.output;
  // The address given on the command line must turn up in the output, with the platform folder
  // added to it.
  EXPECT_NE(r.output.find("http://127.0.0.1:9/android/"), std::string::npos) << r.output;
}

// Prepares all the faulty files first, then runs the launcher once per case. Status 1 stands for
// input that is wrong in a file or a setting's value, status 2 for a command line that cannot be
// parsed.
TEST(Launcher, BadInputEndsWithAClearErrorAndANonZeroStatus) {
  tevo::test::TempDir dir;
  // useSdk is a number where a boolean belongs. The expected message names its place by the full
  // path through the objects and components.
  std::ofstream(dir.path() / "scene.json") << R"({"objects": [{"name": "Boot", "components": [{"type": "GameSetup", "settings": {"useSdk": 1}}]}]})";
  std::ofstream(dir.path() / "settings.json") << "{}";
  std::ofstream(dir.path() / "broken.zip") << "not a zip";
  std::filesystem::create_directories(dir.path() / "bare");
  std::ofstream(dir.path() / "bare/settings.json") << "{}";
  // The sample boot package with one thing wrong at a time.
  struct Fault {
    // Also the folder of the faulty copy, which is why messages such as "/no-code: " can be
    // matched by it.
    std::string name;
    std::string entry;    // the entry replaced, under the package folder
    std::string content;  // its new content; empty: the entry is removed
  };
  WriteUpdatingBootPackage(dir.path() / "good");
  // The explicit length 4 in the short list keeps its zero bytes; without it the string would end
  // after the first byte. The version "abc" gives the "3 bytes, not 16" of its message.
  const Fault faults[] = {
      {"no-code", "settings.json", R"({"aotAssemblies": "AOTBase-dll"})"},
      {"no-metadata", "settings.json", R"({"codeBundle": "Game-dll"})"},
      {"no-version", "builtin/version", ""},
      {"short-version", "builtin/version", "abc"},
      {"no-list", "builtin/1", ""},
      {"short-list", "builtin/1", std::string("\x02\0\0\0", 4) + std::string(12, '\1')},
      {"bad-sdk", "sdk.json", R"({"partnerId": "many"})"},
  };
  for (const auto& f : faults) {
    std::filesystem::copy(dir.path() / "good", dir.path() / f.name, std::filesystem::copy_options::recursive);
    // Empty content means removal, so this table cannot express an entry that is present but
    // empty.
    if (f.content.empty()) {
      std::filesystem::remove(dir.path() / f.name / f.entry);
    } else {
      WriteText(dir.path() / f.name / f.entry, f.content);
    }
  }
  // The frame limit ends the run even if a bad option were accepted, and the status would then
  // differ from the expected 1.
  const std::string good = "--package " + dir.path().string() + "/good --fast --frames 5";
  // This file serves two faults: it is readable but holds no certificate, and it is a file where
  // --data needs a folder.
  const std::string pem = dir.path().string() + "/not-a-ca.pem";
  WriteText(pem, "no certificate here\n");
  // Shared by the cases that get past the command line. The two cases about --data itself leave it
  // out and pass their own.
  const std::string data = " --data " + dir.path().string() + "/data";
  struct Case {
    std::string args;
    int status;
    // A fragment that may stand anywhere in the output, so temporary paths need not be spelled out
    // in full.
    std::string message;
  };
  // The usage cases cover both spellings, "--frames 0" and "--frames=0". In "--setting==1" the
  // first equals sign ends the option's name, which leaves "=1", a setting with an empty key. One
  // --setting takes one pair, so in "a=1 b=2" the second pair is read as an unknown option.
  const Case cases[] = {
      {"--scene " + dir.path().string() + "/scene.json" + data, 1,
       "objects[0].components[0].settings.useSdk: expected a boolean"},
      {"--scene " + dir.path().string() + "/missing.json" + data, 1, "missing.json"},
      {"--scene " + kSamples + "/scene.json --settings " + dir.path().string() + "/none.json" + data, 1, "none.json"},
      {"--package " + dir.path().string() + "/missing.zip" + data, 1, "missing.zip"},
      {"--package " + dir.path().string() + "/broken.zip" + data, 1, "cannot open package"},
      {"--package " + dir.path().string() + "/bare" + data, 1, "has no scene.json"},
      {"--package " + dir.path().string() + "/no-code" + data, 1,
       "/no-code: the build settings have no \"codeBundle\" (the bundle of the game code)"},
      {"--package " + dir.path().string() + "/no-metadata" + data, 1,
       "/no-metadata: the build settings have no \"aotAssemblies\" (the metadata bundles of the game code)"},
      {"--package " + dir.path().string() + "/no-version" + data, 1,
       "/no-version: the package has no version file (builtin/version)"},
      {"--package " + dir.path().string() + "/short-version" + data, 1,
       "the package's version file (builtin/version) cannot be read: the version file has 3 bytes, not 16"},
      {"--package " + dir.path().string() + "/no-list" + data, 1, "the package has no file list (builtin/1,"},
      {"--package " + dir.path().string() + "/short-list" + data, 1,
       "the package's file list (builtin/1) cannot be read: it ends at entry 1 of 2"},
      {good + " --setting 'devCdnUrl=not a url'" + data, 1,
       "the build setting \"devCdnUrl\" (\"not a url\") is not an absolute http or https address ending in \"/\": "
       "it is not an absolute address"},
      {good + " --setting devCdnUrl=ftp://127.0.0.1/" + data, 1, "(\"ftp://127.0.0.1/\") is not an absolute http or "
       "https address ending in \"/\": its scheme is ftp, not http or https"},
      {good + " --setting devCdnUrl=http://127.0.0.1:8083" + data, 1,
       "(\"http://127.0.0.1:8083\") is not an absolute http or https address ending in \"/\": it does not end in \"/\""},
      {good + " --setting configHost=config.example" + data, 1,
       "the build setting \"configHost\" (\"config.example\") is not an absolute http or https address: "},
      {good + " --ca-file " + dir.path().string() + "/none.pem" + data, 1, "the CA bundle cannot be read: "},
      {good + " --ca-file " + pem + data, 1, "the CA bundle " + pem + " holds no PEM certificate"},
      {"--package " + dir.path().string() + "/bad-sdk" + data, 1, "/bad-sdk/sdk.json: "},
      {good + " --sdk-log " + dir.path().string() + "/no-folder/sdk.log" + data, 1, "cannot open the SDK log "},
      {good + " --data " + pem, 1, "the data folder \"" + pem + "\" is a file, not a folder"},
      {good + " --data " + pem + "/data", 1,
       "the data folder \"" + pem + "/data\" cannot be made: \"" + pem + "\" is a file, not a folder"},
      {"--frames 0 --scene x", 2, "--frames needs a positive number"},
      {"--package x --setting =1", 2, "--setting needs KEY=VALUE"},
      {"--bogus", 2, "unknown option '--bogus'"},
      {"", 2, "--package or --scene is required"},
      {"--frames=0 --scene=x", 2, "--frames needs a positive number, not '0'"},
      {"--package=x --setting==1", 2, "--setting needs KEY=VALUE"},
      {"--package x --setting a=1 b=2", 2, "unknown option 'b=2'"},
      {"--scene x --view=tiles", 2, "--view needs auto, live, plain, off or window, not 'tiles'"},
      {"--scene x --screen", 2, "--screen needs a value"},
      {"--check-data=" + dir.path().string(), 2, "--check-data needs --package"},
      {"--version", 0, "tevo-launcher " TEVO_VERSION "\n"},
  };
  // EXPECT lets the remaining cases run after a failure, and each message starts with the
  // arguments so the failing case can be told apart.
  for (const auto& c : cases) {
    const Result r = RunLauncher(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
  }
}

}  // namespace

namespace {

// The terminal view lists the visible buttons with keys; pressing them works the real dialogs.
// The keys come through a pipe, paced so that each one finds the view that the previous one made.
// The CDN accepts the connection and never answers, so the screen stays at its version check.
TEST(Launcher, KeysPressTheButtonsTheViewListsAndTheRepairWipesTheDownloads) {
  tevo::test::TempDir dir;
  WriteUpdatingBootPackage(dir.path() / "package");
  // Must stay in scope until the launcher has ended; a closed port would fail the version check
  // instead of holding it.
  const SilentPort cdn;
  // The data folder is the temporary folder itself, so the downloads lie in tevo/android beneath
  // it.
  const auto downloads = dir.path() / "tevo" / "android";
  std::filesystem::create_directories(downloads);
  std::ofstream(downloads / "123") << "downloaded";
  // The whole text before the arguments is a shell pipeline: key 1 is sent after 0.6 s and key 2
  // after 1.2 s. timeout passes on the launcher's own status, or gives a non-zero one if it has to
  // stop a run that hangs for 20 s.
  const auto r = tevo::test::RunProgram(
      "(sleep 0.6; printf 1; sleep 0.6; printf 2) | timeout 20 " + kLauncher,
      "--package " + (dir.path() / "package").string() + " --view plain --data " + dir.path().string() +
          " --setting devCdnUrl=" + cdn.baseUrl());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[1] 修复客户端"), std::string::npos) << r.output;
  // The repair button keeps key 1 while the dialog is open, so the dialog's confirming button is
  // listed under 2, the second key sent.
  EXPECT_NE(r.output.find("[2] 修复"), std::string::npos) << "the repair dialog lists its buttons\n" << r.output;
  // The layer's log is off: the player's repair prints no error line.
  EXPECT_EQ(r.output.find("error: "), std::string::npos) << r.output;
  // The folder itself must be gone, not just the file in it.
  EXPECT_FALSE(std::filesystem::exists(downloads));
}

}  // namespace

namespace {

// A CDN that is not there and one that answers 404 to everything look alike on the update screen;
// the host's own lines on standard error tell them apart, with the whole address of each request.
TEST(Launcher, EveryFailedRequestIsPrintedWithItsAddressAndItsStatusOrError) {
  tevo::test::TempDir dir;
  WriteUpdatingBootPackage(dir.path() / "package");
  // The server has nothing to serve from this folder, so each request gets a 404.
  std::filesystem::create_directories(dir.path() / "empty");
  tevo::test::CdnServerProcess notFound(dir.path() / "empty");
  // Nothing listens on this port, so connecting fails at once instead of waiting for a timeout.
  const std::string closed = "http://127.0.0.1:" + std::to_string(tevo::test::ClosedLoopbackPort()) + "/";
  struct Case {
    std::string cdn;
    std::string line;
  };
  // The address ends in a time value that the test cannot know. Each line is therefore checked in
  // two parts, up to "time=" and from the colon before the error, with one launcher run for each
  // part.
  const Case cases[] = {
      {closed, "tevo-launcher: request failed: " + closed + "android/version?time="},
      {closed, ": Cannot connect to destination host"},
      {notFound.baseUrl(), "tevo-launcher: request failed: " + notFound.baseUrl() + "android/version?time="},
      {notFound.baseUrl(), ": HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    // The layer's log stays off (no "opengm"): these lines are the host's own.
    const Result r = RunLauncher("--package " + (dir.path() / "package").string() + " --view off --frames 90 --data " +
                                 (dir.path() / "data").string() + " --setting devCdnUrl=" + c.cdn);
    // Neither CDN ends the launcher with an error of its own: it is still checking for updates
    // when the 90 frames are used up, which gives status 3.
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << c.cdn << "\n" << r.output;
    EXPECT_NE(r.output.find("frames ran out before the game started, while checking for updates"), std::string::npos)
        << r.output;
  }
}

}  // namespace
