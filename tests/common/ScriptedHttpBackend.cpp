/*
 * Plays scripted HTTP replies frame by frame, with no network behind them. Start passes a transfer
 * to Begin, which records the request and picks its reply, or parks it when its slots are full.
 * OnFrame then moves each active transfer along until Finish marks it done, and sweeps the done
 * ones out at the end of the frame. A transfer holds its slot from admission until Leave, so each
 * way out of the active list must give it back and then let Refill admit waiting transfers.
 */
#include "common/ScriptedHttpBackend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/Engine.h"
#include "engine/http/HttpSlots.h"

namespace tevo::test {
namespace {

// Without a '?' find returns npos and substr keeps the whole address. The result is a view into
// the argument, which must outlive it.
std::string_view WithoutQuery(std::string_view url) { return url.substr(0, url.find('?')); }

}  // namespace

// Names are compared exactly, case included, and the first match wins. An absent header and an
// empty one both give "".
std::string ScriptedHttpBackend::Record::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "";
}

// Counts requests that have begun; a parked transfer is not among them yet. The address is given
// without a query, since only the recorded side is stripped.
size_t ScriptedHttpBackend::CountRequests(std::string_view address) const {
  return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                           [&](const Record& r) { return WithoutQuery(r.url) == address; }));
}

// The started list holds weak references, so this counts transfers that someone still owns,
// whether finished or not.
size_t ScriptedHttpBackend::liveTransfers() const {
  return static_cast<size_t>(
      std::count_if(m_started.begin(), m_started.end(), [](const auto& t) { return !t.expired(); }));
}

// done is stored last and with release order, so a reader that sees it with acquire order also
// sees the status and error.
void ScriptedHttpBackend::Finish(engine::HttpTransfer& t, long status, std::string error) {
  t.status = status;
  t.error = std::move(error);
  t.done.store(true, std::memory_order_release);
}

void ScriptedHttpBackend::Start(const std::shared_ptr<engine::HttpTransfer>& transfer) {
  // A request may start between two frames, so the time comes from the engine's clock; with no
  // engine the last known time stands.
  if (auto* engine = engine::Engine::TryGet()) m_now = engine->clock().time();
  m_started.push_back(transfer);
  if (transfer->slots && !transfer->slots->Enter(transfer)) {
    m_parked.push_back(transfer);
    return;
  }
  Begin(transfer);
}

void ScriptedHttpBackend::Refill() {
  // Parked transfers may belong to different slot sets, so each one's set is asked in turn. Next
  // may return another transfer than the one at i, hence the removal by value and the new search
  // from 0. The local copy of the slots stays valid when the parked entry is erased.
  for (size_t i = 0; i < m_parked.size();) {
    const std::shared_ptr<engine::HttpSlots> slots = m_parked[i]->slots;
    std::shared_ptr<engine::HttpTransfer> next = slots->Next();
    if (!next) {
      ++i;
      continue;
    }
    std::erase(m_parked, next);
    // A withdrawn transfer has been given a slot by now, so it is handed back before the transfer
    // ends without a request.
    if (slots->IsWithdrawn(*next)) {
      slots->Leave();
      next->withdrawn = true;
      Finish(*next, 0, engine::kHttpWithdrawnError);
    } else {
      Begin(next);
    }
    i = 0;
  }
}

void ScriptedHttpBackend::Begin(const std::shared_ptr<engine::HttpTransfer>& transfer) {
  // Recorded before the reply is chosen, because an answer function receives this very record.
  m_requests.push_back({transfer->url, transfer->headers, transfer->timeoutSeconds, m_now, transfer->maxBodyBytes,
                        transfer->bodyFile, transfer->resumeFrom, transfer->stallSeconds, transfer->method,
                        std::string(transfer->requestBody.begin(), transfer->requestBody.end()),
                        transfer->http2PriorKnowledge});
  Active active;
  active.transfer = transfer;
  const std::string_view address = WithoutQuery(transfer->url);
  if (auto each = m_answers.find(address); each != m_answers.end()) {
    active.reply = each->second(m_requests.back());
  } else if (auto it = m_replies.find(address); it != m_replies.end() && !it->second.empty()) {
    size_t& served = m_served[std::string(address)];
    // The last reply repeats: with two replies, requests one, two and three get indexes 0, 1 and
    // 1.
    active.reply = it->second[std::min(served, it->second.size() - 1)];
    ++served;
  } else {
    active.reply = Failure("Cannot connect to destination host");
  }
  active.framesLeft = active.reply.delayFrames;
  if (transfer->timeoutSeconds > 0) active.deadline = m_now + transfer->timeoutSeconds;
  active.lastByte = m_now;
  m_active.push_back(std::move(active));
}

void ScriptedHttpBackend::Abort(const std::shared_ptr<engine::HttpTransfer>& transfer) {
  // A parked transfer holds no slot, so it only leaves the queue. An active one gives its slot
  // back, which may let a waiting transfer begin at once.
  if (const auto parked = std::find(m_parked.begin(), m_parked.end(), transfer); parked != m_parked.end()) {
    transfer->slots->Remove(transfer.get());
    m_parked.erase(parked);
    transfer->aborted.store(true);
    Finish(*transfer, 0, "Request aborted");
    return;
  }
  auto it = std::find_if(m_active.begin(), m_active.end(), [&](const Active& a) { return a.transfer == transfer; });
  if (it == m_active.end()) return;
  transfer->aborted.store(true);
  Finish(*transfer, 0, "Request aborted");
  if (transfer->slots) transfer->slots->Leave();
  m_active.erase(it);
  Refill();
}

