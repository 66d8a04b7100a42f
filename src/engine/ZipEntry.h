#pragma once
// Reading one entry of a zip archive opened with libzip: the one way the package (ZipPackage.cpp)
// and the asset bundles (AssetBundle.cpp) take bytes out of an archive. Internal to the engine.
//
// An archive's directory is not trusted: it is written by whoever made the file, and a few bytes
// of it may declare gigabytes. The entry is inflated in chunks and its buffer grows with what
// really comes out, never with the declared size. The entry is refused when it declares more than
// the caller's limit or more than its compressed bytes can inflate to, when it inflates to more
// or to less than it declares, and when its data fails to inflate or fails its CRC.

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tevo::engine {

// The most one entry may inflate to: well above the 64 MiB the release tool allows a file.
inline constexpr uint64_t kMaxZipEntryBytes = uint64_t{256} << 20;
// Deflate's largest expansion: a 258-byte match coded in 2 bits, about 1032 to 1. A directory that
// declares more for its compressed bytes is lying.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

// Reads entry `index` of `archive` into `out`, allowing at most `limit` bytes (at most
// kMaxZipEntryBytes is used whatever the caller asks). Returns "" when the entry is whole, else
// why it was refused (without the names of the archive and the entry, which the caller adds).
// `out` holds what was read so far when the entry is refused.
std::string ReadZipEntry(zip_t* archive, zip_uint64_t index, uint64_t limit, std::vector<uint8_t>& out);

}  // namespace tevo::engine
