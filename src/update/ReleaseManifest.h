#pragma once
// The signed release manifest: what a release is, byte for byte, under the release key. The release
// tool publishes one per resource version beside the file list ("<resVersion>.manifest"); a package
// that holds a public key (build setting "codeSigningPublicKey") fetches it after the version file,
// verifies it before it reads the file list, and checks every downloaded body against it before the
// file is stored. A package without a key has no manifest and checks lengths only.
//
//   offset  size     field
//   0       8        magic "TEVOMAN1"
//   8       64       Ed25519 signature over every other byte of the manifest
//   72      4        resource version of the release (little-endian)
//   76      32       SHA-256 of the version file's exact bytes
//   108     32       SHA-256 of the file list's exact bytes
//   140     4        n, the number of stored files (little-endian)
//   144     40 * n   per stored file, in ascending order of packed name: the packed name (8 bytes,
//                    little-endian) and the SHA-256 of the file
//
// Nothing may follow the last entry. The release tool builds and signs manifests (`Encode`), the
// version checker verifies them (`Decode`) and makes the accepted one current; the resource update
// and the game state check bodies with `CheckBody` just before they store them.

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

  int32_t resVersion = 0;
  Digest versionFile{};   // SHA-256 of the version file
  Digest fileList{};      // SHA-256 of the file list
  std::vector<File> files;  // sorted by packed name, no name twice

  // The relative address (and the file name under android/) of the manifest of `resVersion`.
  static std::string NameOf(int32_t resVersion) { return std::to_string(resVersion) + ".manifest"; }
  // The most stored files a signed release may have: some 25 times what a large game ships. The
  // manifest is fetched before the file list, so its cap cannot wait for the list's count; this
  // bounds what a wrong or planted file at its address costs each attempt to download.
  static constexpr int32_t ms_maxFiles = 262'144;
  // The longest manifest accepted: the header and one entry for each of ms_maxFiles files.
  static int64_t MaxBytes();

  // The signed manifest. Sorts `files` first. Throws std::invalid_argument for a bad secret key.
  std::vector<uint8_t> Encode(const std::string& secretKeyHex);
  // The manifest in `bytes` when it is whole and signed under `publicKeyHex`; otherwise nullopt and
  // `error` says why.
  static std::optional<ReleaseManifest> Decode(std::span<const uint8_t> bytes, const std::string& publicKeyHex,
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
