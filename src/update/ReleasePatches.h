#pragma once
// The patches a release offers: for a changed file, a binary patch (engine/BinaryPatch.h) from a
// stored file of an earlier release to the new stored file, published in the CDN tree as
// "Patches/<old stored name>-<new stored name>" beside Resources/. Both names identify one exact
// content, so a patch's name is its content too and a CDN may cache it for ever.
//
// The release tool writes the list beside the file list as "<resVersion>.patches":
//
//   offset  size     field
//   0       8        magic "TEVOPTL1"
//   8       4        resource version (little-endian)
//   12      4        n, the number of patches
//   16      56 * n   per patch, in ascending order of (new, old) stored name: the old packed name,
//                    the new packed name, the patch's size (8 bytes each) and its SHA-256
//
// and names it at the end of the version file, after the 16 bytes every launcher reads:
//
//   16      4        "PTCH"
//   20      4        the list's size
//   24      32       the list's SHA-256
//
// The signed manifest holds the version file's SHA-256, so the list and every patch's digest are
// covered by the release key's signature; a launcher that knows nothing of patches reads the first
// 16 bytes of the version file, never fetches the list, and downloads whole files as before. The
// result of a patch is checked against the manifest's digest of the new file.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tevo {

class ReleasePatches {
 public:
  using Digest = std::array<uint8_t, 32>;
  struct Patch {
    int64_t oldName = 0;
    int64_t newName = 0;
    uint64_t size = 0;
    Digest sha256{};
  };
  // Where the version file names its list of patches.
  struct Reference {
    uint32_t size = 0;
    Digest sha256{};
  };

  static constexpr size_t kVersionRecordSize = 16;
  static constexpr size_t kReferenceSize = 40;
  // The longest list accepted: a patch from each of a few earlier releases for every stored file.
  static constexpr uint32_t ms_maxPatches = 1u << 20;

  int32_t resVersion = 0;
  std::vector<Patch> patches;  // sorted by (new, old) stored name

  static std::string NameOf(int32_t resVersion) { return std::to_string(resVersion) + ".patches"; }
  // The CDN address, relative to android/, of a patch from `oldName` to `newName`.
  static std::string AddressOf(int64_t oldName, int64_t newName) {
    return "Patches/" + std::to_string(oldName) + "-" + std::to_string(newName);
  }

  // The list's bytes; sorts `patches` first.
  std::vector<uint8_t> Encode();
  // The list in `bytes` when it is whole and well formed; otherwise nullopt and `error` says why.
  static std::optional<ReleasePatches> Decode(std::span<const uint8_t> bytes, std::string& error);
  // The 40 bytes that follow the version record to name `list` (encoded).
  static std::vector<uint8_t> ReferenceTo(std::span<const uint8_t> list);
  // The list a version file names; nullopt when it names none (16 bytes, or a tail of another kind).
  static std::optional<Reference> ReferenceIn(std::span<const uint8_t> versionFile);

  // The patches to `newName`, from any earlier stored file.
  std::span<const Patch> To(int64_t newName) const;
};

}  // namespace tevo
