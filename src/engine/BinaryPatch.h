#pragma once
// Binary patches: the bytes that turn one exact content into another, made by the release tool
// and applied on the device to a stored file it holds already, so that a file changed by a few
// percent costs a few percent to download. A patch is a sequence of zstd frames, one for each
// segment of the new content, each compressed with the matching stretch of the old content as its
// prefix (zstd's patch mode). Segments keep applying bounded: whatever the file's size, applying
// holds one stretch of the old content, one segment of output and one frame at a time.
//
//   offset  size  field
//   0       8     magic "TEVOPTC1"
//   8       8     size of the old content (little-endian)
//   16      8     size of the new content
//   24      4     bytes of new content per segment
//   28      4     reach: bytes of old content before and after a segment's own stretch
//   32      ...   per segment: the frame's size (4 bytes) and the zstd frame
//
// Segment i is new[i*S, (i+1)*S); its prefix is old[i*S - R, (i+1)*S + R), both cut to the
// contents' sizes. Content that moved further than R compresses on its own and costs its size.
//
// Both functions are thread-safe and hold no state; the launcher applies patches on a worker.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tevo::engine {

class BinaryPatch {
 public:
  static constexpr size_t kHeaderSize = 32;
  // The defaults are also the most a patch may ask: applying then holds some 41 MB at most.
  static constexpr uint32_t kSegmentBytes = 8u << 20;
  static constexpr uint32_t kReachBytes = 8u << 20;

  // The patch from `before` to `after`; `level` is zstd's compression level.
  static std::vector<uint8_t> Make(std::span<const uint8_t> before, std::span<const uint8_t> after, int level = 12,
                                   uint32_t segmentBytes = kSegmentBytes, uint32_t reachBytes = kReachBytes);

  struct Result {
    std::string error;                    // "" when the patch applied whole
    uint64_t size = 0;                    // bytes written to the output
    std::array<uint8_t, 32> sha256{};     // of the bytes written
  };
  // Applies the patch in the file `patch` to the file `before`, writing the result to `out`
  // (created or truncated, flushed to disk before this returns). Reads are bounded by the
  // header's sizes; a patch for another old content, a cut or damaged patch, or a result of
  // another size than the header's is refused with a reason. The caller checks the digest.
  static Result Apply(const std::filesystem::path& before, const std::filesystem::path& patch,
                      const std::filesystem::path& out);
  // The most memory Apply holds for one patch, whatever the files' sizes.
  static uint64_t ApplyMemoryBound();
};

}  // namespace tevo::engine
