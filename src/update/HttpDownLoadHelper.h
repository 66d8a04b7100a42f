#pragma once
// The single download queue of the start-up layer: the version file, the CDN file list, the
// resource files of the start-up update and the background groups of the game code all go
// through it.
//
// A waiting list and an active list; requests start up to an adaptive limit (1 to 10, one down
// per failure, one up per success); failures are retried without limit and rotate the CDN address
// once per address; bytes are counted for the progress display and the speed readout. Once the
// current CDN address has answered a download over HTTP/2, where requests share one connection,
// the limit's ceiling is the build setting "http2MaxInFlight" (64 by default) instead of 10: the
// limit still climbs one per success and falls one per failure; when an answer of that address
// comes over HTTP/1.1, or the address moves on, the ceiling is 10 again and the limit is cut to
// it. The build setting "cdnHttp2PriorKnowledge" = "1" makes the downloads speak HTTP/2 to a
// cleartext http:// CDN from the first byte (off by default: a CDN that speaks only HTTP/1.1
// would fail every request); over https HTTP/2 is taken whenever the CDN offers it. While the
// update is in the foreground, failures put the version checker into StateNetAnomaly and progress
// puts it back into StateResUpdate.
//
// Every request fails as a stall when nothing arrives for 15 s. Plain downloads given a partial
// file continue it on their retries and across launches; the speed counter counts only the bytes
// that arrive, and the total only files that were taken; the bytes in flight (partial files and
// running attempts of files not yet taken) are counted apart, for a progress display that moves
// while a large file arrives.
//
// Retries back off (RetryBackOff): once every CDN address has failed in a row without a byte of
// an answer arriving, no request starts until a wait has passed that doubles with each further
// failure up to 60 s (with jitter from the engine's seeded random source); a body refused for its
// hash, size or signature counts as such a failure, and each download also backs off by its own
// failures, so that one file refused again and again is not fetched at once while others succeed.
// Any answer's byte ends the waits. The fixed delays of a first failure (0.05 s, 0.2 s) stay.

#include <algorithm>
#include <any>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/http/HttpSlots.h"
#include "update/HttpDownLoadData.h"
#include "update/RetryBackOff.h"

namespace tevo {

class HttpDownLoadHelper {
 public:
  using Handle = HttpDownLoadData::Handle;
  using Body = HttpDownLoadBody;

  static HttpDownLoadHelper& instance();

  // Queues one download; nothing starts before the next OnUpdate. The timeout, at least 100 s,
  // counts time without progress: a request that keeps receiving bytes is never cut, however long
  // it takes (the build setting "requestTimeoutOverride", for tests only, replaces it with its
  // number of seconds). A body longer than `fileSize` (when it is known), or else than `maxBodySize` (when
  // set), ends its request as a failed attempt as soon as it is that long; it is never handed
  // over. A plain download with a `fileSize` and a `partialPath` streams into that file and
  // continues it on a retry (or at the next launch) instead of starting again.
  void Apply(std::string url, Handle handle, std::any param, int timeout, int64_t fileSize, bool isReqVersion,
             int64_t maxBodySize = 0, std::string partialPath = {});

  // The caller of the downloads of `url` has given them up (a patch that came wrong; the whole file
  // comes instead): their next failed attempt ends them instead of being retried.
  void Abandon(const std::string& url);

