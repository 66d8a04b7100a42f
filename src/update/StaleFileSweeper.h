#pragma once
// The clean-up of the download folder after the start-up update: files that no current file
// list names (older versions of resources, older copies of the CDN file list) and temporary or
// partial files left by an earlier launch are removed in the background, a bounded amount of work
// per frame: the folder is listed once, a slice of entries per frame, then a few files are
// deleted per frame.
//
// What is kept: every stored name of the package's and the CDN's current lists, the copy of the
// current CDN list, ".tmp" and ".part" files written since this launch began (the download engine
// may be writing them), a ".part" of a current file that is neither stored yet nor in the package
// (it can still be resumed; otherwise nothing continues it, and it goes), one that a download or a
// waiting save holds, and every name that is neither a stored name nor one of these (it belongs
// to someone else). Without a CDN list
// read in this launch there is nothing to judge by and nothing is removed. The deletions run on
// the engine's remover thread (a deletion can stall on the disk); a frame only hands them over. The build setting
// "cleanStaleFiles" = "0" switches the clean-up off. `Main` runs `OnUpdate` every frame.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/BackgroundRemover.h"
#include "engine/FolderReader.h"

namespace tevo {

class StaleFileSweeper {
 public:
  enum class Phase : int32_t {
    Waiting = 0,   // the start-up update has not finished yet
    Listing = 1,   // the folder is being read
    Removing = 2,  // the stale files found are being handed over and deleted
    Done = 3,      // finished, switched off, or nothing to judge by
  };

  static constexpr int ms_namesPerFrame = 256;  // folder entries read per frame
  static constexpr int ms_deletesPerFrame = 64;  // files handed over for deletion per frame

  static StaleFileSweeper& instance();

  // Every frame: starts once the start-up update has finished, then does one frame's work.
  void OnUpdate();
  // Starts a clean-up of `folder` (ending in "/") that keeps `keep` (packed names) and the copy
  // `currentCopy`, with ".tmp" and ".part" files older than `launchStart` (seconds since 1970,
  // UTC) counted as stray. `OnUpdate` calls it; tests and benchmarks call it directly.
  void Start(std::string folder, std::unordered_set<int64_t> keep, std::string currentCopy, int64_t launchStart);
  // One frame's work; returns whether there is more to do.
  bool Step();

  Phase phase() const { return m_phase; }
  // Files deleted so far (the deletions run behind the frames).
  int32_t removed() const { return static_cast<int32_t>(m_remover.removed()); }

 private:
  // Whether the file `name` of the folder goes.
  bool IsStale(const std::string& name) const;

  Phase m_phase = Phase::Waiting;
  std::string m_folder;
  std::unordered_set<int64_t> m_keep;
  std::string m_currentCopy;
  int64_t m_launchStart = 0;
  engine::FolderReader m_reader;
  std::string m_name;                 // the entry being read, reused
  std::vector<std::string> m_stale;   // found while listing, deleted from the back
  engine::BackgroundRemover m_remover;
};

}  // namespace tevo
