// The back-off of the download engine's retries: its schedule on its own, and whole launches on
// the virtual clock and the scripted HTTP backend that probe it as a fleet would meet it: a CDN
// that is down for ten minutes and then heals, and an address that serves something the layer
// refuses, for ever.

#include "update/RetryBackOff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/GlobalAOT.h"
#include "common/LaunchFixture.h"
#include "engine/CodeImage.h"
#include "engine/Time.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ReleaseFloor.h"
#include "update/ReleaseManifest.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

using Http = test::ScriptedHttpBackend;

constexpr double kFirst = RetryBackOff::Schedule{}.firstWait;
constexpr double kCap = RetryBackOff::Schedule{}.maxWait;

// ---- the schedule -------------------------------------------------------------------------------

TEST(RetryBackOffSchedule, WaitsBeginOnceEveryAddressHasFailedThenDoubleUpToTheCap) {
  const RetryBackOff::Schedule plain{.firstWait = 0.5, .maxWait = 60, .jitter = 0, .grows = true};
  struct Case {
    int failures;
    int addresses;
    double wait;
  };
  const Case cases[] = {
      {0, 1, 0},    {1, 1, 0.5},  {2, 1, 1},   {3, 1, 2},   {8, 1, 60},  {9, 1, 60}, {1000, 1, 60},
      {1, 3, 0},    {2, 3, 0},    {3, 3, 0.5}, {4, 3, 1},   {5, 0, 8},   // no address list: one address
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(RetryBackOff::Wait(plain, c.failures, c.addresses, 0.7), c.wait)
        << c.failures << " failures, " << c.addresses << " addresses";
  }
}

TEST(RetryBackOffSchedule, JitterShortensAWaitByUpToItsFractionAndTheOldScheduleNeverWaits) {
  const RetryBackOff::Schedule half{.firstWait = 1, .maxWait = 60, .jitter = 0.5, .grows = true};
  EXPECT_DOUBLE_EQ(RetryBackOff::Wait(half, 7, 1, 0), 60);
  EXPECT_DOUBLE_EQ(RetryBackOff::Wait(half, 7, 1, 0.5), 45);
  EXPECT_GT(RetryBackOff::Wait(half, 7, 1, 0.999999), 30);
  const RetryBackOff::Schedule full{.firstWait = 1, .maxWait = 60, .jitter = 1, .grows = true};
  EXPECT_NEAR(RetryBackOff::Wait(full, 7, 1, 0.999999), 0, 1e-3);
  const RetryBackOff::Schedule fixed{.grows = false};
  EXPECT_EQ(RetryBackOff::Wait(fixed, 50, 1, 0.3), 0);
}

TEST(RetryBackOffCount, EveryFailureCountsTheRoundNeedsEveryAddressAndProgressEndsTheWait) {
  const RetryBackOff::Schedule schedule{.firstWait = 1, .maxWait = 60, .jitter = 0, .grows = true};
  RetryBackOff backOff(schedule);
  // Three addresses: failures on the first alone, even three of them side by side, set no wait;
  // the round completes when the third address has failed too.
  EXPECT_EQ(backOff.OnFailed(0, 10, 3, 0), 0);
  EXPECT_EQ(backOff.OnFailed(0, 10, 3, 0), 0);
  EXPECT_EQ(backOff.OnFailed(0, 10, 3, 0), 0);
  EXPECT_EQ(backOff.OnFailed(1, 10, 3, 0), 0);
  EXPECT_DOUBLE_EQ(backOff.OnFailed(2, 10, 3, 0), 1);
  EXPECT_FALSE(backOff.IsReady(10.9));
  EXPECT_TRUE(backOff.IsReady(11));
  // From then on every failure doubles the wait, whatever its address.
  EXPECT_DOUBLE_EQ(backOff.OnFailed(0, 11, 3, 0), 2);
  EXPECT_DOUBLE_EQ(backOff.OnFailed(0, 11, 3, 0), 4);
  EXPECT_EQ(backOff.failures(), 7);

  // The player's retry ends the wait and keeps the count: failing again waits longer still.
  backOff.RetryNow();
  EXPECT_TRUE(backOff.IsReady(11));
  EXPECT_DOUBLE_EQ(backOff.OnFailed(1, 11, 3, 0), 8);

  // Progress ends the wait and the round: the addresses are tried quickly again.
  backOff.OnProgress();
  EXPECT_TRUE(backOff.IsReady(11));
  EXPECT_EQ(backOff.failures(), 0);
  EXPECT_EQ(backOff.OnFailed(2, 12, 3, 0), 0);
}

