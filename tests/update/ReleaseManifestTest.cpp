// The signed release manifest on the virtual clock and the scripted HTTP backend: its own checks,
// and a start-up update whose first CDN address serves something the manifest or the floor
// refuses, which must end on the next address with the release's own files.

#include "update/ReleaseManifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/GlobalAOT.h"
#include "common/LaunchFixture.h"
#include "common/ScopedTimeZone.h"
#include "config/CHelper.h"
#include "config/GameSetup.h"
#include "engine/CodeImage.h"
#include "update/ReleaseFloor.h"
#include "update/ResUpdateHelper.h"

namespace tevo {
namespace {

using Http = test::ScriptedHttpBackend;
using engine::LogLevel;

// The iterator pair copies the characters without a terminating zero, so the hashes and bodies
// made from it cover exactly the text.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// One signed manifest is encoded once, and each refused case is a copy of its bytes with a single
// thing changed. The expected error text is compared too, so a case that is refused for some other
// reason fails the test.
TEST(ReleaseManifestFormat, ASignedManifestDecodesAndAnyChangeOrAnotherKeyIsRefused) {
  const engine::SigningKeys keys = engine::GenerateSigningKeys();
  ReleaseManifest manifest;
  manifest.resVersion = 12;
  manifest.versionFile = engine::Sha256(Bytes("version"));
  manifest.fileList = engine::Sha256(Bytes("list"));
  // The names are given out of order, 900 before 100, so the two lookups below cannot depend on
  // the caller having sorted them.
  manifest.files = {{900, engine::Sha256(Bytes("b"))}, {100, engine::Sha256(Bytes("a"))}};
  const std::vector<uint8_t> good = manifest.Encode(keys.secretKeyHex);

  std::string error;
  const auto decoded = ReleaseManifest::Decode(good, keys.publicKeyHex, error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->resVersion, 12);
  EXPECT_EQ(decoded->CheckFile(100, Bytes("a")), "");
  EXPECT_EQ(decoded->CheckFile(900, Bytes("b")), "");
  EXPECT_NE(decoded->CheckFile(900, Bytes("a")).find("is not the release manifest's"), std::string::npos);
  EXPECT_NE(decoded->CheckFile(500, Bytes("a")).find("has no file 500"), std::string::npos);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string key;
    const char* error;
  };
  std::vector<uint8_t> changedVersion = good;
  // Byte 72 lies within the first 176 bytes, so the same changed copy serves again for the head
  // cases further down. The last byte, changed next, lies past the head.
  changedVersion[72] ^= 1;
  std::vector<uint8_t> changedHash = good;
  changedHash.back() ^= 1;
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  std::vector<uint8_t> olderForm = good;
  // Index 7 is the last character of the eight-character header, so "TEVOMAN2" becomes "TEVOMAN1".
  // The form is refused by its header, before the signature, which this change would also leave
  // unmatched.
  olderForm[7] = '1';
  const Case cases[] = {
      {"another key", good, engine::GenerateSigningKeys().publicKeyHex, "bad signature"},
      {"its resource version changed", changedVersion, keys.publicKeyHex, "bad signature"},
      {"a file's SHA-256 changed", changedHash, keys.publicKeyHex, "bad signature"},
      {"cut short", {good.begin(), good.end() - 40}, keys.publicKeyHex, "for 2 files"},
      {"a byte more", longer, keys.publicKeyHex, "for 2 files"},
      {"the header only", {good.begin(), good.begin() + 100}, keys.publicKeyHex, "truncated"},
      {"not a manifest", Bytes("TEVOIMG2 and more"), keys.publicKeyHex, "not a release manifest"},
      {"a manifest of the older form", olderForm, keys.publicKeyHex, "no TEVOMAN2 header"},
  };
  // The two cases of a wrong length expect "for 2 files" and not "bad signature": the length is
  // compared with the file count before the signature is. A buffer of 100 bytes does not even hold
  // the 176-byte head and is "truncated".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(ReleaseManifest::Decode(c.bytes, c.key, why));
    EXPECT_NE(why.find(c.error), std::string::npos) << why;
  }

