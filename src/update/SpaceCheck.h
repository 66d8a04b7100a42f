#pragma once
// Room and writability for the downloads: before the start-up files are queued, the download
// folder is probed (can a file be made there?) and the free space of its file system compared
// with what the files will store plus a margin. When either fails, the download engine is held
// (no new request starts), the update screen shows a tip on its network-error panel (the
// shortfall, or that the storage cannot be written), and the storage is measured again every few
// seconds until it serves, when the update goes on by itself. A save that fails for a reason that
// another attempt would not mend (a full disk, a quota, the file size limit; a read-only or
// refusing file system, a file where a folder should be) holds the engine the same way, so that
// files are not fetched only to be thrown away; a failure that a retry may mend is left to the
// caller.
//
// Its hold is the download engine's own switch for it (`HttpDownLoadHelper::isSpaceHeld`),
// apart from the game code's pause switch. `Main` runs `OnUpdate` every frame, right after the
// download engine's scheduler and before the version checker's step, so that the screen keeps
// the tip while the hold lasts. On release, the saves that the hold kept waiting are made again
// (ResUpdateHelper::RetryHeldSaves). Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/FileSystem.h"

namespace tevo {

// Why the downloads are held.
enum class HoldCause : int32_t {
  None = 0,     // not held; for a failure: one that a retry may mend
  Space = 1,    // the disk (or a quota, or the file size limit) is short of what is still to be stored
  Storage = 2,  // files cannot be made in the download folder: read-only, refused, not a folder
};

class SpaceCheck {
 public:
  // Bytes free on the file system of `folder`; nothing when it cannot be measured (then the
  // update is never held for it).
  using FreeSpaceSource = std::function<std::optional<uint64_t>(const std::string& folder)>;

  static constexpr int64_t ms_marginBytes = 2 * 1024 * 1024;  // kept free beside the downloads
  static constexpr float ms_recheckInterval = 3.0f;          // seconds between measurements while short

  static SpaceCheck& instance();

  // The start-up downloads are about to be queued and will store `bytes`: holds the engine at
  // once when the space is short.
  void Begin(int64_t bytes);
  // A start-up file of `bytes` was stored; that much is no longer to come.
  void OnStored(int64_t bytes);
  // A file of `bytes` could not be stored. When `failure` is one that a retry does not mend,
  // holds the engine and returns true; a failure that a retry may mend is left to the caller.
  bool OnSaveFailed(const engine::FileResult& failure, int64_t bytes);
  // Every frame: while held, keeps the tip up and measures again every `ms_recheckInterval`.
  void OnUpdate();

  // ENOSPC, EDQUOT or EFBIG: a failure that more space mends.
  static bool IsOutOfSpace(int code);
  // What a save that failed with the system's error number `code` holds the downloads for: None
  // for the failures a retry may mend (an interrupted call, a busy or exhausted resource, an
  // unknown reason), Space for those of `IsOutOfSpace`, Storage for every other.
  static HoldCause CauseOf(int code);
  // The tip for a shortfall of `bytes`, in whole MB rounded up (at least 1).
  static std::string Tips(int64_t bytes);
  // The tip for a storage that cannot be written.
  static std::string StorageTips();

  bool isHeld() const { return m_cause != HoldCause::None; }
  HoldCause cause() const { return m_cause; }
  // What failed, with the path and the system's reason, while held for the storage.
  const std::string& fault() const { return m_fault; }
  // Bytes still to be stored plus the margin.
  int64_t neededBytes() const { return m_pending + ms_marginBytes; }
  // What was missing at the last measurement; 0 when there was room.
  int64_t shortBytes() const { return m_shortBytes; }
  // Replaces the statvfs measurement of the download folder (tests).
  void set_freeSpaceSource(FreeSpaceSource source) { m_freeSpace = std::move(source); }

 private:
  // Probes the download folder, then measures its space; what the downloads wait for now. Sets
  // `m_shortBytes` and `m_fault`.
  HoldCause Measure();
  // Measures the space; true when there is room (or no measurement). Sets `m_shortBytes`.
  bool HasRoom();
  // Holds for `cause`, or changes the cause of the hold; logs why.
  void Hold(HoldCause cause);
  void Release();
  // Puts the tip of the current shortfall on the screen, and the screen into its error state.
  void ShowTips();

  FreeSpaceSource m_freeSpace;
  int64_t m_pending = 0;
  int64_t m_shortBytes = 0;
  HoldCause m_cause = HoldCause::None;
  std::string m_fault;
  float m_recheck = 0;
  std::string m_shownTips;                  // the tip on the screen while held
  std::optional<std::string> m_replacedTips;  // the screen's text before the tip, put back on release
};

}  // namespace tevo