TEST(RetryBackOffCount, ALaterFailuresJitterNeverShortensTheWaitInForce) {
  RetryBackOff backOff(RetryBackOff::Schedule{.firstWait = 8, .maxWait = 10, .jitter = 1, .grows = true});
  EXPECT_DOUBLE_EQ(backOff.OnFailed(0, 0, 1, 0), 8);
  // The next failure's wait is capped at 10 and nearly all of it jittered away: the 8 s stand.
  EXPECT_DOUBLE_EQ(backOff.OnFailed(0, 1, 1, 0.95), 7);
  EXPECT_DOUBLE_EQ(backOff.notBefore(), 8);
}

// ---- the manifest's cap ------------------------------------------------------------------------

// A release's manifest is its header and 40 bytes per stored file; the cap admits the largest
// release that may be signed, and no release is signed that clients would refuse for its size.
TEST(ReleaseManifestCap, AdmitsTheLargestSignedReleaseAndNoLargerOneIsSigned) {
  EXPECT_EQ(ReleaseManifest::MaxBytes(),
            static_cast<int64_t>(ReleaseManifest::kHeadSize) + 40 * int64_t{ReleaseManifest::ms_maxFiles});
  EXPECT_LT(ReleaseManifest::MaxBytes(), 11 * 1000 * 1000);
  const engine::SigningKeys keys = engine::GenerateSigningKeys();
  ReleaseManifest manifest;
  manifest.files.resize(ReleaseManifest::ms_maxFiles);
  for (size_t i = 0; i < manifest.files.size(); ++i) manifest.files[i].packedName = static_cast<int64_t>(i);
  EXPECT_EQ(static_cast<int64_t>(manifest.Encode(keys.secretKeyHex).size()), ReleaseManifest::MaxBytes());
  manifest.files.push_back({int64_t{ReleaseManifest::ms_maxFiles}, {}});
  EXPECT_THROW(manifest.Encode(keys.secretKeyHex), std::invalid_argument);
}

// ---- launches -----------------------------------------------------------------------------------

const std::string kCdn = "http://cdn.test/android/";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class BackOffLaunchTest : public test::LaunchFixture {
 protected:
  // A test build with the SDK, one CDN address and a package of resource version 1.
  void BootOneAddress() {
    GlobalAOT::set_initSdk(true);
    WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
    WritePackageEntry("builtin/1", FileList({}));
    http->On("https://config.test/config/android4/varnek_urls.txt", Http::Body("ResDownLoadDev=http://cdn.test/\n"));
    Boot(R"({"useSdk": true, "version": 9999, "useUpdate": true})");
  }
  // The start times of the requests of `address` (without its query), in seconds of game time.
  std::vector<double> Starts(const std::string& address) const {
    std::vector<double> starts;
    for (const auto& r : http->requests()) {
      if (r.url.substr(0, r.url.find('?')) == address) starts.push_back(r.startTime);
    }
    return starts;
  }
  static std::vector<double> Gaps(const std::vector<double>& starts) {
    std::vector<double> gaps;
    for (size_t i = 1; i < starts.size(); ++i) gaps.push_back(starts[i] - starts[i - 1]);
    return gaps;
  }
  // The first values, for a failure's message.
  static std::string Show(const std::vector<double>& values) {
    std::string text = std::to_string(values.size()) + " values:";
    for (size_t i = 0; i < std::min<size_t>(values.size(), 40); ++i) text += " " + std::to_string(values[i]).substr(0, 6);
    return text;
  }
  void StepSeconds(double seconds) {
    const double end = engine::Time::time() + seconds;
    while (engine::Time::time() < end) StepFrames(1);
  }
  template <class F>
  bool StepUntil(F done, double seconds) {
    const double end = engine::Time::time() + seconds;
    while (!done() && engine::Time::time() < end) StepFrames(1);
    return done();
  }
};