  // The head alone proves the release: it is what a device keeps as its floor.
  ASSERT_EQ(decoded->head.size(), ReleaseManifest::kHeadSize);
  // This form of std::equal takes no end for the second range. It may read 176 bytes of `good`
  // because the size of the decoded head was asserted just above and `good` is longer than a head.
  EXPECT_TRUE(std::equal(decoded->head.begin(), decoded->head.end(), good.begin()));
  EXPECT_EQ(manifest.head, decoded->head) << "Encode keeps the head it signed";
  std::string why;
  EXPECT_EQ(ReleaseManifest::VerifyHead(decoded->head, keys.publicKeyHex, why), 12) << why;
  // A head must be exactly 176 bytes: 175 are "truncated", and the whole manifest is refused
  // although it begins with a valid head. An empty buffer fails earlier still, as not being a
  // manifest.
  const Case heads[] = {
      {"another key", decoded->head, engine::GenerateSigningKeys().publicKeyHex, "bad signature"},
      {"its resource version changed", {changedVersion.begin(), changedVersion.begin() + 176}, keys.publicKeyHex,
       "bad signature"},
      {"cut short", {good.begin(), good.begin() + 175}, keys.publicKeyHex, "truncated"},
      {"the whole manifest", good, keys.publicKeyHex, "head is 176 bytes"},
      {"empty", {}, keys.publicKeyHex, "not a release manifest"},
  };
  for (const Case& c : heads) {
    SCOPED_TRACE(std::string("head: ") + c.what);
    EXPECT_FALSE(ReleaseManifest::VerifyHead(c.bytes, c.key, why));
    EXPECT_NE(why.find(c.error), std::string::npos) << why;
  }
}

// What the first of three CDN addresses serves in place of the release's own file.
struct BadAddress {
  // Becomes the last part of the test's name, so GoogleTest accepts just letters, digits and
  // underscores here.
  const char* name;
  const char* path;     // under the address; a folder ends in '/' and means the resource in it
  enum { OlderVersion, ChangedList, ChangedResource, ForeignManifest, OlderManifest } what;
  const char* logged;   // part of the refusal's log line
};

// Supplies a release signed with a key pair made for the test, and the engine option that makes
// the game verify against the public half. Derived tests script the HTTP replies themselves and
// must do so before they boot.
class ManifestUpdateTest : public test::LaunchFixture, public ::testing::WithParamInterface<BadAddress> {
 protected:
  // The order package 5, floor 9, release 10 matters: kFloor - 1 is 8, still newer than the
  // package, so a refusal of version 8 can come from the floor alone.
  static constexpr int32_t kPackage = 5;
  static constexpr int32_t kFloor = 9;
  static constexpr int32_t kRelease = 10;

  // Reads `keys`, so it has to be called after this object's members are constructed; a call from
  // a base constructor would not reach this override.
  engine::EngineOptions Options() override {
    auto options = LaunchFixture::Options();
    options.buildSettings.Set("codeSigningPublicKey", keys.publicKeyHex);
    return options;
  }

  // Signs with the pair passed in, so a caller can make a manifest that is right in all but its
  // key. The result is binary and may hold zero bytes, which is why the string is built from
  // iterators and not from a C string.
  std::string Manifest(int32_t resVersion, const std::string& version, const std::string& list,
                       const engine::SigningKeys& with) {
    ReleaseManifest manifest;
    manifest.resVersion = resVersion;
    manifest.versionFile = engine::Sha256(Bytes(version));
    manifest.fileList = engine::Sha256(Bytes(list));
    // The resource's hash is the same in every manifest made here; callers vary the version, the
    // two hashed files and the key.
    manifest.files = {{packed, engine::Sha256(Bytes(resource))}};
    const auto bytes = manifest.Encode(with.secretKeyHex);
    return {bytes.begin(), bytes.end()};
  }

  engine::SigningKeys keys = engine::GenerateSigningKeys();
  const std::string resource = "the release's config";
  // Must stay declared after `resource`, whose size it takes: type 0, 20 bytes, and 77 where a
  // real name carries the content's CRC-32. That number need not match the content, as the
  // "contentCrc" setting is not on in this fixture.
  const int64_t packed = Packed(0, static_cast<int32_t>(resource.size()), 77);
};

