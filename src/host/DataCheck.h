#pragma once
// tevo-launcher --check-data: checks every stored file of a data folder's download folder against
// the release it belongs to, removes the bad ones (so that the next launch downloads them again)
// and prints a summary. Runs without the engine's frame loop.
//
// What a file is checked against, in this order:
// - a package with a key (build setting "codeSigningPublicKey"): the signed release manifest of
//   the release the device last read (the resource version of the newest copy of a CDN list, else
//   the CDN's current version file), fetched from the CDN ("devCdnUrl") and verified; every file it
//   names is checked by its SHA-256;
// - otherwise, or when the manifest cannot be had: the copy of the last CDN file list the device
//   read, else the CDN's current file list, by length and, when "contentCrc" is "1" (the packed
//   names hold the CRC-32 of the content in their upper 32 bits), by content;
// - the package's own file list, the same way, for the names only it has.
// With nothing to check against (no list copy, the CDN unreachable) no folder is called sound:
// the check ends with kDataUnreadable and says why.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tevo::host {

struct DataCheckSummary {
  int64_t good = 0;        // stored files a current list names, whole
  int64_t goodBytes = 0;
  int64_t bad = 0;         // stored files a current list names, short or different: removed
  int64_t badBytes = 0;
  int64_t stale = 0;       // stored names no current list names (the launcher's clean-up removes them)
  int64_t staleBytes = 0;
  bool listed = false;     // a copy of the CDN list was found and read
  bool fetched = false;    // the CDN's list or manifest was fetched
  bool hashed = false;     // the files were checked by the SHA-256 of a signed manifest
};

// Fetches `url` whole (at most `maxBytes`) into `body`; false with `error` set when it cannot.
using DataCheckFetch =
    std::function<bool(const std::string& url, uint64_t maxBytes, std::vector<uint8_t>& body, std::string& error)>;

struct DataCheckOptions {
  // Build settings over the package's ("devCdnUrl", "caBundle", ...), as --setting gives them.
  std::vector<std::pair<std::string, std::string>> settings;
  // How the CDN is reached; empty: plain GETs on the engine's HTTP backend.
  DataCheckFetch fetch;
};

// Exit statuses of --check-data.
inline constexpr int kDataSound = 0;      // every stored file a current list names is whole
inline constexpr int kDataRepaired = 1;   // bad files were found and removed
inline constexpr int kDataUnreadable = 4; // the package or its list cannot be read, the folder cannot be
                                          // listed, or there is nothing to check the files against

// Checks `data` (the writable data folder) against the package at `package`; prints progress and
// the summary through `print`. Returns one of the statuses above.
int CheckData(const std::filesystem::path& data, const std::filesystem::path& package,
              const std::function<void(const std::string&)>& print, DataCheckSummary* summary = nullptr,
              const DataCheckOptions& options = {});

}  // namespace tevo::host
