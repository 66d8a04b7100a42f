#pragma once
// Free space for the downloads: before the start-up files are queued, the free space of the
// download folder's file system is compared with what they will store plus a margin; when it is
// short, the download engine is held (no new request starts) and the update screen shows the
// shortfall on its network-error panel, and the space is measured again every few seconds until
// it suffices, when the update goes on by itself. A save that fails because the disk is full
// (or a quota or the file size limit is reached) holds the engine the same way, so that files
// are not fetched only to be thrown away.
//
// Its hold is the download engine's own switch for it (`HttpDownLoadHelper::isSpaceHeld`),
// apart from the game code's pause switch. `Main` runs `OnUpdate` every frame, right after the
// download engine's scheduler and before the version checker's step, so that the screen keeps
// the tip while the hold lasts. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/FileSystem.h"

namespace tevo {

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
  // A file of `bytes` could not be stored. When `failure` says the disk is full, holds the engine
  // and returns true; any other failure is left to the caller.
  bool OnSaveFailed(const engine::FileResult& failure, int64_t bytes);
  // Every frame: while held, keeps the tip up and measures again every `ms_recheckInterval`.
  void OnUpdate();

  // ENOSPC, EDQUOT or EFBIG: a failure that more space mends.
  static bool IsOutOfSpace(int code);
  // The tip for a shortfall of `bytes`, in whole MB rounded up (at least 1).
  static std::string Tips(int64_t bytes);

  bool isHeld() const { return m_held; }
  // Bytes still to be stored plus the margin.
  int64_t neededBytes() const { return m_pending + ms_marginBytes; }
  // What was missing at the last measurement; 0 when there was room.
  int64_t shortBytes() const { return m_shortBytes; }
  // Replaces the statvfs measurement of the download folder (tests).
  void set_freeSpaceSource(FreeSpaceSource source) { m_freeSpace = std::move(source); }

 private:
  // Measures; true when there is room (or no measurement). Sets `m_shortBytes`.
  bool HasRoom();
  void Hold();
  void Release();
  // Puts the tip of the current shortfall on the screen, and the screen into its error state.
  void ShowTips();

  FreeSpaceSource m_freeSpace;
  int64_t m_pending = 0;
  int64_t m_shortBytes = 0;
  bool m_held = false;
  float m_recheck = 0;
  std::string m_shownTips;                  // the tip on the screen while held
  std::optional<std::string> m_replacedTips;  // the screen's text before the tip, put back on release
};

}  // namespace tevo
