#include "update/HttpDownLoadHelper.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <system_error>

#include "boot/Logger.h"
#include "config/GameSetup.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/Time.h"
#include "engine/http/HttpClient.h"

namespace tevo {
namespace {

// The test-only time-out of every request, in seconds; 0 when the build does not set one.
int TimeoutOverride() {
  const engine::Engine* engine = engine::Engine::TryGet();
  if (engine == nullptr) return 0;
  const std::string text = engine->buildSettings().Get("requestTimeoutOverride");
  int seconds = 0;
  std::from_chars(text.data(), text.data() + text.size(), seconds);
  return seconds > 0 ? seconds : 0;
}

}  // namespace

HttpDownLoadHelper& HttpDownLoadHelper::instance() {
  static HttpDownLoadHelper ms_instance;
  return ms_instance;
}

void HttpDownLoadHelper::Abandon(const std::string& url) {
  for (const auto& data : m_loading) data->abandoned = data->abandoned || data->url == url;
  std::erase_if(m_cache, [&url](const std::shared_ptr<HttpDownLoadData>& data) { return data && data->url == url; });
}

void HttpDownLoadHelper::Apply(std::string url, Handle handle, std::any param, int timeout, int64_t fileSize,
                               bool isReqVersion, int64_t maxBodySize, std::string partialPath) {
  auto data = std::make_shared<HttpDownLoadData>();
  data->url = std::move(url);
  data->param = std::move(param);
  data->handle = std::move(handle);
  data->fileSize = fileSize;
  data->maxBodySize = maxBodySize;
  data->isReqVersion = isReqVersion;
  data->timeout = std::max(timeout, 100);
  if (const int seconds = TimeoutOverride(); seconds > 0) data->timeout = seconds;
  if (!isReqVersion && fileSize > 0) data->partialPath = std::move(partialPath);
  m_cache.push_back(std::move(data));
}

void HttpDownLoadHelper::OnUpdate() {
  m_fastLane = FastLane();
  m_http2MaxInFlight = Http2MaxInFlight();
  const engine::Engine* engine = engine::Engine::TryGet();
  m_http2PriorKnowledge = engine != nullptr && engine->buildSettings().Get("cdnHttp2PriorKnowledge") == "1";
  ApplyCeiling();
  m_completionTurns = m_laneCompletionsPerFrame;
  m_startTurns = m_laneStartsPerFrame;
  if (m_slots) SyncSlots();
  if (isRepair || m_isRequestRes || m_isSpaceHeld) return;
  ++m_frameCount;
  if (m_isDownLoadSplitRes && m_frameCount % 30 != 0) return;
  Sweep();
  StartWaiting(engine::Time::deltaTime());
}

bool HttpDownLoadHelper::MayHavePartial(const std::string& path) const {
  const bool inListedFolder = !m_noPartialsIn.empty() && path.starts_with(m_noPartialsIn) &&
                              path.find('/', m_noPartialsIn.size()) == std::string::npos;
  return !inListedFolder || m_partialsStreamed.contains(path);
}

bool HttpDownLoadHelper::IsPartialFolderReady(std::string_view path) {
  // As the parent of the path: a bare name has none, and its body stays in memory.
  const size_t slash = path.rfind('/');
  const std::string_view folder = path.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
  const int64_t frame = engine::Time::frameCount();
  if (frame != m_partialFolderFrame || folder != m_partialFolder) {
    m_partialFolder.assign(folder);
    m_partialFolderFrame = frame;
    m_partialFolderReady = engine::FileSystem::IsDirectory(m_partialFolder);
  }
  return m_partialFolderReady;
}

bool HttpDownLoadHelper::FastLane() {
  const engine::Engine* engine = engine::Engine::TryGet();
  return engine != nullptr && engine->buildSettings().Get("downloadFastLane") == "1";
}

int HttpDownLoadHelper::Http2MaxInFlight() {
  const engine::Engine* engine = engine::Engine::TryGet();
  if (engine == nullptr) return kHttp2MaxInFlight;
  const std::string text = engine->buildSettings().Get("http2MaxInFlight");
  int count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return kHttp2MaxInFlight;
  return std::clamp(count, kMaxRequestCeiling, engine::kHttpMaxStreams);
}

int32_t HttpDownLoadHelper::CurrentCdnIndex() {
  const GameSetup* setup = GameSetup::instance();
  return setup != nullptr ? setup->GetCdnIndex() : 0;
}

void HttpDownLoadHelper::NoteHttpVersion(int32_t cdnIndex, int httpVersion) {
  // An answer of an address that is no longer the current one says nothing about the current one.
  if (cdnIndex != CurrentCdnIndex()) return;
  m_http2CdnIndex = httpVersion >= 2 ? cdnIndex : -1;
}

void HttpDownLoadHelper::ApplyCeiling() {
  const bool http2 = m_http2CdnIndex >= 0 && m_http2CdnIndex == CurrentCdnIndex();
  const int ceiling = http2 ? m_http2MaxInFlight : kMaxRequestCeiling;
  if (ceiling == m_ceiling) return;
  // Only a fall cuts the limit, so that a limit set by SetMaxRequest stands otherwise.
  if (ceiling < m_ceiling) m_maxRequest = std::min(m_maxRequest, ceiling);
  m_ceiling = ceiling;
  Logger::Debug("------------ HttpDownLoadHelper requests in flight : up to {0} ({1})", ceiling,
                http2 ? "the CDN answers over HTTP/2" : "HTTP/1.1");
}

bool HttpDownLoadHelper::TakeCompletionTurn() {
  if (!m_fastLane) return true;
  if (m_completionTurns <= 0) return false;
  if (m_completionTurns < m_laneCompletionsPerFrame && OverFrameBudget()) return false;
  --m_completionTurns;
  return true;
}

bool HttpDownLoadHelper::OverFrameBudget() {
  return engine::Time::frameWorkSeconds() >= kLaneFrameBudgetSeconds;
}

void HttpDownLoadHelper::SyncSlots() {
  m_slots->set_limit(m_maxRequest);
  m_slots->set_held(isRepair || m_isRequestRes || m_isSpaceHeld || !m_backOff.IsReady(engine::Time::time()));
  const int32_t index = CurrentCdnIndex();
  if (index != m_slotsCdnIndex) {
    if (m_slotsCdnIndex >= 0) m_slots->Withdraw();
    m_slotsCdnIndex = index;
  }
}

// Failed records go back to wait, finished ones leave; each moves the limit by one. Withdrawn
// ones go back to the front as they were, moving nothing.
bool HttpDownLoadHelper::Sweep() {
  ApplyCeiling();  // a step may have moved the address on since the last call
  bool freed = false;
  size_t withdrawn = 0;
  for (size_t i = 0; i < m_loading.size();) {
    HttpDownLoadData& data = *m_loading[i];
    if (data.withdrawn) {
      data.withdrawn = false;
      data.loadError = false;
      data.delayReload = 0;
      m_cache.insert(m_cache.begin() + static_cast<std::ptrdiff_t>(withdrawn++), std::move(m_loading[i]));
      m_loading.erase(m_loading.begin() + static_cast<std::ptrdiff_t>(i));
      freed = true;
    } else if (data.loadError && data.abandoned) {
      m_loading.erase(m_loading.begin() + static_cast<std::ptrdiff_t>(i));
      freed = true;
    } else if (data.loadError) {
      data.loadError = false;
      // The fixed delay of a failure, or the download's own back-off when it is longer.
      data.delayReload = std::max(data.maxDelayReload, static_cast<float>(data.m_backOff.notBefore() - engine::Time::time()));
      m_cache.push_back(std::move(m_loading[i]));
      m_loading.erase(m_loading.begin() + static_cast<std::ptrdiff_t>(i));
      m_maxRequest = std::max(1, m_maxRequest - 1);
      freed = true;
    } else if (data.done) {
      m_loading.erase(m_loading.begin() + static_cast<std::ptrdiff_t>(i));
      m_maxRequest = std::min(m_ceiling, m_maxRequest + 1);
      freed = true;
    } else {
      ++i;
    }
  }
  return freed;
}

void HttpDownLoadHelper::StartWaiting(float frameTime) {
  const bool window = m_fastLane && !m_isDownLoadSplitRes;
  if (window && !m_slots) m_slots = std::make_shared<engine::HttpSlots>();
  if (m_slots) SyncSlots();
  int budget = m_maxRequest + (window ? kLaneWindow : 0) - static_cast<int>(m_loading.size());
  if (budget < 1) return;
  // Delayed records take places of the budget too: the scan stops at the budget's position.
  // While the queue backs off every record counts as delayed: their own delays still run down.
  const bool holding = !m_backOff.IsReady(engine::Time::time());
  engine::Component* main = nullptr;
  for (size_t p = 0; static_cast<int>(p) < budget && p < m_cache.size();) {
    auto& entry = m_cache[p];
    if (!entry) {
      m_cache.erase(m_cache.begin() + static_cast<std::ptrdiff_t>(p));
      continue;
    }
    if (entry->delayReload > 0 || holding) {
      entry->delayReload -= frameTime;
      ++p;
      continue;
    }
    // Out of the lane's starts for this frame (shared by its two passes): a ready record waits
    // for the next frame in its place, and the delays behind it still run down.
    if (m_fastLane && (m_startTurns <= 0 || (m_startTurns < m_laneStartsPerFrame && OverFrameBudget()))) {
      ++p;
      continue;
    }
    if (m_fastLane) --m_startTurns;
    std::shared_ptr<HttpDownLoadData> data = std::move(entry);
    m_cache.erase(m_cache.begin() + static_cast<std::ptrdiff_t>(p));
    data->delayReload = 0;
    m_loading.push_back(data);
    --budget;
    if (main == nullptr) main = HttpDownLoadData::Owner();
    main->StartCoroutine(data->isReqVersion ? data->RequestVersion() : data->Request());
  }
}

void HttpDownLoadHelper::RetryNow() {
  m_backOff.RetryNow();
  for (const auto& data : m_cache) {
    if (!data) continue;
    data->delayReload = 0;
    data->m_backOff.RetryNow();
  }
  // A self-retrying step waits in its own loop for its record's and the queue's waits to end.
  for (const auto& data : m_loading) data->m_backOff.RetryNow();
}

int HttpDownLoadHelper::Addresses() {
  const GameSetup* setup = GameSetup::instance();
  return setup != nullptr ? std::max<int>(1, static_cast<int>(setup->GetCurCdns().size())) : 1;
}

double HttpDownLoadHelper::RandomUnit() {
  constexpr int kSteps = 1 << 24;
  engine::Engine* engine = engine::Engine::TryGet();
  return engine != nullptr ? engine->application().RandomRange(0, kSteps) / static_cast<double>(kSteps) : 0.5;
}

void HttpDownLoadHelper::OnLateUpdate() {
  // The fast lane's second pass: the steps have advanced, and a slot that one of them freed in
  // this frame is refilled now instead of in the next frame's sweep; a download queued in this
  // frame (the file list after the version file, the files after the list) starts now too.
  // Delays were counted down once this frame already; background mode keeps its pace of every
  // 30th frame.
  if (m_fastLane && !isRepair && !m_isRequestRes && !m_isSpaceHeld && !m_isDownLoadSplitRes) {
    Sweep();
    StartWaiting(0);
  }
  if (m_isLateUpdateRestRequesting) set_isRequestRes(false);
}

}  // namespace tevo