TEST_P(ManifestUpdateTest, IsRefusedAndTheUpdateEndsOnTheNextAddressWithTheReleasesFiles) {
  const BadAddress& bad = GetParam();
  GlobalAOT::set_initSdk(true);
  // The package holds resource version 5 with an empty file list, so the release's one file is
  // missing on the device and has to be downloaded.
  WritePackageEntry("builtin/version", VersionFile(1, 0, 1, kPackage));
  WritePackageEntry("builtin/5", FileList({}));
  std::filesystem::create_directories(data.path() / "data");
  // The device ran release 9: its floor is the signed head of that release's manifest.
  const std::string floorHead = Manifest(kFloor, "9", "9", keys).substr(0, ReleaseManifest::kHeadSize);
  // The temporary stream closes at the end of this statement, so the floor is fully on disk before
  // the boot reads it. The folder is created first because a stream does not create one.
  std::ofstream(data.path() / "data" / ReleaseFloor::kFileName, std::ios::binary) << floorHead;

  const std::string version = VersionFile(1, 0, 1, kRelease);
  const std::string list = FileList({{1234, packed}});
  // The manifest hashes these very strings, so the good addresses must serve them byte for byte.
  const std::string manifest = Manifest(kRelease, version, list, keys);
  const std::string stored = std::to_string(packed);
  std::string served;
  // Each bad file is well formed and wrong in one respect, so that a single check can catch it.
  // The changed list merely gains an entry for key 99, and the foreign manifest has the right
  // content under another key.
  switch (bad.what) {
    case BadAddress::OlderVersion: served = VersionFile(1, 0, 1, kFloor - 1); break;
    case BadAddress::ChangedList: served = FileList({{1234, packed}, {99, packed}}); break;
    // Flipping the lowest bit turns the leading 't' into 'u' and keeps the length at 20 bytes, so
    // a check of the size alone would let it through.
    case BadAddress::ChangedResource: served = resource; served[0] ^= 1; break;
    case BadAddress::ForeignManifest: served = Manifest(kRelease, version, list, engine::GenerateSigningKeys()); break;
    case BadAddress::OlderManifest: served = Manifest(kFloor - 1, version, list, keys); break;
  }
  std::string badPath = bad.path;
  // "Resources/" becomes "Resources/" plus the decimal packed name, the same form as in `files`
  // below, so the comparison there can leave this path out.
  if (badPath.back() == '/') badPath += stored;
  // The last reply of an address repeats: the first address serves the bad file for ever.
  http->On("http://a.test/" + badPath, Http::Body(served));
  // Every address serves the release but for that one file.
  for (const std::string cdn : {"http://a.test/", "http://b.test/", "http://c.test/"}) {
    const std::pair<std::string, std::string> files[] = {
        {"version", version}, {"10.manifest", manifest}, {"10", list}, {"Resources/" + stored, resource}};
    for (const auto& [path, bytes] : files) {
      // Replies to one address are served in order, so a good reply added here for the bad path
      // would answer the retry, and the update could finish without leaving the first address.
      if (cdn != "http://a.test/" || path != badPath) http->On(cdn + path, Http::Body(bytes));
    }
  }

  http->On("https://config.test/config/android4/varnek_urls.txt",
           Http::Body("ResDownLoadRel=http://a.test/\nResDownLoadRel=http://b.test/\nResDownLoadRel=http://c.test/\n"));
  Boot(R"({"useSdk": true, "useUpdate": true, "version": 100})");

  // Gives up after 600 frames. The state is then checked with EXPECT, not ASSERT, so a stuck
  // update still reaches the next check, whose message lists the requests and the log.
  for (int i = 0; i < 600 && ResUpdateHelper::instance().state() != UpdateState::StateFinish; ++i) StepFrames(1);
  EXPECT_EQ(ResUpdateHelper::instance().state(), UpdateState::StateFinish);
  // GoogleTest evaluates the streamed message just when the check fails, so the lambda costs
  // nothing in a passing run.
  EXPECT_TRUE(log.Contains(LogLevel::Error, bad.logged)) << [&] {
    std::string all;
    for (const auto& r : http->requests()) all += r.url + "\n";
    for (const auto& e : log.entries()) all += e.message + "\n";
    return all;
  }();
  EXPECT_GE(http->CountRequests("http://a.test/" + badPath), 1u);
  // The index counts from 0, so 1 is b.test. The third address is there to show a rotation too
  // many, which would give 2.
  EXPECT_EQ(GameSetup::instance()->GetCdnIndex(), 1) << "rotated once, to the address that serves the release";
  // A file that is missing reads as an empty string, which differs from the resource and fails the
  // comparison.
  std::ifstream in(CHelper::persistentPathPlatform() + stored, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), resource);
  // The floor has moved from the head of release 9 to that of release 10, taken from the good
  // manifest and not from what the first address served.
  std::ifstream floor(data.path() / "data" / ReleaseFloor::kFileName, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(floor), {}), manifest.substr(0, ReleaseManifest::kHeadSize))
      << "the floor is the head of the release it ran";
}