// The probe of a total outage: ten minutes without a CDN, then the CDN is back.
TEST_F(BackOffLaunchTest, InAnOutageTheWaitsGrowToTheCapAHealedCdnIsFoundWithinOneAndASuccessResetsThem) {
  BootOneAddress();
  // Nothing answers at the version file's address: every request is a refused connection.
  StepSeconds(600);
  const std::vector<double> outage = Starts(kCdn + "version");
  const std::vector<double> gaps = Gaps(outage);
  ASSERT_GE(gaps.size(), 8u) << Show(outage);
  // The first retries come quickly (the fixed delay, then the first wait), the later ones at the cap.
  EXPECT_LE(gaps[0], kFirst + 0.1) << Show(gaps);
  EXPECT_LE(gaps[1], 2 * kFirst + 0.1) << Show(gaps);
  EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), kCap + 0.1) << Show(gaps);
  const auto atCap = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g >= kCap / 2; });
  EXPECT_GE(atCap, 5) << Show(gaps);
  // Growth: no wait is shorter than half the wait before it, before the cap is reached.
  for (size_t i = 1; i < gaps.size() && gaps[i - 1] < kCap / 2; ++i) EXPECT_GE(gaps[i], gaps[i - 1] / 2) << Show(gaps);
  EXPECT_EQ(VersionHelper::instance().state(), VersionState::StateNetAnomaly);

  // The CDN heals: the version file is found within one cap. Its list is still missing: the first
  // retries of the list are at the first delay again, since the version file's success reset the count.
  const double healed = engine::Time::time();
  http->On(kCdn + "version", Http::Body(VersionFile(1, 0, 1, 2)));
  ASSERT_TRUE(StepUntil([&] { return VersionHelper::instance().done(); }, kCap + 1));
  EXPECT_LE(Starts(kCdn + "version").back() - healed, kCap + 0.1);
  StepSeconds(3);
  const std::vector<double> listGaps = Gaps(Starts(kCdn + "2"));
  ASSERT_GE(listGaps.size(), 2u);
  EXPECT_LE(listGaps[0], kFirst + 0.1) << Show(listGaps);
  EXPECT_LE(listGaps[1], 2 * kFirst + 0.1) << Show(listGaps);

  // The list arrives: the update finishes.
  http->On(kCdn + "2", Http::Body(FileList({})));
  EXPECT_TRUE(StepUntil([] { return ResUpdateHelper::instance().state() == UpdateState::StateFinish; }, kCap + 1));
}

// The player's retry button (the network-error panel's) ends the wait at once.
TEST_F(BackOffLaunchTest, ARetryNowStartsTheNextAttemptAtOnceAndKeepsTheCount) {
  BootOneAddress();
  StepSeconds(120);
  const size_t before = Starts(kCdn + "version").size();
  ASSERT_FALSE(HttpDownLoadHelper::instance().backOff().IsReady(engine::Time::time()));
  HttpDownLoadHelper::instance().RetryNow();
  StepFrames(2);
  EXPECT_EQ(Starts(kCdn + "version").size(), before + 1);
  StepFrames(2);
  // That attempt failed too: the wait is as long as before, not the first one again.
  const double wait = HttpDownLoadHelper::instance().backOff().notBefore() - engine::Time::time();
  EXPECT_GE(wait, kCap / 2 - 0.1);
}

// What one CDN address serves, for ever, in place of the release's own file.
struct Refused {
  const char* name;
  const char* path;  // under the address; a folder ends in '/' and means the resource in it
  enum { OlderVersion, ForeignManifest, OversizedManifest, ChangedList, ChangedResource, ShortResource } what;
  friend void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }
};

class RefusedBodyTest : public BackOffLaunchTest, public ::testing::WithParamInterface<Refused> {
 protected:
  static constexpr int32_t kFloor = 9;
  static constexpr int32_t kRelease = 10;

  engine::EngineOptions Options() override {
    auto options = LaunchFixture::Options();
    options.buildSettings.Set("codeSigningPublicKey", keys.publicKeyHex);
    return options;
  }
  std::string Manifest(int32_t resVersion, const std::string& version, const std::string& list,
                       const engine::SigningKeys& with) const {
    ReleaseManifest manifest;
    manifest.resVersion = resVersion;
    manifest.versionFile = engine::Sha256(Bytes(version));
    manifest.fileList = engine::Sha256(Bytes(list));
    manifest.files = {{packed, engine::Sha256(Bytes(resource))}};
    const auto bytes = manifest.Encode(with.secretKeyHex);
    return {bytes.begin(), bytes.end()};
  }

  engine::SigningKeys keys = engine::GenerateSigningKeys();
  const std::string resource = "the release's config";
  const int64_t packed = Packed(0, static_cast<int32_t>(resource.size()), 77);
};

