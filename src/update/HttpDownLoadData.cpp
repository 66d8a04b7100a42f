#include "update/HttpDownLoadData.h"

#include <algorithm>

#include "boot/GlobalAOT.h"
#include "boot/Main.h"
#include "config/CHelper.h"
#include "config/GameSetup.h"
#include "engine/FileSystem.h"
#include "engine/Time.h"
#include "engine/Log.h"
#include "services/AnalyticsManager.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/SpaceCheck.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

VersionHelper& Versions() { return VersionHelper::instance(); }
int32_t CdnIndex() { return GameSetup::instance()->GetCdnIndex(); }

// Holds a partial file for one running step, so that no other step streams into it meanwhile;
// lets go when the step ends, however it ends. Empty when the step keeps its body in memory.
class PartialClaim {
 public:
  PartialClaim(std::unordered_set<std::string>& inUse, const std::string& path) : m_inUse(inUse) {
    if (!path.empty() && m_inUse.insert(path).second) m_path = path;
  }
  ~PartialClaim() {
    if (!m_path.empty()) m_inUse.erase(m_path);
  }
  PartialClaim(const PartialClaim&) = delete;
  PartialClaim& operator=(const PartialClaim&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::unordered_set<std::string>& m_inUse;
  std::string m_path;
};

// The download folder is the layer's own: a folder or a link standing at a partial file's name is
// not continued, it goes. False when it cannot be removed (the body is then kept in memory).
// `kept` gets the length of the partial file there, 0 when there is none.
bool MakeWayForPartial(const std::string& path, uint64_t& kept) {
  engine::FileResult failure;
  const std::string removed = engine::FileSystem::MakeWayForFile(path, failure, &kept);
  if (!removed.empty()) {
    engine::Log::Warning("HttpDownLoadData removed " + removed + " standing at " + path + ", where a download is kept");
  }
  if (!failure) engine::Log::Error("HttpDownLoadData " + failure.error);
  return static_cast<bool>(failure);
}

void DeletePartial(const std::string& path) {
  if (const engine::FileResult removed = engine::FileSystem::Delete(path); !removed) engine::Log::Error(removed.error);
}

}  // namespace

std::span<const uint8_t> HttpDownLoadBody::bytes() const {
  if (!m_mapped) {
    m_mapped = true;
    if (const engine::FileResult mapped = engine::FileMapping::Open(std::string(m_file), m_mapping); !mapped) {
      engine::Log::Error(mapped.error);
    } else if (m_mapping.bytes().size() == m_size) {
      m_bytes = m_mapping.bytes();
    }
  }
  return m_bytes;
}

void HttpDownLoadBody::Unmap() const {
  m_mapping = engine::FileMapping();
  m_bytes = {};
}

engine::Component* HttpDownLoadData::Owner() { return GlobalAOT::main().Get(); }

bool HttpDownLoadData::InForeground() {
  return !HttpDownLoadHelper::instance().isDownLoadSplitRes() &&
         ResUpdateHelper::instance().state() != UpdateState::StateFinish;
}

// A body longer than expected is not waited for: the transfer ends as soon as it is too long, and
// the step sees an error text (a failed attempt, retried on the next address).
engine::HttpRequest HttpDownLoadData::MakeRequest() {
  engine::HttpRequest request = engine::HttpRequest::Get(CHelper::cdnUrl() + url);
  // The self-retrying files (version file, file list, manifest) change with every release.
  if (isReqVersion) request.SetRequestHeader("Cache-Control", "no-cache");
  const int64_t limit = fileSize > 0 ? fileSize : maxBodySize;
  if (limit > 0) request.set_maxBodySize(static_cast<uint64_t>(limit));
  request.set_http2PriorKnowledge(HttpDownLoadHelper::instance().http2PriorKnowledge());
  return request;
}

// Only the foreground's files count (as the total does); a held count is always given back.
void HttpDownLoadData::SetHeld(int64_t bytes) {
  HttpDownLoadHelper& helper = HttpDownLoadHelper::instance();
  if (helper.isDownLoadSplitRes() || fileSize <= 0) bytes = 0;
  bytes = std::clamp<int64_t>(bytes, 0, fileSize);
  helper.m_inFlightBytes += bytes - m_heldBytes;
  m_heldBytes = bytes;
}

