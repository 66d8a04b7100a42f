#include "common/ScriptedHttpBackend.h"

#include <algorithm>

#include "engine/Engine.h"

namespace tevo::test {
namespace {

std::string_view WithoutQuery(std::string_view url) { return url.substr(0, url.find('?')); }

}  // namespace

std::string ScriptedHttpBackend::Record::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "";
}

size_t ScriptedHttpBackend::CountRequests(std::string_view address) const {
  return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                           [&](const Record& r) { return WithoutQuery(r.url) == address; }));
}

size_t ScriptedHttpBackend::liveTransfers() const {
  return static_cast<size_t>(
      std::count_if(m_started.begin(), m_started.end(), [](const auto& t) { return !t.expired(); }));
}

void ScriptedHttpBackend::Finish(engine::HttpTransfer& t, long status, std::string error) {
  t.status = status;
  t.error = std::move(error);
  t.done.store(true, std::memory_order_release);
}

void ScriptedHttpBackend::Start(const std::shared_ptr<engine::HttpTransfer>& transfer) {
  if (auto* engine = engine::Engine::TryGet()) m_now = engine->clock().time();
  m_requests.push_back({transfer->url, transfer->headers, transfer->timeoutSeconds, m_now, transfer->maxBodyBytes,
                        transfer->method, std::string(transfer->requestBody.begin(), transfer->requestBody.end())});
  m_started.push_back(transfer);
  Active active;
  active.transfer = transfer;
  const std::string_view address = WithoutQuery(transfer->url);
  if (auto it = m_replies.find(address); it != m_replies.end() && !it->second.empty()) {
    size_t& served = m_served[std::string(address)];
    active.reply = it->second[std::min(served, it->second.size() - 1)];
    ++served;
  } else {
    active.reply = Failure("Cannot connect to destination host");
  }
  active.framesLeft = active.reply.delayFrames;
  if (transfer->timeoutSeconds > 0) active.deadline = m_now + transfer->timeoutSeconds;
  m_active.push_back(std::move(active));
}

void ScriptedHttpBackend::Abort(const std::shared_ptr<engine::HttpTransfer>& transfer) {
  auto it = std::find_if(m_active.begin(), m_active.end(), [&](const Active& a) { return a.transfer == transfer; });
  if (it == m_active.end()) return;
  transfer->aborted.store(true);
  Finish(*transfer, 0, "Request aborted");
  m_active.erase(it);
}

void ScriptedHttpBackend::OnFrame(double time) {
  m_now = time;
  for (auto& a : m_active) {
    engine::HttpTransfer& t = *a.transfer;
    if (a.deadline > 0 && time >= a.deadline) {
      Finish(t, 0, "Request timeout");
      continue;
    }
    if (a.reply.never || --a.framesLeft > 0) continue;
    a.framesLeft = 0;
    if (!a.reply.error.empty()) {
      Finish(t, 0, a.reply.error);
      continue;
    }
    const std::string& body = a.reply.body;
    // As the real backend with an announced length: a body over the maximum ends the transfer
    // before any of it is kept.
    if (t.maxBodyBytes > 0 && body.size() > t.maxBodyBytes) {
      Finish(t, a.reply.status, engine::HttpBodyLimitError(t.maxBodyBytes));
      continue;
    }
    const size_t chunk = a.reply.bytesPerFrame == 0 ? body.size() : std::min<size_t>(a.reply.bytesPerFrame, body.size() - a.sent);
    t.body.insert(t.body.end(), body.begin() + static_cast<std::ptrdiff_t>(a.sent),
                  body.begin() + static_cast<std::ptrdiff_t>(a.sent + chunk));
    a.sent += chunk;
    t.received.store(a.sent, std::memory_order_relaxed);
    if (a.sent < body.size()) continue;
    Finish(t, a.reply.status, a.reply.status >= 400 ? engine::HttpStatusError(a.reply.status) : "");
  }
  std::erase_if(m_active, [](const Active& a) { return a.transfer->done.load(std::memory_order_relaxed); });
}

}  // namespace tevo::test