// A refused body is a failed attempt: it is not fetched again at once, and its waits grow as in
// an outage (the fixed delays of before fetched it 5 to 20 times a second).
TEST_P(RefusedBodyTest, IsNotFetchedAgainAtOnceAndItsWaitsGrow) {
  const Refused& bad = GetParam();
  GlobalAOT::set_initSdk(true);
  WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 5));
  WritePackageEntry("builtin/5", FileList({}));
  std::filesystem::create_directories(data.path() / "data");
  // The floor the device has proven: the signed head of release kFloor's manifest.
  std::ofstream(data.path() / "data" / ReleaseFloor::kFileName, std::ios::binary)
      << Manifest(kFloor, "9", "9", keys).substr(0, ReleaseManifest::kHeadSize);

  const std::string version = VersionFile(1, 0, 1, kRelease);
  const std::string list = FileList({{1234, packed}});
  std::string served;
  switch (bad.what) {
    case Refused::OlderVersion: served = VersionFile(1, 0, 1, kFloor - 1); break;
    case Refused::ForeignManifest: served = Manifest(kRelease, version, list, engine::GenerateSigningKeys()); break;
    case Refused::OversizedManifest: served.assign(static_cast<size_t>(ReleaseManifest::MaxBytes()) + 1, 'm'); break;
    case Refused::ChangedList: served = FileList({{1234, packed}, {99, packed}}); break;
    case Refused::ChangedResource: served = resource; served[0] ^= 1; break;
    case Refused::ShortResource: served = resource.substr(1); break;
  }
  std::string badPath = bad.path;
  if (badPath.back() == '/') badPath += std::to_string(packed);
  const std::pair<std::string, std::string> files[] = {{"version", version},
                                                       {"10.manifest", Manifest(kRelease, version, list, keys)},
                                                       {"10", list},
                                                       {"Resources/" + std::to_string(packed), resource}};
  for (const auto& [path, bytes] : files) http->On("http://a.test/" + path, Http::Body(path == badPath ? served : bytes));
  http->On("https://config.test/config/android4/varnek_urls.txt", Http::Body("ResDownLoadRel=http://a.test/\n"));
  Boot(R"({"useSdk": true, "useUpdate": true, "version": 100})");

  StepSeconds(90);
  const std::vector<double> starts = Starts("http://a.test/" + badPath);
  const std::vector<double> gaps = Gaps(starts);
  ASSERT_GE(gaps.size(), 3u) << Show(starts);
  // Not at once: at least the first wait with its jitter (a quarter of a second), and fewer than a
  // dozen attempts in a minute and a half.
  EXPECT_GE(gaps[0], kFirst / 2 - 0.01) << Show(gaps);
  EXPECT_LE(starts.size(), 12u) << Show(gaps);
  EXPECT_GE(*std::max_element(gaps.begin(), gaps.end()), 8.0) << Show(gaps);
  EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), kCap + 0.1) << Show(gaps);
  EXPECT_NE(ResUpdateHelper::instance().state(), UpdateState::StateFinish);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedBodyTest,
    ::testing::Values(Refused{"AVersionFileBelowTheFloor", "version", Refused::OlderVersion},
                      Refused{"AManifestOfAnotherKey", "10.manifest", Refused::ForeignManifest},
                      Refused{"AManifestLongerThanItsCap", "10.manifest", Refused::OversizedManifest},
                      Refused{"AFileListTheManifestDoesNotSign", "10", Refused::ChangedList},
                      Refused{"AResourceOfOtherContent", "Resources/", Refused::ChangedResource},
                      Refused{"AResourceOneByteShort", "Resources/", Refused::ShortResource}),
    [](const auto& param) { return std::string(param.param.name); });

// A file refused again and again is paced by its own back-off even while other files arrive and
// keep resetting the queue's.
TEST_F(BackOffLaunchTest, AFileRefusedAgainAndAgainIsPacedWhileOtherFilesArrive) {
  GlobalAOT::set_initSdk(true);
  WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
  WritePackageEntry("builtin/1", FileList({}));
  const int64_t bad = Packed(0, 10, 1);
  std::vector<std::pair<int32_t, int64_t>> listed = {{1, bad}};
  // Slow good files keep the queue busy and succeeding for a while.
  for (int i = 0; i < 30; ++i) {
    const int64_t good = Packed(0, 100, static_cast<uint32_t>(100 + i));
    listed.push_back({100 + i, good});
    Http::Reply slow = Http::Body(std::string(100, 'g'));
    slow.delayFrames = 60;
    http->On(kCdn + "Resources/" + std::to_string(good), slow);
  }
  http->On(kCdn + "version", Http::Body(VersionFile(1, 0, 1, 2)));
  http->On(kCdn + "2", Http::Body(FileList(listed)));
  http->On(kCdn + "Resources/" + std::to_string(bad), Http::Body(std::string(9, 'b')));  // one byte short
  http->On("https://config.test/config/android4/varnek_urls.txt", Http::Body("ResDownLoadDev=http://cdn.test/\n"));
  Boot(R"({"useSdk": true, "version": 9999, "useUpdate": true})");
  StepSeconds(20);
  const std::vector<double> starts = Starts(kCdn + "Resources/" + std::to_string(bad));
  EXPECT_LE(starts.size(), 7u) << Show(Gaps(starts));
  EXPECT_EQ(ResPackHelper::instance().finish(), 30) << "the good files all arrived";
}

}  // namespace
}  // namespace tevo
