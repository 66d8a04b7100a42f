#include "update/HttpDownLoadData.h"

#include "boot/GlobalAOT.h"
#include "boot/Main.h"
#include "config/CHelper.h"
#include "config/GameSetup.h"
#include "services/AnalyticsManager.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

VersionHelper& Versions() { return VersionHelper::instance(); }
int32_t CdnIndex() { return GameSetup::instance()->GetCdnIndex(); }

}  // namespace

engine::Component* HttpDownLoadData::Owner() { return GlobalAOT::main().Get(); }

bool HttpDownLoadData::InForeground() {
  return !HttpDownLoadHelper::instance().isDownLoadSplitRes() &&
         ResUpdateHelper::instance().state() != UpdateState::StateFinish;
}

// A body longer than expected is not waited for: the transfer ends as soon as it is too long, and
// the step sees an error text (a failed attempt, retried on the next address).
engine::HttpRequest HttpDownLoadData::MakeRequest() {
  engine::HttpRequest request = engine::HttpRequest::Get(CHelper::cdnUrl() + url);
  const int64_t limit = fileSize > 0 ? fileSize : maxBodySize;
  if (limit > 0) request.set_maxBodySize(static_cast<uint64_t>(limit));
  return request;
}

bool HttpDownLoadData::CheckError(engine::HttpRequest& request, bool) {
  if (!request) return true;
  if (request.error().empty()) return false;
  loadError = true;
  request.Dispose();
  if (InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
  RotateCdn();
  return true;
}

// Only the first request that fails on an address moves on; later ones that began on it don't.
void HttpDownLoadData::RotateCdn() const {
  if (m_useCdnIndex == CdnIndex()) GameSetup::instance()->UpdateCdnIndex();
}

bool HttpDownLoadData::Complete(const std::vector<uint8_t>& body, bool error) {
  HttpDownLoadHelper& helper = HttpDownLoadHelper::instance();
  m_refused = false;
  helper.m_completing = this;
  handle(&body, param, error);
  helper.m_completing = nullptr;
  return m_refused;
}

engine::Routine HttpDownLoadData::Request() {
  const auto self = shared_from_this();  // the record lives while its step runs
  HttpDownLoadHelper& helper = HttpDownLoadHelper::instance();
  m_downloadedSize = 0;
  m_useCdnIndex = CdnIndex();
  engine::HttpRequest request = MakeRequest();
  request.set_timeout(timeout);
  request.SendWebRequest();
  if (helper.isRepair) {
    request.Dispose();
    co_return;
  }

  while (!request.isDone()) {
    if (helper.isRepair) {
      request.Dispose();
      co_return;
    }
    const auto received = static_cast<int64_t>(request.downloadedBytes());
    const int64_t fresh = received - m_downloadedSize;
    m_downloadedSize = received;
    if (!helper.isDownLoadSplitRes()) helper.m_downloadedBytes += fresh;
    if (fresh > 0 && InForeground()) Versions().set_state(VersionState::StateResUpdate);
    if (CheckError(request, false)) co_return;
    co_await engine::WaitForSeconds{ms_wfs};
  }

  if (helper.isRepair) {
    request.Dispose();
    co_return;
  }
  if (!helper.isDownLoadSplitRes()) {
    helper.m_downloadedBytes += static_cast<int64_t>(request.downloadedBytes()) - m_downloadedSize;
    if (Versions().done() && ResUpdateHelper::instance().state() != UpdateState::StateFinish) {
      Versions().set_state(VersionState::StateResUpdate);
    }
  }
  if (CheckError(request, false)) co_return;
  if (!handle) {
    request.Dispose();
    co_return;
  }
  const std::vector<uint8_t>& body = request.data();
  if (fileSize == 0 || fileSize == static_cast<int64_t>(body.size())) {
    if (!helper.isDownLoadSplitRes()) helper.m_totalDownSize += body.size();
    done = true;
    if (Complete(body, false)) {
      // Refused by its caller: a failed attempt like any other.
      if (!helper.isDownLoadSplitRes()) helper.m_totalDownSize -= body.size();
      done = false;
      loadError = true;
      if (InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
      RotateCdn();
    }
    request.Dispose();
    co_return;
  }
  // A length mismatch: the caller hears of it once, then the record is retried.
  handle(&body, param, true);
  loadError = true;
  if (InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
  request.Dispose();
}

// Repeats its request until it succeeds, in one step: each failed request is released before the
// next one starts, so an outage of any length keeps one request and one step alive.
engine::Routine HttpDownLoadData::RequestVersion() {
  const auto self = shared_from_this();
  for (;;) {
    m_useCdnIndex = CdnIndex();
    engine::HttpRequest request = MakeRequest();
    if (!request.isDone()) {
      request.set_timeout(timeout);
      request.SendWebRequest();
      engine::WaitUntil finished{[request] { return request.isDone(); }};
      co_await finished;
    }

    bool mismatch = false;
    bool retryNow = false;
    if (request.error().empty()) {
      const std::vector<uint8_t>& body = request.data();
      if (fileSize == 0 || fileSize == static_cast<int64_t>(body.size())) {
        if (Versions().done() && ResUpdateHelper::instance().state() != UpdateState::StateFinish) {
          Versions().set_state(VersionState::StateResUpdate);
        }
        done = true;
        if (!handle || !Complete(body, false)) {
          request.Dispose();
          co_return;
        }
        // Refused by its caller: retried as a failure, after the pause, on the next address.
        done = false;
        mismatch = true;
        ++m_errorNum;
      } else {
        mismatch = true;
        ++m_errorNum;
        if (m_errorNum == m_maxErrorNum) {
          AnalyticsManager::TrackLaunchProcessByData(
              410, "Error Size = " + std::to_string(body.size()) + ", Size = " + std::to_string(fileSize));
          retryNow = true;
        }
      }
    } else {
      if (InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
      ++m_errorNum;
      if (m_errorNum == m_maxErrorNum) {
        AnalyticsManager::TrackLaunchProcessByData(410, "Error : " + request.error());
        retryNow = true;
      }
    }
    request.Dispose();
    if (!retryNow) co_await engine::WaitForSeconds{m_wfs};
    if (mismatch && InForeground()) Versions().set_state(VersionState::StateNetAnomaly);
    RotateCdn();
  }
}

}  // namespace tevo
