/*
 * Turns a release's list of patches into bytes and back, and makes and reads the short record by
 * which a version file names that list. Encode sorts the patches and Decode refuses a list that is
 * not in that order, because To finds its answer by binary search. ReferenceTo hashes the encoded
 * bytes, so it is given the finished output of Encode.
 */
#include "update/ReleasePatches.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

#include "engine/CodeImage.h"
#include "engine/LittleEndian.h"

namespace tevo {
namespace {

using engine::GetLe;
using engine::PutLe;

constexpr std::string_view kMagic = "TEVOPTL1";
constexpr std::string_view kReferenceMagic = "PTCH";
constexpr size_t kHeaderSize = 16;
constexpr size_t kEntrySize = 8 + 8 + 8 + 32;

// The new name leads, so all patches to one file stand together, ordered among themselves by old
// name.
bool Before(const ReleasePatches::Patch& a, const ReleasePatches::Patch& b) {
  return std::tie(a.newName, a.oldName) < std::tie(b.newName, b.oldName);
}

}  // namespace

std::vector<uint8_t> ReleasePatches::Encode() {
  std::sort(patches.begin(), patches.end(), Before);
  std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
  PutLe(out, static_cast<uint32_t>(resVersion), 4);
  PutLe(out, patches.size(), 4);
  for (const Patch& patch : patches) {
    PutLe(out, static_cast<uint64_t>(patch.oldName), 8);
    PutLe(out, static_cast<uint64_t>(patch.newName), 8);
    PutLe(out, patch.size, 8);
    out.insert(out.end(), patch.sha256.begin(), patch.sha256.end());
  }
  return out;
}

std::optional<ReleasePatches> ReleasePatches::Decode(std::span<const uint8_t> bytes, std::string& error) {
  if (bytes.size() < kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    error = "not a list of patches (no TEVOPTL1 header)";
    return std::nullopt;
  }
  const uint64_t count = GetLe(bytes, 12, 4);
  // The exact length keeps every read below in range, and the cap bounds the allocation: 2 patches
  // need 16 + 2 * 56 = 128 bytes. A 32-bit count times 56 cannot overflow 64 bits.
  if (count > ms_maxPatches || bytes.size() != kHeaderSize + kEntrySize * count) {
    error = "list of patches of " + std::to_string(bytes.size()) + " bytes for " + std::to_string(count) + " patches";
    return std::nullopt;
  }
  ReleasePatches list;
  list.resVersion = static_cast<int32_t>(GetLe(bytes, 8, 4));
  list.patches.resize(count);
  size_t at = kHeaderSize;
  for (Patch& patch : list.patches) {
    patch.oldName = static_cast<int64_t>(GetLe(bytes, at, 8));
    patch.newName = static_cast<int64_t>(GetLe(bytes, at + 8, 8));
    patch.size = GetLe(bytes, at + 16, 8);
    std::memcpy(patch.sha256.data(), bytes.data() + at + 24, 32);
    at += kEntrySize;
  }
  // Written in this order; To() searches it.
  for (size_t i = 1; i < list.patches.size(); ++i) {
    // The comparison is strict, so a repeated (new, old) pair is refused as well as a descending
    // one.
    if (!Before(list.patches[i - 1], list.patches[i])) {
      error = "list of patches out of order";
      return std::nullopt;
    }
  }
  return list;
}

std::vector<uint8_t> ReleasePatches::ReferenceTo(std::span<const uint8_t> list) {
  std::vector<uint8_t> out(kReferenceMagic.begin(), kReferenceMagic.end());
  PutLe(out, list.size(), 4);
  const Digest digest = engine::Sha256(list);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

std::optional<ReleasePatches::Reference> ReleasePatches::ReferenceIn(std::span<const uint8_t> versionFile) {
  // Only 16 + 40 = 56 bytes can hold a reference; with the length fixed, the reads at fixed
  // offsets below stay inside the tail.
  if (versionFile.size() != kVersionRecordSize + kReferenceSize) return std::nullopt;
  const auto tail = versionFile.subspan(kVersionRecordSize);
  if (!std::equal(kReferenceMagic.begin(), kReferenceMagic.end(), tail.begin())) return std::nullopt;
  Reference reference;
  reference.size = static_cast<uint32_t>(GetLe(tail, 4, 4));
  std::memcpy(reference.sha256.data(), tail.data() + 8, 32);
  return reference;
}

std::span<const ReleasePatches::Patch> ReleasePatches::To(int64_t newName) const {
  // Comparing the new name alone is enough, as it is the leading sort key. The patches must
  // already be sorted.
  const auto first = std::lower_bound(patches.begin(), patches.end(), newName,
                                      [](const Patch& p, int64_t name) { return p.newName < name; });
  auto last = first;
  while (last != patches.end() && last->newName == newName) ++last;
  // A view into `patches`, empty when nothing leads to `newName`; changing the vector can
  // invalidate it.
  return {first, last};
}

}  // namespace tevo
