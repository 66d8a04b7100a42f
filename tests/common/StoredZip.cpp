/*
 * Builds the whole archive in memory: one pass over the entries writes each local header, name and
 * data to one string and the matching directory record to another, which is appended at the end
 * with the closing record. Sizes and offsets are cut to the width of their fields, so entries must
 * be small.
 */
#include "common/StoredZip.h"

#include <cstdint>

#include "config/Crc.h"

namespace tevo::test {

std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  auto put = [](std::string& to, uint32_t value, int bytes) {
    // Lowest byte first, as zip requires: 0x0102 in two bytes becomes 02 01.
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<char>(value >> (8 * i)));
  };
  for (const auto& [name, data] : entries) {
    const uint32_t crc = Crc::Compute(data.data(), data.size());
    // Taken before the local header is written, since the directory record must point at that
    // header.
    const auto offset = static_cast<uint32_t>(out.size());
    for (const bool inCentral : {false, true}) {
      std::string& to = inCentral ? central : out;
      put(to, inCentral ? 0x02014b50 : 0x04034b50, 4);
      if (inCentral) put(to, 20, 2);  // made by
      put(to, 20, 2);                 // needed to extract
      put(to, 0, 2);                  // flags
      put(to, 0, 2);                  // stored
      put(to, 0, 2);                  // time
      put(to, 0x21, 2);               // date: 1980-01-01
      put(to, crc, 4);
      put(to, static_cast<uint32_t>(data.size()), 4);
      put(to, static_cast<uint32_t>(data.size()), 4);
      put(to, static_cast<uint32_t>(name.size()), 2);
      put(to, 0, 2);  // extra field length
      if (inCentral) {
        put(to, 0, 2);  // comment length
        put(to, 0, 2);  // disk
        put(to, 0, 2);  // internal attributes
        put(to, 0, 4);  // external attributes
        put(to, offset, 4);
      }
      to += name;
    }
    out += data;
  }
  // One entry "a" holding "hi" puts the directory at 30 + 1 + 2 = 33.
  const auto centralAt = static_cast<uint32_t>(out.size());
  out += central;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);  // disk numbers
  put(out, static_cast<uint32_t>(entries.size()), 2);
  put(out, static_cast<uint32_t>(entries.size()), 2);
  put(out, static_cast<uint32_t>(central.size()), 4);
  put(out, centralAt, 4);
  put(out, 0, 2);  // comment length
  return out;
}

}  // namespace tevo::test
