#pragma once
// tevo-launcher --check-data: checks every stored file of a data folder's download folder against
// the current file lists (the package's, and the copy of the last CDN list the device read), by
// its size and, when the package's build setting "contentCrc" is "1" (the packed names hold the
// CRC-32 of the content in their upper 32 bits), by its content; removes the bad ones and prints
// a summary. Runs without the engine's frame loop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tevo::host {

struct DataCheckSummary {
  int64_t good = 0;        // stored files a current list names, whole
  int64_t goodBytes = 0;
  int64_t bad = 0;         // stored files a current list names, short or different: removed
  int64_t badBytes = 0;
  int64_t stale = 0;       // stored names no current list names (the launcher's clean-up removes them)
  int64_t staleBytes = 0;
  bool listed = false;     // a copy of the CDN list was found
};

// Exit statuses of --check-data.
inline constexpr int kDataSound = 0;      // every stored file a current list names is whole
inline constexpr int kDataRepaired = 1;   // bad files were found and removed
inline constexpr int kDataUnreadable = 4; // the package or its list cannot be read, or the folder listed

// Checks `data` (the writable data folder) against the package at `package`; prints progress and
// the summary through `print`. Returns one of the statuses above.
int CheckData(const std::filesystem::path& data, const std::filesystem::path& package,
              const std::function<void(const std::string&)>& print, DataCheckSummary* summary = nullptr);

}  // namespace tevo::host
