/*
 * Makes and applies patches that rebuild a new file from an old one, segment by segment. Make
 * compresses each segment of the new content as its own zstd frame, with a stretch of the old
 * content around the same offset as its prefix, and writes a header followed by length-prefixed
 * frames. Apply reads the header, then for each frame loads the same stretch of the old file,
 * decompresses against it, appends the output and hashes it. Both sides must derive the stretch
 * and the window from the same helpers, or frames no longer decode.
 */
#include "engine/BinaryPatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "engine/LittleEndian.h"

namespace tevo::engine {
namespace {

constexpr std::string_view kMagic = "TEVOPTC1";
// What a patch may ask of the device: larger segments or reaches are refused, so that applying
// stays within ApplyMemoryBound whatever a damaged or planted header says.
constexpr uint32_t kMaxSegmentBytes = BinaryPatch::kSegmentBytes;
constexpr uint32_t kMaxReachBytes = BinaryPatch::kReachBytes;

// A half-open byte range of the old content; `from` equal to `to` means there is none.
struct Stretch {
  uint64_t from = 0;
  uint64_t to = 0;
};

// The old content that segment `index` is compressed against.
Stretch PrefixOf(uint64_t index, uint64_t oldSize, uint64_t segment, uint64_t reach) {
  // With segments of 100, a reach of 50 and 220 old bytes, segment 2 starts at 200 and gets 150 to
  // 220. Segment 3 would start its stretch at 250, which is clipped to 220 at both ends, so it is
  // compressed without a prefix.
  const uint64_t start = index * segment;
  return {start > reach ? std::min(start - reach, oldSize) : 0, std::min(start + segment + reach, oldSize)};
}

// The smallest power of two that covers `bytes`, kept between 20 and 30: 24 MiB of prefix plus an
// 8 MiB segment is 32 MiB, which gives 25. The window has to span prefix and segment together, or
// the segment's end could not refer back to the prefix's start.
unsigned WindowLogFor(uint64_t bytes) {
  unsigned log = 20;
  while ((uint64_t{1} << log) < bytes && log < 30) ++log;
  return log;
}

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Owns one descriptor and accepts a failed open's -1. Copying is deleted because two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Reads exactly `size` bytes at `offset`; false at the end of the file or on an error.
bool ReadAt(int fd, uint64_t offset, uint8_t* into, size_t size) {
  // A short read is continued from where it stopped, and a size of 0 succeeds without reading.
  // Since pread takes its offset, the descriptor's own position plays no part.
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* from, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, from, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    from += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

std::vector<uint8_t> BinaryPatch::Make(std::span<const uint8_t> before, std::span<const uint8_t> after, int level,
                                       uint32_t segmentBytes, uint32_t reachBytes) {
  if (segmentBytes == 0 || segmentBytes > kMaxSegmentBytes || reachBytes > kMaxReachBytes) {
    throw std::invalid_argument("patch segments of 1 byte to 8 MiB and a reach of at most 8 MiB");
  }
  std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
  PutLe(out, before.size(), 8);
  PutLe(out, after.size(), 8);
  PutLe(out, segmentBytes, 4);
  PutLe(out, reachBytes, 4);
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) throw std::runtime_error("zstd: out of memory");
  // Rounds up: 20 bytes in segments of 8 give 3, the last of 4 bytes. Empty new content gives no
  // segments, so the patch is the header alone.
  const uint64_t segments = (after.size() + segmentBytes - 1) / segmentBytes;
  for (uint64_t i = 0; i < segments; ++i) {
    const uint64_t start = i * segmentBytes;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(segmentBytes, after.size() - start));
    const Stretch prefix = PrefixOf(i, before.size(), segmentBytes, reachBytes);
    // Parameters are dropped too, so each is set again for every frame, before compression starts.
    ZSTD_CCtx_reset(cctx.get(), ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog,
                           static_cast<int>(WindowLogFor(prefix.to - prefix.from + size)));
    // Long-distance matching finds the old content's stretches however far back in the window.
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
    if (prefix.to > prefix.from) {
      // zstd refers to the prefix without copying it and uses it for the next frame only, hence a
      // call per segment.
      ZSTD_CCtx_refPrefix(cctx.get(), before.data() + prefix.from, static_cast<size_t>(prefix.to - prefix.from));
    }
    const size_t at = out.size();
    // Room for the worst case is made behind a 4-byte gap. The frame's length is known only after
    // compressing, so the tail is cut off and the gap filled afterwards, low byte first: 300
    // becomes 2C 01 00 00.
    out.resize(at + 4 + ZSTD_compressBound(size));
    const size_t frame = ZSTD_compress2(cctx.get(), out.data() + at + 4, out.size() - at - 4, after.data() + start, size);
    if (ZSTD_isError(frame)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(frame));
    out.resize(at + 4 + frame);
    for (int b = 0; b < 4; ++b) out[at + static_cast<size_t>(b)] = static_cast<uint8_t>(frame >> (8 * b));
  }
  return out;
}

uint64_t BinaryPatch::ApplyMemoryBound() {
  // The terms follow the buffers in Apply at their largest: a prefix of one segment plus a reach
  // on either side, one segment of output, and one compressed frame.
  return uint64_t{kMaxSegmentBytes} + 2 * uint64_t{kMaxReachBytes} + kMaxSegmentBytes +
         ZSTD_compressBound(kMaxSegmentBytes) + (1u << 20);  // and the decoder's context, under 1 MiB
}

BinaryPatch::Result BinaryPatch::Apply(const std::filesystem::path& before, const std::filesystem::path& patch,
                                       const std::filesystem::path& out) {
  Result result;
  const Fd oldFd(::open(before.c_str(), O_RDONLY | O_CLOEXEC));
  if (oldFd.get() < 0) return {before.string() + ": " + Errno()};
  const Fd patchFd(::open(patch.c_str(), O_RDONLY | O_CLOEXEC));
  if (patchFd.get() < 0) return {patch.string() + ": " + Errno()};
  uint8_t header[kHeaderSize];
  if (!ReadAt(patchFd.get(), 0, header, kHeaderSize) ||
      !std::equal(kMagic.begin(), kMagic.end(), reinterpret_cast<const char*>(header))) {
    return {patch.string() + ": not a patch (no TEVOPTC1 header)"};
  }
  const uint64_t oldSize = GetLe(header + 8, 8);
  const uint64_t newSize = GetLe(header + 16, 8);
  const uint32_t segment = static_cast<uint32_t>(GetLe(header + 24, 4));
  const uint32_t reach = static_cast<uint32_t>(GetLe(header + 28, 4));
  if (segment == 0 || segment > kMaxSegmentBytes || reach > kMaxReachBytes) {
    return {patch.string() + ": segments of " + std::to_string(segment) + " bytes with a reach of " +
            std::to_string(reach) + " are beyond what a patch may ask"};
  }
  struct stat oldStat {};
  // Stretches are clipped to the old size, so a file of another length would give other prefixes.
  // Content is not compared here; a prefix that changes the decoded bytes is left to the frame's
  // checksum.
  if (::fstat(oldFd.get(), &oldStat) != 0 || static_cast<uint64_t>(oldStat.st_size) != oldSize) {
    return {before.string() + ": " + std::to_string(oldStat.st_size) + " bytes, the patch is for " +
            std::to_string(oldSize)};
  }
  // Opened only after the header and the old size are accepted, so those refusals leave `out`
  // untouched. Later errors can leave it partly written. It must not be the old file or the patch,
  // which are still to be read when this empties it.
  const Fd outFd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (outFd.get() < 0) return {out.string() + ": " + Errno()};

  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!dctx || !md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return {"out of memory"};
  std::vector<uint8_t> prefix(static_cast<size_t>(std::min<uint64_t>(oldSize, uint64_t{segment} + 2 * reach)));
  std::vector<uint8_t> output(std::min<uint64_t>(newSize, segment));
  std::vector<uint8_t> frame;
  const size_t maxFrame = ZSTD_compressBound(segment);
  uint64_t patchAt = kHeaderSize;
  const uint64_t segments = (newSize + segment - 1) / segment;
  for (uint64_t i = 0; i < segments; ++i) {
    const uint64_t start = i * segment;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(segment, newSize - start));
    const Stretch stretch = PrefixOf(i, oldSize, segment, reach);
    const size_t prefixSize = static_cast<size_t>(stretch.to - stretch.from);
    uint8_t length[4];
    if (!ReadAt(patchFd.get(), patchAt, length, 4)) return {patch.string() + ": cut short at segment " + std::to_string(i)};
    const uint64_t frameSize = GetLe(length, 4);
    // Checked before the buffer is resized, so that a damaged length cannot ask for up to 4 GiB.
    if (frameSize > maxFrame) return {patch.string() + ": a frame of " + std::to_string(frameSize) + " bytes"};
    frame.resize(static_cast<size_t>(frameSize));
    if (!ReadAt(patchFd.get(), patchAt + 4, frame.data(), frame.size())) {
      return {patch.string() + ": cut short at segment " + std::to_string(i)};
    }
    patchAt += 4 + frameSize;
    if (!ReadAt(oldFd.get(), stretch.from, prefix.data(), prefixSize)) return {before.string() + ": read failed"};
    ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, static_cast<int>(WindowLogFor(prefixSize + size)));
    if (prefixSize > 0) ZSTD_DCtx_refPrefix(dctx.get(), prefix.data(), prefixSize);
    // The capacity is this segment's size, not the whole buffer, so a frame that holds more is
    // refused by zstd. One that makes less, such as an empty frame, is caught by the comparison
    // with `size` below.
    const size_t made = ZSTD_decompressDCtx(dctx.get(), output.data(), size, frame.data(), frame.size());
    if (ZSTD_isError(made)) {
      return {patch.string() + ": segment " + std::to_string(i) + " refused: " + ZSTD_getErrorName(made)};
    }
    if (made != size) return {patch.string() + ": segment " + std::to_string(i) + " made " + std::to_string(made) + " bytes"};
    if (!WriteAll(outFd.get(), output.data(), size)) return {out.string() + ": " + Errno()};
    EVP_DigestUpdate(md.get(), output.data(), size);
    result.size += size;
  }
  uint8_t extra = 0;
  // Here a failed read is the expected outcome: one more byte means the patch does not end where
  // the header's sizes say.
  if (ReadAt(patchFd.get(), patchAt, &extra, 1)) return {patch.string() + ": bytes after the last segment"};
  if (::fsync(outFd.get()) != 0) return {out.string() + ": " + Errno()};
  unsigned int digestSize = 0;
  // The digest covers the bytes as they were decompressed, in order. It is handed back for the
  // caller to compare; nothing is checked against it here.
  EVP_DigestFinal_ex(md.get(), result.sha256.data(), &digestSize);
  return result;
}

}  // namespace tevo::engine
