/*
 * Builds, signs, verifies and queries the binary release manifest. Encode writes head and entries,
 * hashes the entries into the head and signs the head last, so one signature vouches for the
 * entries too. Decode follows that chain the other way: length, signature, entries digest, then
 * the fields and the entry order. VerifyHead shares the signature step for a head that stands
 * alone. The file checks search the decoded entries, and the static body checks go through one
 * process-wide current manifest, accepting every body while none is set.
 */
#include "update/ReleaseManifest.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "engine/CodeImage.h"
#include "engine/LittleEndian.h"
#include "update/ResPackHelper.h"

namespace tevo {
namespace {

using engine::GetLe;
using engine::PutLe;

constexpr std::string_view kMagic = "TEVOMAN2";
constexpr size_t kSignatureAt = kMagic.size();
constexpr size_t kSignatureSize = 64;
constexpr size_t kBodyAt = kSignatureAt + kSignatureSize;
constexpr size_t kCountAt = kBodyAt + 4 + 32 + 32;
constexpr size_t kEntriesDigestAt = kCountAt + 4;
constexpr size_t kHeaderSize = kEntriesDigestAt + 32;
constexpr size_t kEntrySize = 8 + 32;
// 8 + 64 + 4 + 32 + 32 + 4 + 32 = 176. ReleaseFloor takes its file limit from the public constant,
// so a field added here must not compile until both agree.
static_assert(kHeaderSize == ReleaseManifest::kHeadSize);

// Every byte of the head but the signature.
std::vector<uint8_t> SignedPart(std::span<const uint8_t> manifest) {
  // 176 - 64 = 112 bytes: the 8 of the magic, then the 104 from the resource version to the end of
  // the head. The caller must have checked that a whole head is there, since nothing here tests
  // the length.
  std::vector<uint8_t> message(kHeaderSize - kSignatureSize);
  std::copy(manifest.begin(), manifest.begin() + kSignatureAt, message.begin());
  std::copy(manifest.begin() + kBodyAt, manifest.begin() + kHeaderSize, message.begin() + kSignatureAt);
  return message;
}

// "" when `bytes` start with a whole head signed under `publicKeyHex`; otherwise why not.
std::string CheckHead(std::span<const uint8_t> bytes, const std::string& publicKeyHex) {
  // The magic is tested before the length, so 100 bytes of something else are reported as no
  // manifest, and 100 bytes that begin with the magic as a truncated one.
  if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return "not a release manifest (no TEVOMAN2 header)";
  }
  if (bytes.size() < kHeaderSize) return "truncated release manifest: " + std::to_string(bytes.size()) + " bytes";
  if (!engine::VerifyDetached(bytes.subspan(kSignatureAt, kSignatureSize), SignedPart(bytes), publicKeyHex)) {
    return "bad signature: the release manifest was tampered with or signed with another key";
  }
  return {};
}

std::string Hex(const ReleaseManifest::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t b : digest) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

// Built on first use, so it does not depend on the initialization order of other statics.
std::optional<ReleaseManifest>& Current() {
  static std::optional<ReleaseManifest> manifest;
  return manifest;
}

}  // namespace

// 176 + 40 * 262,144 = 10,485,936 bytes.
int64_t ReleaseManifest::MaxBytes() {
  return static_cast<int64_t>(kHeaderSize + kEntrySize * size_t{ms_maxFiles});
}

std::vector<uint8_t> ReleaseManifest::Encode(const std::string& secretKeyHex) {
  // A release that clients would refuse for its size is not made.
  if (files.size() > size_t{ms_maxFiles}) {
    throw std::invalid_argument("a signed release may have at most " + std::to_string(ms_maxFiles) +
                                " stored files, not " + std::to_string(files.size()));
  }
  // Reorders the caller's own list, which CheckFileDigest can then search as well.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.packedName < b.packedName; });
  // The signature's 64 bytes stay zero until the end; SignedPart skips them, so their content does
  // not affect what is signed.
  std::vector<uint8_t> out(kBodyAt);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  PutLe(out, static_cast<uint32_t>(resVersion), 4);
  out.insert(out.end(), versionFile.begin(), versionFile.end());
  out.insert(out.end(), fileList.begin(), fileList.end());
  PutLe(out, files.size(), 4);
  out.resize(kHeaderSize);  // the entries' digest goes here once they are written
  for (const File& file : files) {
    PutLe(out, static_cast<uint64_t>(file.packedName), 8);
    out.insert(out.end(), file.sha256.begin(), file.sha256.end());
  }
  // Must come before signing, because the signed part includes this digest.
  const Digest entries = engine::Sha256(std::span(out).subspan(kHeaderSize));
  std::copy(entries.begin(), entries.end(), out.begin() + kEntriesDigestAt);
  const std::vector<uint8_t> signature = engine::SignDetached(SignedPart(out), secretKeyHex);
  std::copy(signature.begin(), signature.end(), out.begin() + kSignatureAt);
  // Copied only now that the digest and the signature are both in place; an earlier copy would not
  // verify.
  head.assign(out.begin(), out.begin() + kHeaderSize);
  return out;
}