void HttpDownLoadData::FailRefused() {
  done = false;
  loadError = true;
  CountFailure();
  if (InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
  if (m_useCdnIndex == CdnIndex()) GameSetup::instance()->UpdateCdnIndex();
}

void HttpDownLoadData::CountFailure() {
  HttpDownLoadHelper& helper = HttpDownLoadHelper::instance();
  const int addresses = HttpDownLoadHelper::Addresses();
  const double now = engine::Time::time();
  helper.m_backOff.OnFailed(m_useCdnIndex, now, addresses, HttpDownLoadHelper::RandomUnit());
  m_backOff.OnFailed(m_useCdnIndex, now, addresses, HttpDownLoadHelper::RandomUnit());
}

void HttpDownLoadData::CountProgress() {
  HttpDownLoadHelper::instance().m_backOff.OnProgress();
  m_backOff.OnProgress();
}

// An error page's bytes are no progress: only a 2xx answer's body counts.
void HttpDownLoadData::CountFailedRequest(const engine::HttpRequest& request) {
  const long status = request.responseCode();
  const bool answered = status >= 200 && status < 300 && request.downloadedBytes() > 0;
  const bool tooLong = request.error() == engine::HttpBodyLimitError(request.maxBodySize());
  if (answered && !tooLong) {
    CountProgress();
  } else {
    CountFailure();
  }
}

bool HttpDownLoadData::CheckError(engine::HttpRequest& request, bool) {
  if (!request) return true;
  if (request.error().empty()) return false;
  if (request.withdrawn()) {  // sent nothing: no attempt to count
    withdrawn = true;
    loadError = true;
    request.Dispose();
    return true;
  }
  CountFailedRequest(request);
  // The partial file cannot be written (no room, no permission): a failure of the device, not of
  // the CDN, whose address stays. What the file holds is still a prefix of the right bytes, so the
  // retry continues it; a full or unwritable disk holds the downloads until it serves again, as a
  // failed save does.
  const bool local = !partialPath.empty() && request.error().find(partialPath) != std::string::npos;
  if (local) {
    if (const int code = request.bodyFileErrno(); code != 0) {
      SpaceCheck::instance().OnSaveFailed(engine::FileResult::Failure(request.error(), code), fileSize);
    }
  }
  loadError = true;
  request.Dispose();
  if (InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
  if (!local) RotateCdn();
  return true;
}

// Only the first request that fails on an address moves on; later ones that began on it don't.
void HttpDownLoadData::RotateCdn() const {
  if (m_useCdnIndex == CdnIndex()) GameSetup::instance()->UpdateCdnIndex();
}

// A receiver refuses through the body it was handed (`HttpDownLoadBody::Refuse`); the attempt has
// then failed.
bool HttpDownLoadData::Complete(const HttpDownLoadBody& body, bool error) {
  handle(&body, param, error);
  return body.refused();
}

engine::Routine HttpDownLoadData::Request() {
  const auto self = shared_from_this();  // the record lives while its step runs
  HttpDownLoadHelper& helper = HttpDownLoadHelper::instance();
  m_downloadedSize = 0;
  m_useCdnIndex = CdnIndex();
  engine::HttpRequest request = MakeRequest();
  request.set_timeout(timeout);
  request.set_stallTimeout(ms_stallSeconds);
  if (helper.fastLane() && !helper.isDownLoadSplitRes() && helper.slots()) request.set_slots(helper.slots());
  // One look at the partial file's name tells what it holds and clears what is in its way; none
  // is needed where there cannot be one.
  uint64_t kept = 0;
  const bool folderReady = !partialPath.empty() && !helper.m_partialsSaving.contains(partialPath) &&
                           helper.IsPartialFolderReady(partialPath) &&
                           (!helper.MayHavePartial(partialPath) || MakeWayForPartial(partialPath, kept));
  const PartialClaim partial(helper.m_partialsInUse, folderReady ? partialPath : std::string());
  if (!partial.path().empty()) {
    helper.m_partialsStreamed.insert(partial.path());
    // A partial file as long as the whole file or longer was never checked: it starts over.
    if (kept >= static_cast<uint64_t>(fileSize)) {
      if (kept > 0) DeletePartial(partial.path());
      kept = 0;
    }
    request.set_bodyFile(partial.path(), kept);
    request.set_digestBody(true);
    SetHeld(static_cast<int64_t>(kept));
  } else {
    SetHeld(0);  // a body in memory starts from nothing
  }
  const int64_t keptBytes = m_heldBytes;
  request.SendWebRequest();
  if (helper.isRepair) {
    request.Dispose();
    co_return;
  }

  // Only the bytes of this attempt are counted: those a partial file kept were counted before.
  while (!request.isDone()) {
    if (helper.isRepair) {
      request.Dispose();
      co_return;
    }
    const auto received = static_cast<int64_t>(request.downloadedBytes());
    const int64_t fresh = received - m_downloadedSize;
    m_downloadedSize = received;
    if (!helper.isDownLoadSplitRes()) helper.m_downloadedBytes += fresh;
    if (fresh > 0) SetHeld(keptBytes + received);
    if (fresh > 0 && InForeground()) Versions().set_state(VersionState::StateResUpdate);
    if (CheckError(request, false)) {
      if (partial.path().empty()) SetHeld(0);  // what arrived in memory is gone
      co_return;
    }
    if (helper.fastLane()) {
      // Polls as often, but wakes at once in the frame the transfer ends. Two words of capture:
      // the condition is held without an allocation.
      engine::WaitUntil woken{[r = &request, at = engine::Time::time() + ms_wfs] {
        return r->isDone() || engine::Time::time() >= at;
      }};
      co_await woken;
    } else {
      co_await engine::WaitForSeconds{ms_wfs};
    }
  }

  if (helper.isRepair) {
    request.Dispose();
    co_return;
  }
  if (request.withdrawn()) {
    CheckError(request, false);
    co_return;
  }
  // The fast lane hands over a bounded number of downloads per frame; the rest wait their turn.
  while (!helper.TakeCompletionTurn()) {
    co_await engine::NextFrame{};
    if (helper.isRepair) {
      request.Dispose();
      co_return;
    }
  }
  if (!helper.isDownLoadSplitRes()) {
    helper.m_downloadedBytes += static_cast<int64_t>(request.downloadedBytes()) - m_downloadedSize;
    if (Versions().done() && ResUpdateHelper::instance().state() != UpdateState::StateFinish) {
      Versions().set_state(VersionState::StateResUpdate);
    }
  }
  if (CheckError(request, false)) {  // a partial file keeps what arrived
    if (partial.path().empty()) SetHeld(0);
    co_return;
  }
  helper.NoteHttpVersion(m_useCdnIndex, request.httpVersion());
  if (!handle) {
    request.Dispose();
    co_return;
  }
  // A streamed body that the network thread digested is handed over unread; one without a digest
  // is mapped now, so that a file that cannot be read fails here as before.
  engine::FileMapping mapping;
  std::span<const uint8_t> bytes = request.data();
  const engine::HttpBodyDigest* digest = partial.path().empty() ? nullptr : request.bodyDigest();
  if (!partial.path().empty() && digest == nullptr) {
    if (const engine::FileResult mapped = engine::FileMapping::Open(partial.path(), mapping); !mapped) {
      engine::Log::Error(mapped.error);
      loadError = true;
      CountFailure();
      if (InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
      request.Dispose();
      co_return;
    }
    bytes = mapping.bytes();
  }
  // A digested file holds what its digest covers: the kept bytes when the answer continued them,
  // and what this attempt received; no look at the file is needed for its length.
  const uint64_t digestedLength = (request.resumed() ? kept : 0) + request.downloadedBytes();
  const HttpDownLoadBody body = digest != nullptr ? HttpDownLoadBody(partial.path(), digestedLength, *digest)
                                                  : HttpDownLoadBody(bytes, partial.path());
  const auto length = static_cast<int64_t>(body.size());
  if (fileSize == 0 || fileSize == length) {
    done = true;
    // Taken or refused, the file is no longer in flight: taken, it counts in the total instead.
    SetHeld(0);
    if (Complete(body, false)) {
      FailRefused();
    } else {
      CountProgress();
      if (!helper.isDownLoadSplitRes()) helper.m_totalDownSize += body.size();
    }
    // Taken (stored by the receiver, mostly by renaming it) or refused (not a prefix of the
    // right bytes): either way the partial file has served.
    body.Unmap();
    mapping = engine::FileMapping();
    if (!partial.path().empty() && (body.refused() || !body.taken())) DeletePartial(partial.path());
    request.Dispose();
    co_return;
  }
  // A length mismatch: the caller hears of it once, then the record is retried. A short body is
  // still a prefix and its partial file is continued; a long one cannot be.
  handle(&body, param, true);
  loadError = true;
  CountFailure();
  if (InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
  body.Unmap();
  mapping = engine::FileMapping();
  if (partial.path().empty() || length > fileSize) SetHeld(0);
  if (!partial.path().empty() && length > fileSize) DeletePartial(partial.path());
  request.Dispose();
}

// Repeats its request until it succeeds, in one step: each failed request is released before the
// next one starts, so an outage of any length keeps one request and one step alive.
engine::Routine HttpDownLoadData::RequestVersion() {
  const auto self = shared_from_this();
  HttpDownLoadHelper& helper = HttpDownLoadHelper::instance();
  for (;;) {
    m_useCdnIndex = CdnIndex();
    engine::HttpRequest request = MakeRequest();
    if (!request.isDone()) {
      request.set_timeout(timeout);
      request.set_stallTimeout(ms_stallSeconds);
      request.SendWebRequest();
      engine::WaitUntil finished{[request] { return request.isDone(); }};
      co_await finished;
    }

    bool mismatch = false;
    bool retryNow = false;
    if (request.error().empty()) {
      helper.NoteHttpVersion(m_useCdnIndex, request.httpVersion());
      const HttpDownLoadBody body(request.data());
      if (fileSize == 0 || fileSize == static_cast<int64_t>(body.size())) {
        if (Versions().done() && ResUpdateHelper::instance().state() != UpdateState::StateFinish) {
          Versions().set_state(VersionState::StateResUpdate);
        }
        done = true;
        if (!handle || !Complete(body, false)) {
          CountProgress();
          request.Dispose();
          co_return;
        }
        // Refused by its caller: retried as a failure, after the pause, on the next address.
        done = false;
        mismatch = true;
        ++m_errorNum;
        CountFailure();
      } else {
        mismatch = true;
        ++m_errorNum;
        CountFailure();
        if (m_errorNum == m_maxErrorNum) {
          AnalyticsManager::TrackLaunchProcessByData(
              410, "Error Size = " + std::to_string(body.size()) + ", Size = " + std::to_string(fileSize));
          retryNow = true;
        }
      }
    } else {
      if (InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
      CountFailedRequest(request);
      ++m_errorNum;
      if (m_errorNum == m_maxErrorNum) {
        AnalyticsManager::TrackLaunchProcessByData(410, "Error : " + request.error());
        retryNow = true;
      }
    }
    request.Dispose();
    // The pause, or the back-off's wait (the queue's or this record's) when it is longer; the
    // player's retry ends the back-off's part at once.
    const double pauseEnd = engine::Time::time() + (retryNow ? 0 : m_wfs);
    const auto ready = [this, &helper, pauseEnd] {
      const double now = engine::Time::time();
      return now >= pauseEnd && helper.m_backOff.IsReady(now) && m_backOff.IsReady(now);
    };
    if (!ready()) {
      engine::WaitUntil waited{ready};
      co_await waited;
    }
    if (mismatch && InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
    RotateCdn();
  }
}

}  // namespace tevo
