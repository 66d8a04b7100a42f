#pragma once
// The CRC-32 of content: files, downloaded bodies, patched files. zlib's CRC (its polynomial, its
// start and final inversion), so the values are those of zlib's `crc32` and of the packed names and
// file lists that carry them; computed by libdeflate, which uses the processor's carry-less
// multiply (PCLMULQDQ and VPCLMULQDQ on x86, PMULL on arm64) where it has one: over twice zlib's
// speed on 64 KB chunks here (bench/CrcBench.cpp).
//
//   uint32_t crc = 0;                          // the CRC-32 of nothing
//   crc = engine::Crc32(crc, chunk, size);     // chained over the chunks of a file, in order
//
// Names' CRCs (config/Crc.h) are short and cached; they stay with their own code.

#include <cstddef>
#include <cstdint>

namespace tevo::engine {

// The CRC-32 of `size` bytes at `data` following content whose CRC-32 is `crc` (0 to begin).
// Any length; `data` may be null when `size` is 0.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

}  // namespace tevo::engine
