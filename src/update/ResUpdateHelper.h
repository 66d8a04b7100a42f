#pragma once
// The resource update of a start-up: resets the tables, loads the package's file list, fetches
// the CDN's, has them compared with the device's files, downloads every file of the start-up
// update through the download engine, stores each in the download folder, and reports the end to
// the version checker. For the game code it also downloads split resource groups in the
// background.
//
// A file that cannot be stored is not counted: the error is logged with its path and reason, the
// update shows its network-error state, and the file goes back through the download engine, so
// that the update never hands over with a file missing. When the failure is one that a retry
// does not mend (SpaceCheck), the engine is held instead; a streamed file that was checked and
// could not be renamed into place then waits in its partial file and is stored once the hold
// ends, without being fetched again. A file whose content fails its check is
// not stored either: its download counts as failed and the engine fetches it again from the next
// CDN address.

#include <any>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/UtilityAOT.h"
#include "engine/BackgroundWriter.h"
#include "engine/Coroutine.h"
#include "engine/FileSystem.h"

namespace tevo {

class HttpDownLoadBody;

// Progress of the resource update.
enum class UpdateState : int32_t {
  StateNone = 0,        // no update has started
  StateStart = 1,       // the file list is being fetched, compared or its files downloaded
  StateDownLoad = 2,    // (not entered by this layer)
  StateFinish = 3,      // the start-up update is complete
  StateError = 4,       // (not entered by this layer)
  StateNetAnomaly = 5,  // the update failed; the screen shows its network-error panel
};

class ResUpdateHelper {
 public:
  static ResUpdateHelper& instance();

  UpdateState state() const { return m_state.load(); }
  void set_state(UpdateState state) { m_state.store(state); }
  bool CheckIsFinish() const { return state() == UpdateState::StateFinish; }

  void Start();
  void ApplyFileList();
  void OnFileList(const HttpDownLoadBody* data, const std::any& param, bool error);
  void BeginDowLoadRes();
  void DownLoadRes();
  void ApplyResource(int64_t name);
  void OnResource(const HttpDownLoadBody* data, const std::any& param, bool error);
  void OnUpdateFinish();
  void Finish();
  // Stores a downloaded file; a failure (with the reason logged) when it cannot be stored.
  engine::FileResult SaveResToLocal(std::span<const uint8_t> data, const std::string& path);
  // As above for a downloaded body: one streamed into its partial file is stored by renaming that
  // file (after flushing it), one in memory by writing it.
  engine::FileResult SaveResToLocal(const HttpDownLoadBody& body, const std::string& path);
  // Whether the downloaded `body` is the content that the packed name `name` was made for,
  // checked just before it is stored, with the digest made while it streamed when it has one.
  // Only when the build setting "contentCrc" is "1" (tevo-pack writes it); packages without it
  // keep the length check alone, and any body passes here.
  static bool CheckContent(const HttpDownLoadBody& body, int64_t name);
  // The content rule itself, whatever the build settings say: the upper 32 bits of `name` hold the
  // content's CRC-32 (1 for a content whose CRC-32 is 0). The launcher's data check applies it to
  // stored files too.
  static bool IsContentOf(std::span<const uint8_t> body, int64_t name);
  // ReleaseManifest::CheckBody for a downloaded body, with the digest made while it streamed when
  // it has one.
  static std::string CheckManifest(const std::string& stored, const HttpDownLoadBody& body);
  // Where a download of the stored name `stored` keeps what it received until it is complete:
  // beside the stored file, under a name that neither the comparison nor the loaders take for one.
  static std::string PartialPath(std::string_view stored);
  // The end of every partial file's name.
  static constexpr std::string_view kPartialSuffix = ".part";

  void DownLoadResByAll(UtilityAOT::ObjectHandler handle);
  void DownLoadResByAllLimitSpeed(UtilityAOT::ObjectHandler handle, bool limitSpeed);
  void DownLoadResByTypeLimitSpeed(int32_t type, UtilityAOT::ObjectHandler handle, bool limitSpeed, int32_t speed);
  void DownLoadResByTypeLimitSpeedOrder(int32_t type, UtilityAOT::ObjectHandler handle, bool limitSpeed, int32_t order,
                                        int32_t speed);
  void ApplyResourceByType(const std::string& name, bool limitSpeed, int32_t order, int64_t resSize, int32_t speed);
  void RebindDataByType(const std::string&, bool, int32_t, int32_t) {}
  void OnResourceByType(const HttpDownLoadBody* data, const std::any& param, bool error);
  // Counts finished background files in their groups (the game code calls it).
  void Update();
  // Every frame, first: hears back from the saves of downloaded files that have ended.
  void OnUpdate();
  engine::BackgroundWriter& writer() { return m_writer; }
  // Hands the checked body over to the writer for the file `stored` in the download folder;
  // `saved` runs once it is stored or has failed (a later frame; in-frame on the virtual clock).
  void SaveBody(const HttpDownLoadBody& body, const std::string& stored, engine::BackgroundWriter::Done saved);
  // The hold of the space check has ended: the saves it kept waiting are made again.
  void RetryHeldSaves();
  // Saves waiting for the hold to end.
  size_t heldSaves() const { return m_heldSaves.size(); }

 private:
  // The files a frame queues for download at most; a longer list is queued over several frames.
  static constexpr size_t ms_queuedPerFrame = 8192;
  // Reads and compares the accepted file list `list` off the main thread, then hands the result
  // over in a later frame (at once on the virtual clock).
  engine::Routine CompareFileList(std::vector<uint8_t> list);
  // Queues the files to download from the `from`-th on, ms_queuedPerFrame a frame.
  engine::Routine QueueResources(size_t from);
  uint32_t m_queueRound = 0;  // hand-overs of files to download so far
  std::atomic<UpdateState> m_state{UpdateState::StateNone};
  std::mutex m_resFinishLock;
  std::vector<int64_t> m_resFinishList;
  std::map<std::string, UtilityAOT::ObjectHandler> m_reDownLoad;
  // Saves downloaded files off the main thread (in-frame on the virtual clock).
  engine::BackgroundWriter m_writer;

  // A checked partial file waiting to be renamed to its final name.
  struct HeldSave {
    std::string partial;
    std::string path;
    int64_t size = 0;
    engine::BackgroundWriter::Done saved;  // the caller's completion, logging included
  };
  std::vector<HeldSave> m_heldSaves;

  // Renames the checked partial file into place; a failure that holds the downloads keeps it
  // waiting in `m_heldSaves`, any other reaches `save.saved`.
  void CommitPartial(HeldSave save);
  void OnResourceSaved(int64_t name, const engine::FileResult& saved);
  void OnResourceByTypeSaved(const std::string& stored, int64_t name, const engine::FileResult& saved);
};

}  // namespace tevo
