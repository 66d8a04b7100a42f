// tevo-launcher --check-data on its own, with a recording fake CDN: a data folder holding a
// release of two files, one of them changed in a byte, checked against a package with or without
// a key, with or without the kept copy of the CDN list, and with the CDN reachable or not.

#include "host/DataCheck.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/LaunchFixture.h"
#include "common/TempDir.h"
#include "config/Crc.h"
#include "engine/CodeImage.h"
#include "update/ReleaseManifest.h"

namespace tevo::host {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// One version and list per number: the package gets resource version 1, the CDN 2; the fixed 1, 0,
// 1 before it stay equal, so the two version files differ only in the last argument.
std::string VersionFile(int32_t resVersion) { return test::LaunchFixture::VersionFile(1, 0, 1, resVersion); }

std::string FileList(const std::vector<std::pair<int32_t, int64_t>>& entries) {
  return test::LaunchFixture::FileList(entries);
}

// Packs a file's CRC-32 into the upper 32 bits and its size from bit 6 up, leaving the low six
// bits zero. "the first file" has 14 bytes, so its lower half is 14 << 6 = 896. A CRC of 0 becomes
// 1, which keeps the upper half nonzero. The size must stay below 2^26 or it would run into the
// CRC. A CRC with its top bit set makes the result negative.
int64_t PackedOf(const std::string& content) {
  const uint32_t crc = Crc::Compute(content.data(), content.size());
  return static_cast<int64_t>((uint64_t{crc != 0 ? crc : 1} << 32) | (uint64_t(content.size()) << 6));
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next step reads it. The path needs a parent folder, which is created when absent.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The rows of kCases fill this by position, so a field added or moved here shifts the meaning of
// each value after it.
struct Case {
  const char* what;
  bool key;            // the package holds the release key
  bool contentCrc;     // the package's "contentCrc"
  bool listCopy;       // the device kept the copy of the CDN list
  bool cdnUp;          // the CDN answers
  bool foreignManifest = false;  // the CDN's manifest is signed with another key
  int status;
  int64_t bad;
  bool hashed;
  const char* said;    // a part of the output
};

// Expected results follow from the strongest source a row leaves usable: manifest, then list copy,
// then the CDN's list. A row with bad = 1 expects the changed file found and removed; both rows
// without a source expect bad = 0, although the changed file is there.
const Case kCases[] = {
    // The change keeps the CRC-32 check off: only the manifest's SHA-256 can tell.
    {"a key, no list copy: the manifest from the CDN", true, false, false, true, false, kDataRepaired, 1, true,
     "against the signed manifest of resource version 2"},
    {"a key and a list copy: still the manifest", true, false, true, true, false, kDataRepaired, 1, true,
     "SHA-256 checked"},
    {"a key, the manifest under another key: the list copy's CRC-32s", true, true, true, true, true, kDataRepaired, 1,
     false, "refused: bad signature"},
    {"a key, the CDN down: the list copy's CRC-32s", true, true, true, false, false, kDataRepaired, 1, false,
     "checking them by the file list"},
    {"no key, no list copy: the CDN's list", false, true, false, true, false, kDataRepaired, 1, false,
     "against the CDN's file list 2"},
    {"no key, a list copy: no request at all", false, true, true, false, false, kDataRepaired, 1, false,
     "against the copy of the CDN file list filelist-2"},
    {"no key, sizes only: the change is not seen", false, false, true, false, false, kDataSound, 0, false,
     "sizes checked"},
    {"a key, no list copy, the CDN down: nothing to check against", true, true, false, false, false, kDataUnreadable,
     0, false, "nothing to check the stored files against"},
    {"no key, no list copy, the CDN down: nothing to check against", false, true, false, false, false, kDataUnreadable,
     0, false, "nothing to check the stored files against"},
};

class DataCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(DataCheckTest, FindsTheChangedFileByWhatTheReleaseOffersAndNeverCallsAnUncheckedFolderSound) {
  const Case& c = GetParam();
  test::TempDir dir;
  const engine::SigningKeys keys = engine::GenerateSigningKeys();
  const std::string a = "the first file", b = "the second file, which changes";
  const int64_t packedA = PackedOf(a), packedB = PackedOf(b);
  const std::string list = FileList({{1, packedA}, {2, packedB}});

  const fs::path package = dir.path() / "package";
  // The object stays open while optional members are appended; the closing brace comes with the
  // write. Without contentCrc the member is left out rather than set to "0".
  std::string settings = R"({"devCdnUrl": "http://cdn.test/")";
  if (c.contentCrc) settings += R"(, "contentCrc": "1")";
  if (c.key) settings += R"(, "codeSigningPublicKey": ")" + keys.publicKeyHex + "\"";
  Write(package / "settings.json", settings + "}");
  Write(package / "builtin/version", VersionFile(1));
  Write(package / "builtin/1", FileList({}));

  ReleaseManifest manifest;
  manifest.resVersion = 2;
  // These hashes must cover the very bytes the fake CDN serves below, so both sides call the same
  // helpers.
  manifest.versionFile = engine::Sha256(Bytes(VersionFile(2)));
  manifest.fileList = engine::Sha256(Bytes(list));
  manifest.files = {{packedA, engine::Sha256(Bytes(a))}, {packedB, engine::Sha256(Bytes(b))}};
  // The foreign key comes from a fresh pair whose public half is in no settings file, so the
  // manifest is well formed but its signature cannot match the package's key.
  const std::vector<uint8_t> signedManifest =
      manifest.Encode(c.foreignManifest ? engine::GenerateSigningKeys().secretKeyHex : keys.secretKeyHex);
  const std::map<std::string, std::vector<uint8_t>> cdn = {
      {"http://cdn.test/android/version", Bytes(VersionFile(2))},
      {"http://cdn.test/android/2", Bytes(list)},
      {"http://cdn.test/android/2.manifest", signedManifest},
  };
  std::vector<std::string> asked;
  DataCheckOptions options;
  options.fetch = [&](const std::string& url, uint64_t, std::vector<uint8_t>& body, std::string& error) {
    // Recorded before the answer is decided, so failed requests count as asked too.
    asked.push_back(url);
    // The lookup ignores a query string; without a '?' find gives npos and substr keeps the whole
    // URL.
    const auto found = cdn.find(url.substr(0, url.find('?')));
    if (!c.cdnUp || found == cdn.end()) {
      error = c.cdnUp ? "HTTP/1.1 404 Not Found" : "Couldn't connect to server";
      return false;
    }
    body = found->second;
    return true;
  };

  const fs::path folder = dir.path() / "data/tevo/android";
  Write(folder / std::to_string(packedA), a);
  std::string changed = b;
  // The 's' of "second" becomes 'X': still 30 bytes, so a size check passes and only a hash of the
  // content can tell. The file keeps the name packed from the unchanged text.
  changed[4] = 'X';  // same length
  Write(folder / std::to_string(packedB), changed);
  // Named by neither entry of the list, this is the one file expected as stale.
  Write(folder / "55", "an old file");
  if (c.listCopy) Write(folder / "filelist-2", list);

  std::string output;
  DataCheckSummary summary;
  const int status = CheckData(dir.path() / "data", package, [&](const std::string& line) { output += line + "\n"; },
                               &summary, options);
  EXPECT_EQ(status, c.status) << output;
  EXPECT_NE(output.find(c.said), std::string::npos) << output;
  EXPECT_EQ(summary.bad, c.bad) << output;
  EXPECT_EQ(summary.hashed, c.hashed) << output;
  // With nothing to check against, bad is 0, so this also demands that the changed file is left in
  // place.
  EXPECT_EQ(fs::exists(folder / std::to_string(packedB)), c.bad == 0) << "a bad file is removed, and only that";
  EXPECT_TRUE(fs::exists(folder / std::to_string(packedA)));
  // Two files are listed, so one bad leaves 2 - 1 = 1 good, and the sizes-only row counts both as
  // good.
  if (c.status != kDataUnreadable) {
    EXPECT_EQ(summary.good, 2 - c.bad) << output;
    EXPECT_EQ(summary.stale, 1) << output;
  }
  if (!c.key && c.listCopy) {
    EXPECT_TRUE(asked.empty()) << "the kept copy needs no network";
  }
}

// GoogleTest takes only letters, digits and underscores in these names and needs them distinct, so
// two rows must differ in more than spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Folders, DataCheckTest, ::testing::ValuesIn(kCases), [](const auto& row) {
  std::string name;
  for (const char* at = row.param.what; *at != '\0'; ++at) {
    // The cast matters because isalnum is undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
  }
  return name;
});

}  // namespace
}  // namespace tevo::host
