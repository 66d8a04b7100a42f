#include "engine/Crc32.h"

#include <libdeflate.h>

namespace tevo::engine {

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  if (size == 0) return crc;  // libdeflate answers a null pointer with 0, whatever the CRC so far
  return libdeflate_crc32(crc, data, size);
}

}  // namespace tevo::engine