std::optional<ReleaseManifest> ReleaseManifest::Decode(std::span<const uint8_t> bytes, const std::string& publicKeyHex,
                                                       std::string& error) {
  // The length is settled before any cryptography: a count of 2 needs exactly 176 + 2 * 40 = 256
  // bytes. The count is still unverified here, but it is only compared, and in 64 bits the product
  // cannot overflow. Input that is too short or lacks the magic falls through to CheckHead, which
  // names the reason.
  if (bytes.size() >= kHeaderSize && std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    const uint64_t count = GetLe(bytes, kCountAt, 4);
    if (bytes.size() != kHeaderSize + kEntrySize * count) {
      error = "release manifest of " + std::to_string(bytes.size()) + " bytes for " + std::to_string(count) + " files";
      return std::nullopt;
    }
  }
  if (std::string why = CheckHead(bytes, publicKeyHex); !why.empty()) {
    error = std::move(why);
    return std::nullopt;
  }
  const uint64_t count = GetLe(bytes, kCountAt, 4);
  // The signature covers the head alone; this comparison is what extends it to the entries.
  const Digest entries = engine::Sha256(bytes.subspan(kHeaderSize));
  if (!std::equal(entries.begin(), entries.end(), bytes.begin() + kEntriesDigestAt)) {
    error = "bad signature: the file entries of the release manifest are not the ones its head signs";
    return std::nullopt;
  }
  ReleaseManifest manifest;
  manifest.head.assign(bytes.begin(), bytes.begin() + kHeaderSize);
  size_t at = kBodyAt;
  manifest.resVersion = static_cast<int32_t>(GetLe(bytes, at, 4));
  at += 4;
  std::memcpy(manifest.versionFile.data(), bytes.data() + at, 32);
  at += 32;
  std::memcpy(manifest.fileList.data(), bytes.data() + at, 32);
  at = kHeaderSize;
  // The length check above ties the count to the bytes really present, so it cannot ask for more
  // entries than were received.
  manifest.files.resize(count);
  for (File& file : manifest.files) {
    file.packedName = static_cast<int64_t>(GetLe(bytes, at, 8));
    std::memcpy(file.sha256.data(), bytes.data() + at + 8, 32);
    at += kEntrySize;
  }
  // Signed by the tool in this order; a binary search below relies on it.
  for (size_t i = 1; i < manifest.files.size(); ++i) {
    // Equal names are refused as well as descending ones, so a lookup has one possible answer.
    if (manifest.files[i - 1].packedName >= manifest.files[i].packedName) {
      error = "release manifest entries out of order";
      return std::nullopt;
    }
  }
  return manifest;
}

std::optional<int32_t> ReleaseManifest::VerifyHead(std::span<const uint8_t> head, const std::string& publicKeyHex,
                                                   std::string& error) {
  // Only longer input is refused here; CheckHead reports shorter input as truncated.
  if (head.size() > kHeaderSize) {
    error = "a release manifest's head is " + std::to_string(kHeaderSize) + " bytes, not " + std::to_string(head.size());
    return std::nullopt;
  }
  if (std::string why = CheckHead(head, publicKeyHex); !why.empty()) {
    error = std::move(why);
    return std::nullopt;
  }
  return static_cast<int32_t>(GetLe(head, kBodyAt, 4));
}

std::string ReleaseManifest::CheckFile(int64_t packedName, std::span<const uint8_t> bytes) const {
  return CheckFileDigest(packedName, engine::Sha256(bytes));
}

std::string ReleaseManifest::CheckFileDigest(int64_t packedName, const Digest& digest) const {
  // Finds the first entry not below the name, which may be a larger one: with entries 10 and 30, a
  // search for 20 stops at 30, hence the equality test that follows.
  const auto it = std::lower_bound(files.begin(), files.end(), packedName,
                                   [](const File& file, int64_t name) { return file.packedName < name; });
  if (it == files.end() || it->packedName != packedName) {
    return "the release manifest of resource version " + std::to_string(resVersion) + " has no file " +
           std::to_string(packedName);
  }
  if (digest != it->sha256) {
    return "SHA-256 " + Hex(digest) + " of " + std::to_string(packedName) + " is not the release manifest's " +
           Hex(it->sha256);
  }
  return {};
}

// The pointer leads into the shared optional, so it must not be kept across a call to set_current.
const ReleaseManifest* ReleaseManifest::current() { return Current() ? &*Current() : nullptr; }

void ReleaseManifest::set_current(std::optional<ReleaseManifest> manifest) { Current() = std::move(manifest); }

// Without a manifest nothing is hashed.
std::string ReleaseManifest::CheckBody(const std::string& storedName, std::span<const uint8_t> bytes) {
  return current() == nullptr ? std::string() : CheckBodyDigest(storedName, engine::Sha256(bytes));
}

std::string ReleaseManifest::CheckBodyDigest(const std::string& storedName, const Digest& sha256) {
  const ReleaseManifest* manifest = current();
  if (manifest == nullptr) return {};
  int64_t packed = 0;
  std::from_chars(storedName.data(), storedName.data() + storedName.size(), packed);
  return manifest->CheckFileDigest(packed, sha256);
}

}  // namespace tevo