// The paths and log texts spell out the fixture's constants: "10" is kRelease, "8" is kFloor - 1
// and "9" is kFloor. Change them together.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ManifestUpdateTest,
    ::testing::Values(
        BadAddress{"AVersionFileBelowTheFloor", "version", BadAddress::OlderVersion,
                   "version file of resource version 8 refused: older than 9"},
        BadAddress{"AFileListTheManifestDoesNotSign", "10", BadAddress::ChangedList,
                   "OnFileList refused: its SHA-256 is not the release manifest's"},
        BadAddress{"AChangedResource", "Resources/", BadAddress::ChangedResource, "UpdateState OnResource refused !!!"},
        BadAddress{"AManifestOfAnotherKey", "10.manifest", BadAddress::ForeignManifest,
                   "OnManifest refused: bad signature"},
        BadAddress{"AnOlderManifest", "10.manifest", BadAddress::OlderManifest,
                   "release manifest of resource version 8 refused: older than 9"}),
    [](const auto& param) { return std::string(param.param.name); });

// A release build with the CDN address list, as players run it: every file that changes with a
// release (version file, release manifest, file list) is asked for under a new address, whose
// query comes from the engine's clock, with "Cache-Control: no-cache", and so is the address list;
// the stored files, named by their content, are asked for plainly, so that caches may keep them.
class FreshAddressTest : public ManifestUpdateTest {};

TEST_F(FreshAddressTest, EveryFileThatChangesWithAReleaseIsAskedForFreshAndStoredFilesPlainly) {
  // Declared first so that the zone is fixed before the clock is read and until the test ends; the
  // ticks are local time and would otherwise follow the machine's zone.
  const test::ScopedTimeZone utc("UTC0");
  GlobalAOT::set_initSdk(true);
  WritePackageEntry("builtin/version", VersionFile(1, 0, 1, kPackage));
  WritePackageEntry("builtin/5", FileList({}));
  const std::string version = VersionFile(1, 0, 1, kRelease);
  const std::string list = FileList({{1234, packed}});
  const std::string stored = "Resources/" + std::to_string(packed);
  const std::pair<std::string, std::string> files[] = {
      {"version", version}, {"10.manifest", Manifest(kRelease, version, list, keys)}, {"10", list}, {stored, resource}};
  for (const auto& [path, bytes] : files) http->On("http://a.test/" + path, Http::Body(bytes));
  const std::string listAddress = "https://config.test/config/android4/varnek_urls.txt";
  http->On(listAddress, Http::Body("ResDownLoadRel=http://a.test/\n"));
  // Read before the boot, which asks for the address list; with the reading after the finish it
  // brackets each query's ticks.
  const int64_t bootTicks = engine->clock().LocalNowTicks();
  Boot(R"({"useSdk": true, "useUpdate": true, "version": 100})");
  // The address list is expected to be asked for as a release build does it, so another kind of
  // build must stop the test here.
  ASSERT_TRUE(GameSetup::instance()->IsRelease());
  for (int i = 0; i < 600 && ResUpdateHelper::instance().state() != UpdateState::StateFinish; ++i) StepFrames(1);
  ASSERT_EQ(ResUpdateHelper::instance().state(), UpdateState::StateFinish);
  const int64_t endTicks = engine->clock().LocalNowTicks();

  // The query's number, or -1 when `url` is not `address` followed by `separator` and digits.
  const auto queryTicks = [](const std::string& url, const std::string& address, const std::string& separator) {
    const std::string prefix = address + separator;
    if (!url.starts_with(prefix) || url.size() == prefix.size()) return int64_t{-1};
    const std::string digits = url.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return int64_t{-1};
    return static_cast<int64_t>(std::stoll(digits));
  };
  struct Expected {
    std::string address;
    std::string separator;  // before the clock's ticks; empty: asked for plainly
  };
  const Expected expected[] = {
      {listAddress, "?"},
      {"http://a.test/version", "?time="},
      {"http://a.test/10.manifest", "?time="},
      {"http://a.test/10", "?time="},
      {"http://a.test/" + stored, ""},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.address);
    // The count disregards the query, since the fresh addresses are found without theirs. It must
    // be an ASSERT: with no such request the search below would return the end, which is then
    // dereferenced.
    ASSERT_EQ(http->CountRequests(e.address), 1u);
    const auto record = std::find_if(http->requests().begin(), http->requests().end(),
                                     [&](const Http::Record& r) { return r.url.substr(0, r.url.find('?')) == e.address; });
    // For a stored file the whole address has to match, which rules out any query, and the header
    // must be absent or empty.
    if (e.separator.empty()) {
      EXPECT_EQ(record->url, e.address);
      EXPECT_EQ(record->Header("Cache-Control"), "");
      continue;
    }
    const int64_t ticks = queryTicks(record->url, e.address, e.separator);
    EXPECT_GE(ticks, bootTicks) << record->url << ": the engine's clock, not the real date";
    EXPECT_LE(ticks, endTicks) << record->url;
    EXPECT_EQ(record->Header("Cache-Control"), "no-cache");
  }
}

}  // namespace
}  // namespace tevo
