#pragma once
// The version check of a start-up: the version record built into the package and the one on the
// CDN, and the state that carries the start-up update from the first request to the hand-over to
// the game state.
//
// Whether the resources are updated is the build's `useUpdate` switch, not a comparison of
// numbers: with it the CDN's version file is always fetched and the resource update always runs;
// what it downloads is decided file by file from the file lists that the records name.

#include <any>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "update/RetryBackOff.h"

namespace tevo {

class HttpDownLoadBody;

// Progress of the start-up update.
enum class VersionState : int32_t {
  StateNone = 0,             // idle
  StateVersion = 1,          // the versions are being read
  StateApkUpdate = 2,        // the installed package must be replaced (entered by outside code only)
  StateResUpdateBegin = 3,   // the CDN version is known; the resource update is to start
  StateResUpdate = 4,        // the resource update is running
  StateResUpdateFinish = 5,  // the update is over; the game state is next
  StateNetAnomaly = 6,       // network or data trouble; the screen shows its network-error panel
};

class VersionHelper {
 public:
  // A version record: four numbers from the version file, and the expected length of the CDN
  // file list (not part of the file, so it stays 0 and any length is accepted).
  struct VersionData {
    int32_t major = 0;
    int32_t minor = 0;  // 2 in the CDN record switches on split resources
    int32_t svn = 0;
    int32_t resVersion = 0;  // names the file list of that side
    int32_t fileListSize = 0;
  };

  static VersionHelper& instance();

  VersionState state() const { return m_state.load(std::memory_order_seq_cst); }
  void set_state(VersionState state) { m_state.store(state, std::memory_order_seq_cst); }
  VersionData apkVersion() const { return m_apk_version; }
  VersionData cdnVersion() const { return m_cdn_version; }
  // The CDN record has been read.
  bool done() const { return m_done; }

  // Entry point, from the resource-update state's entry; in a package with a public key it says in
  // the log when the release floor file proves nothing. Throws when the package's version asset is
  // missing or short (a broken build).
  void LoadVersions();
  void LoadApkVersion();
  void LoadCdnVersion();
  // Completion of the CDN version file's download; `param` is not used. In a package with a public
  // key a version file older than the release floor is refused (and fetched again), and an
  // accepted one is followed by the release manifest before the update begins.
  void OnVersion(const HttpDownLoadBody* data, const std::any& param, bool error);
  // Queues the release manifest of the CDN record's resource version (a self-retrying download).
  void LoadManifest();
  // Completion of the manifest's download: verified against the key, the CDN record and the
  // version file's bytes; refused (and fetched again) when it is not this release's.
  void OnManifest(const HttpDownLoadBody* data, const std::any& param, bool error);
  // With "deltaUpdates" on and a version file that names a list of patches: fetches the list.
  void LoadPatchList();
  void OnPatchList(const HttpDownLoadBody* data, const std::any& param, bool error);
  // The update begins (or the game, when nothing is updated).
  void BeginUpdate();
  // The per-frame step, after the active launcher state's update.
  void OnUpdate();
  bool CheckUseResSplit() const { return m_cdn_version.minor == 2; }

  // The address of a file that changes with every release (the version file, a file list, a
  // release manifest): `relative` followed by "?time=" and the engine clock's local date-time in
  // ticks, so that no cache on the way (an edge of the CDN, a proxy) can hand back an older copy
  // under an address it has seen. Release and test builds alike, whichever address the CDN comes
  // from; the requests also ask for a fresh copy ("Cache-Control: no-cache").
  static std::string FreshAddress(const std::string& relative);

  // Reads the four numbers of a version file into `out` (fileListSize untouched). Throws
  // std::runtime_error for fewer than 16 bytes, after the fields that were whole were stored.
  static void ReadVersionFile(std::span<const uint8_t> bytes, VersionData& out);

 private:
  std::atomic<VersionState> m_state{VersionState::StateNone};
  std::string m_version_name = "version";
  VersionData m_apk_version;
  VersionData m_cdn_version;
  bool m_done = false;
  std::vector<uint8_t> m_versionBytes;  // the accepted version file, for the manifest's check
  RetryBackOff m_versionRefusals;       // version files that the manifest refused, in a row
};

}  // namespace tevo