  // A partial file that a save is renaming to its final name: until it is released, no download
  // streams into it (one of the same stored name keeps its body in memory).
  void HoldPartial(std::string path) { m_partialsSaving.insert(std::move(path)); }
  void ReleasePartial(const std::string& path) { m_partialsSaving.erase(path); }
  // A listing of `folder` (ending in '/') found no partial file in it: until the process ends, a
  // download into a partial file there looks for one only when a download of this process
  // streamed into it before, instead of asking the disk at every start (which can wait behind
  // the writer's renames in the same folder).
  void SetNoPartialsIn(std::string folder) { m_noPartialsIn = std::move(folder); }
  // Whether the partial file `path` may be there: false when its folder was listed without one
  // and no download of this process used it.
  bool MayHavePartial(const std::string& path) const;
  // Whether the folder of the partial file `path` is there, as its first look in this frame found
  // it: the downloads that start in one frame (hundreds with the fast lane) share one look.
  bool IsPartialFolderReady(std::string_view path);
  // A running step streams into the partial file `path`, or a save holds it.
  bool IsPartialBusy(const std::string& path) const {
    return m_partialsInUse.contains(path) || m_partialsSaving.contains(path);
  }
  // The scheduler; first thing in every frame.
  void OnUpdate();
  // Every late frame once start-up has begun: with the fast lane, refills the slots that steps
  // freed in this frame and starts what was queued in it; then ends a pause that a caller asked
  // to end.
  void OnLateUpdate();
  // The fast lane (the build setting "downloadFastLane" = "1"; off by default): a plain download
  // wakes in the frame its transfer ends instead of at its next poll, and a download queued
  // during a frame starts at its end. Read at every scheduler call.
  //
  // Outside background mode the lane also sends up to kLaneWindow plain downloads beyond the
  // parallel limit, into slots on the network side (engine::HttpSlots) that run only the limit's
  // number at once: a transfer that ends gives its slot to the next one there at once, so the
  // throughput no longer waits for frames. The limit, the pause, the space hold and the back-off
  // reach those slots at every scheduler call (a hold lets nothing waiting begin); when the CDN
  // address moves on, the downloads still waiting there are withdrawn and queued again at the
  // front, uncounted, to be sent for the new address. Each frame hands over at most
  // kLaneCompletionsPerFrame finished downloads, and starts at most kLaneStartsPerFrame: the
  // others wait for the next frame. Both also stop once the frame has worked
  // kLaneFrameBudgetSeconds (Time::frameWorkSeconds), after its first handover and its first
  // start: what one costs varies with the disk (a start that must look up its partial file can
  // wait behind the writer's renames in the same folder), and the frame must stay short whatever
  // it costs. The counts are high enough not to bind on their own at 60 frames a second where
  // each costs some 15 us (5,000 files of 4 KB from a loopback CDN need some 150 a frame).
  bool fastLane() const { return m_fastLane; }
  static constexpr int kLaneWindow = 256;
  static constexpr int kLaneCompletionsPerFrame = 512;
  static constexpr int kLaneStartsPerFrame = 512;
  static constexpr double kLaneFrameBudgetSeconds = 0.008;
  // The number of finished downloads the lane hands over per frame (kLaneCompletionsPerFrame).
  void SetLaneCompletionsPerFrame(int count) { m_laneCompletionsPerFrame = std::max(1, count); }
  // The number of downloads the lane starts per frame (kLaneStartsPerFrame).
  void SetLaneStartsPerFrame(int count) { m_laneStartsPerFrame = std::max(1, count); }
  // With the fast lane: the slots the plain downloads run in.
  const std::shared_ptr<engine::HttpSlots>& slots() const { return m_slots; }

  // The pause switch: while true no new request starts (running ones go on).
  bool isRequestRes() const { return m_isRequestRes; }
  void set_isRequestRes(bool value) {
    m_isRequestRes = value;
    m_isLateUpdateRestRequesting = !value;
  }
  // The hold of the space check (SpaceCheck): while true no new request starts, as with the pause
  // switch, which it leaves alone.
  bool isSpaceHeld() const { return m_isSpaceHeld; }
  void set_isSpaceHeld(bool value) { m_isSpaceHeld = value; }
  // Background mode: the scheduler works on every 30th frame and nothing is counted.
  bool isDownLoadSplitRes() const { return m_isDownLoadSplitRes; }
  void set_isDownLoadSplitRes(bool value) {
    m_isDownLoadSplitRes = value;
    m_frameCount = 0;
  }
  // Bytes are counted in 64 bits: an update can be larger than 4 GiB.
  uint64_t totalDownSize() const { return m_totalDownSize; }
  // The bytes of the foreground downloads that have not been taken yet: what their partial files
  // hold and what their running attempts received, each file counted once and up to its size.
  int64_t inFlightSize() const { return m_inFlightBytes; }
  // What the progress display shows: the taken files and the bytes in flight.
  uint64_t receivedSize() const { return m_totalDownSize + static_cast<uint64_t>(m_inFlightBytes); }
  void SetMaxRequest(int max) { m_maxRequest = max; }
  int maxRequest() const { return m_maxRequest; }
  // The ceiling of the limit over HTTP/1.1, and while the current address has not answered over HTTP/2.
  static constexpr int kMaxRequestCeiling = 10;
  // "http2MaxInFlight" when the setting is absent or not a number; a number is kept within
  // kMaxRequestCeiling and engine::kHttpMaxStreams.
  static constexpr int kHttp2MaxInFlight = 64;
  // What the limit may climb to now (as of the last scheduler call).
  int limitCeiling() const { return m_ceiling; }
  // A download that began on the CDN address `cdnIndex` got its answer in HTTP `httpVersion`
  // (HttpRequest::httpVersion): the current address's answers set the ceiling.
  void NoteHttpVersion(int32_t cdnIndex, int httpVersion);
  // The build setting "cdnHttp2PriorKnowledge" = "1", read at every scheduler call.
  bool http2PriorKnowledge() const { return m_http2PriorKnowledge; }
  // The bytes received since the last read, times 3 (the screen reads it every third of a second).
  int64_t GetSpeed() {
    const int64_t speed = m_downloadedBytes * 3;
    m_downloadedBytes = 0;
    return speed;
  }
  void AddDownloadedSizeForSpeed(int64_t size) { m_downloadedBytes += size; }
  void AddDownloadedSize(int64_t size) { m_totalDownSize += static_cast<uint64_t>(size); }
  void ResetDownLoadSize() { m_totalDownSize = 0; }

