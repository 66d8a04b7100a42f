#pragma once
// A zip archive of stored (uncompressed) entries, written byte by byte, so that a test controls
// every byte of it (and may patch its headers): the smallest archive a zip reader must accept, and
// archives the release tool would never make.

#include <string>
#include <utility>
#include <vector>

namespace tevo::test {

// Entries are (name, bytes), in the archive's order.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace tevo::test
