#pragma once
// The signed release manifest: what a release is, byte for byte, under the release key. The release
// tool publishes one per resource version beside the file list ("<resVersion>.manifest"); a package
// that holds a public key (build setting "codeSigningPublicKey") fetches it after the version file,
// verifies it before it reads the file list, and checks every downloaded body against it before the
// file is stored. A package without a key has no manifest and checks lengths only.
//
//   offset  size     field
//   0       8        magic "TEVOMAN2"
//   8       64       Ed25519 signature over the other bytes of the head (0 to 8 and 72 to 176)
//   72      4        resource version of the release (little-endian)
//   76      32       SHA-256 of the version file's exact bytes
//   108     32       SHA-256 of the file list's exact bytes
//   140     4        n, the number of stored files (little-endian)
//   144     32       SHA-256 of the n entries that follow (bytes 176 to the end)
//   176     40 * n   per stored file, in ascending order of packed name: the packed name (8 bytes,
//                    little-endian) and the SHA-256 of the file
//
// Nothing may follow the last entry. The first 176 bytes, the head, are a signed record on their
// own: they prove that the release key signed a release of that resource version, in a few bytes
// whatever the release's size. A device keeps the head of the newest release it ran as its release
// floor (update/ReleaseFloor.h). The manifest binds every file to its release (the code images
// name only their bundle and content, engine/CodeImage.h), and its resource version is what the
// floor is checked against.
//
// The release tool builds and signs manifests (`Encode`), the version checker verifies them
// (`Decode`) and makes the accepted one current; the resource update and the game state check
// bodies with `CheckBody` just before they store them, and the game state checks a downloaded
// bundle against it again before it loads it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tevo {

class ReleaseManifest {
 public:
  using Digest = std::array<uint8_t, 32>;
  struct File {
    int64_t packedName = 0;
    Digest sha256{};
  };

  // The signed head: magic, signature, resource version, digests, count, digest of the entries.
  static constexpr size_t kHeadSize = 176;

  int32_t resVersion = 0;
  Digest versionFile{};   // SHA-256 of the version file
  Digest fileList{};      // SHA-256 of the file list
  std::vector<File> files;  // sorted by packed name, no name twice
  std::vector<uint8_t> head;  // the signed head this manifest was encoded or decoded with; empty before

  // The relative address (and the file name under android/) of the manifest of `resVersion`.
  static std::string NameOf(int32_t resVersion) { return std::to_string(resVersion) + ".manifest"; }
  // The most stored files a signed release may have: some 25 times what a large game ships. The
  // manifest is fetched before the file list, so its cap cannot wait for the list's count; this
  // bounds what a wrong or planted file at its address costs each attempt to download.
  static constexpr int32_t ms_maxFiles = 262'144;
  // The longest manifest accepted: the header and one entry for each of ms_maxFiles files.
  static int64_t MaxBytes();

  // The signed manifest. Sorts `files` first and keeps the signed head in `head`. Throws
  // std::invalid_argument for a bad secret key.
  std::vector<uint8_t> Encode(const std::string& secretKeyHex);
  // The manifest in `bytes` when it is whole and signed under `publicKeyHex`; otherwise nullopt and
  // `error` says why.
  static std::optional<ReleaseManifest> Decode(std::span<const uint8_t> bytes, const std::string& publicKeyHex,
                                               std::string& error);
  // The resource version that `head` (exactly a manifest's head) proves signed under
  // `publicKeyHex`; otherwise nullopt and `error` says why.
  static std::optional<int32_t> VerifyHead(std::span<const uint8_t> head, const std::string& publicKeyHex,
                                           std::string& error);

  // "" when `bytes` are the stored file `packedName` of this release; otherwise why not.
  std::string CheckFile(int64_t packedName, std::span<const uint8_t> bytes) const;
  // As CheckFile, for a file whose SHA-256 is known already.
  std::string CheckFileDigest(int64_t packedName, const Digest& sha256) const;

  // The manifest of the release being updated to; null before one is accepted and in a package
  // without a key. Main thread only.
  static const ReleaseManifest* current();
  static void set_current(std::optional<ReleaseManifest> manifest);
  // "" when no manifest is current or `bytes` are the stored file `storedName` (the decimal packed
  // name) of the current one; otherwise why the body must not be stored.
  static std::string CheckBody(const std::string& storedName, std::span<const uint8_t> bytes);
  // As CheckBody, for a body whose SHA-256 is known already.
  static std::string CheckBodyDigest(const std::string& storedName, const Digest& sha256);
};

}  // namespace tevo