// Runs once, when the reply begins, and readies the body file. Returns false when it has already
// finished the transfer.
bool ScriptedHttpBackend::Prepare(Active& a) {
  engine::HttpTransfer& t = *a.transfer;
  a.prepared = true;
  // As the real backend: a 416 means the kept bytes are no prefix of the file, which starts over.
  if (!t.bodyFile.empty() && a.reply.status == 416) std::ofstream(t.bodyFile, std::ios::binary | std::ios::trunc);
  if (t.bodyFile.empty() || a.reply.status < 200 || a.reply.status >= 300) return true;
  const bool asked = t.resumeFrom > 0 && a.reply.ranges;
  // Nothing is left to send from this offset, for example 10 in a body of 10 bytes, so the file is
  // emptied and the transfer ends with 416.
  if (asked && t.resumeFrom >= a.reply.body.size()) {
    std::ofstream(t.bodyFile, std::ios::binary | std::ios::trunc);
    Finish(t, 416, engine::HttpStatusError(416));
    return false;
  }
  a.first = asked ? t.resumeFrom : 0;
  t.resumed = asked;
  std::error_code ec;
  if (!asked || !std::filesystem::exists(t.bodyFile, ec)) {
    std::ofstream(t.bodyFile, std::ios::binary | std::ios::trunc);
  } else {
    // Bytes past the offset are cut off, so that appending continues exactly there: resuming at 4
    // in a body of 10 keeps 4 bytes and adds 6.
    std::filesystem::resize_file(t.bodyFile, t.resumeFrom, ec);
  }
  return true;
}

void ScriptedHttpBackend::OnFrame(double time) {
  m_now = time;
  Refill();  // a limit raised or a hold ended since the last frame
  for (auto& a : m_active) {
    engine::HttpTransfer& t = *a.transfer;
    // Time limits come before the reply, so one due on the very frame of the deadline is lost.
    if (a.deadline > 0 && time >= a.deadline) {
      Finish(t, 0, "Request timeout");
      continue;
    }
    if (t.stallSeconds > 0 && time - a.lastByte >= t.stallSeconds) {
      Finish(t, 0, engine::HttpStallError(t.stallSeconds));
      continue;
    }
    // A delay of 0 or 1 both answer on the first frame, and 3 answers on the third.
    if (a.reply.never || --a.framesLeft > 0) continue;
    a.framesLeft = 0;
    if (!a.reply.error.empty()) {
      Finish(t, 0, a.reply.error);
      continue;
    }
    t.httpVersion = a.reply.httpVersion;  // the answer has begun to arrive
    if (!a.prepared && !Prepare(a)) continue;
    // Prepare has refused offsets at or past the end, so this substr stays in range.
    const std::string_view body = std::string_view(a.reply.body).substr(a.first);
    // As the real backend with an announced length: a body over the maximum ends the transfer
    // before any of it is kept (with a body file, the maximum bounds the file's whole length).
    if (t.maxBodyBytes > 0 && a.first + body.size() > t.maxBodyBytes) {
      Finish(t, a.reply.status, engine::HttpBodyLimitError(t.maxBodyBytes));
      continue;
    }
    size_t chunk = a.reply.bytesPerFrame == 0 ? body.size() : std::min<size_t>(a.reply.bytesPerFrame, body.size() - a.sent);
    // With a body of 10, 4 bytes per frame and a stop after 6, the frames carry 4, 2, then 0. The
    // transfer then hangs until a time limit or an abort ends it.
    if (a.reply.stopAfter > 0) chunk = std::min<size_t>(chunk, a.reply.stopAfter - std::min<size_t>(a.sent, a.reply.stopAfter));
    const std::string_view part = body.substr(a.sent, chunk);
    const bool toFile = !t.bodyFile.empty() && a.reply.status >= 200 && a.reply.status < 300;
    if (toFile) {
      // As the real backend: a file that cannot take the bytes (a full disk) ends the transfer
      // with an error naming it and the system's error number.
      const int fd = ::open(t.bodyFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      const ssize_t written = fd < 0 ? -1 : ::write(fd, part.data(), part.size());
      // A short write counts as a full disk. errno is read before close, which could change it.
      const int error = written < 0 ? errno : (static_cast<size_t>(written) < part.size() ? ENOSPC : 0);
      if (fd >= 0) ::close(fd);
      if (error != 0) {
        t.bodyFileErrno = error;
        Finish(t, 0, "Cannot write " + t.bodyFile + ": " + std::generic_category().message(error));
        continue;
      }
    } else {
      t.body.insert(t.body.end(), part.begin(), part.end());
    }
    a.sent += chunk;
    if (chunk > 0) {
      a.lastByte = time;
      // As the real backend: the time-out counts time without progress.
      if (a.deadline > 0) a.deadline = time + t.timeoutSeconds;
    }
    // Counts this response's bytes only, without the part kept from an earlier attempt.
    t.received.store(a.sent, std::memory_order_relaxed);
    // An empty body passes here on its first frame, with 0 of 0 bytes sent.
    if (a.sent < body.size()) continue;
    Finish(t, a.reply.status, a.reply.status >= 400 ? engine::HttpStatusError(a.reply.status) : "");
  }
  // Erased after the loop, since erasing inside it would invalidate the iteration.
  std::erase_if(m_active, [](const Active& a) {
    if (!a.transfer->done.load(std::memory_order_relaxed)) return false;
    if (a.transfer->slots) a.transfer->slots->Leave();
    return true;
  });
  // As the real backend: a freed slot takes the next waiting transfer at once.
  Refill();
}

}  // namespace tevo::test