  const std::vector<std::shared_ptr<HttpDownLoadData>>& loading() const { return m_loading; }
  const std::deque<std::shared_ptr<HttpDownLoadData>>& cache() const { return m_cache; }

  // Repair in progress: all work stops for the rest of the process.
  bool isRepair = false;

  // The back-off of the whole queue: while it waits, no request starts.
  const RetryBackOff& backOff() const { return m_backOff; }
  // The player asked to retry (the network-error panel's button): every wait ends now, the
  // queue's and each download's; the counts stay, so a retry that fails waits as long as before.
  void RetryNow();
  // The number of CDN addresses that rotate (at least 1): a round of failures over all of them
  // starts the back-off.
  static int Addresses();
  // A random number in [0, 1) from the engine's seeded source, for the jitter.
  static double RandomUnit();

 private:
  friend class HttpDownLoadData;

  static bool FastLane();
  static int Http2MaxInFlight();
  static int32_t CurrentCdnIndex();
  // Sets the ceiling for the current address, cutting the limit when the ceiling fell.
  void ApplyCeiling();
  // With the fast lane, a finished download's turn to be handed over in this frame; false when
  // this frame's turns are used up. Always true without the lane.
  bool TakeCompletionTurn();
  // The frame has worked its lane budget (kLaneFrameBudgetSeconds).
  static bool OverFrameBudget();
  // Brings the slots up to date: the limit, the hold, and a withdrawal when the address moved.
  void SyncSlots();
  // The scheduler's sweep of the active list; true when a record left it.
  bool Sweep();
  // Starts waiting records up to the budget; delayed ones wait `frameTime` less.
  void StartWaiting(float frameTime);

  int32_t m_maxRequest = 10;
  int m_ceiling = kMaxRequestCeiling;
  int m_http2MaxInFlight = kHttp2MaxInFlight;
  bool m_http2PriorKnowledge = false;
  int32_t m_http2CdnIndex = -1;  // the CDN address whose last answer came over HTTP/2; -1: none
  std::vector<std::shared_ptr<HttpDownLoadData>> m_loading;
  // A deque: records start from near its front, so a start costs nothing that grows with the list.
  std::deque<std::shared_ptr<HttpDownLoadData>> m_cache;
  uint64_t m_totalDownSize = 0;
  int64_t m_inFlightBytes = 0;
  int64_t m_downloadedBytes = 0;
  int32_t m_frameCount = 0;
  bool m_isDownLoadSplitRes = false;
  bool m_isRequestRes = false;
  bool m_isLateUpdateRestRequesting = false;
  bool m_isSpaceHeld = false;
  bool m_fastLane = false;
  int m_laneCompletionsPerFrame = kLaneCompletionsPerFrame;
  int m_completionTurns = kLaneCompletionsPerFrame;
  int m_laneStartsPerFrame = kLaneStartsPerFrame;
  int m_startTurns = kLaneStartsPerFrame;  // starts left in this frame (fast lane)
  std::string m_noPartialsIn;                         // see SetNoPartialsIn; empty: none
  std::unordered_set<std::string> m_partialsStreamed;  // partial files downloads of this process used
  std::shared_ptr<engine::HttpSlots> m_slots;
  int32_t m_slotsCdnIndex = -1;
  // Partial files that a running step streams into: a second download of the same stored name
  // (two list entries of one content) keeps its body in memory instead of sharing the file.
  std::unordered_set<std::string> m_partialsInUse;
  std::unordered_set<std::string> m_partialsSaving;
  std::string m_partialFolder;        // the folder IsPartialFolderReady last looked at
  int64_t m_partialFolderFrame = -1;  // the frame it looked in
  bool m_partialFolderReady = false;  // what it found
  RetryBackOff m_backOff;
};

}  // namespace tevo
