#pragma once
// An HTTP backend for unit tests: each address gets scripted replies, transfers advance once per
// engine frame, and every request is recorded for later inspection.
//
// A reply ends a transfer after `delayFrames` frames with its body (delivered `bytesPerFrame` at
// a time when set), its HTTP status (an error status ends with the matching error text), or its
// connection error; a body longer than the request's maximum ends it with "Body exceeds N bytes"
// before any of the body arrives; a `never` reply ends only by the request's time-out ("Request timeout",
// measured on the engine's game time from the request's start or its last bytes: time without
// progress, as the real backend counts it) or an abort. Requests of an address take its replies in
// order; the last one repeats. Addresses are matched without their query ("?ticks").
// A request that streams to a file gets its 2xx body written there as it arrives; a `ranges` reply
// answers its range request as a static server does (206 with the rest, 416 past the end), any
// other reply ignores the range and rewrites the file (200). A request with a stall time that
// receives nothing for that long (game time) ends with HttpStallError.
// Unscripted addresses end as a refused connection. Transfers with slots (HttpSlots) wait for one
// as in the real backend, and are recorded as requests only when they begin; a freed slot takes
// the next waiting transfer in the frame it is freed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/http/HttpClient.h"

namespace tevo::test {

class ScriptedHttpBackend final : public engine::HttpBackend {
 public:
  struct Reply {
    long status = 200;
    std::string body;
    std::string error;           // set: ends with this connection error instead
    int delayFrames = 1;         // frames until the body (or its first part) arrives
    uint64_t bytesPerFrame = 0;  // 0: the whole body at once
    bool never = false;          // never answers
    bool ranges = false;         // answers range requests as a static server does
    uint64_t stopAfter = 0;      // > 0: sends this many body bytes, then nothing more
    int httpVersion = 1;         // the HTTP major version the answer comes in (HttpTransfer::httpVersion)
  };

  struct Record {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    int timeoutSeconds = 0;
    double startTime = 0;
    uint64_t maxBodyBytes = 0;  // the request's maximum body size (0: any)
    std::string bodyFile;       // the file the body streams into, empty when none
    uint64_t resumeFrom = 0;    // the bytes the request asked to keep (a range request when > 0)
    int stallSeconds = 0;
    std::string method;         // "GET" or "POST"
    std::string body;           // what a POST sent
    bool http2PriorKnowledge = false;  // asked for HTTP/2 from the first byte on cleartext
    std::string Header(std::string_view name) const;
  };

  void On(const std::string& address, Reply reply) { m_replies[address].push_back(std::move(reply)); }
  // Every request of `address` gets the reply `answer` makes of it (a server that looks at what
  // it is sent); takes the place of scripted replies of that address.
  void OnEach(const std::string& address, std::function<Reply(const Record&)> answer) {
    m_answers[address] = std::move(answer);
  }
  static Reply Body(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
  }
  static Reply Status(long status, std::string body = "") {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply Failure(std::string error) {
    Reply r;
    r.status = 0;
    r.error = std::move(error);
    return r;
  }
  // A body served as a static server serves it, range requests included.
  static Reply File(std::string body, uint64_t bytesPerFrame = 0) {
    Reply r;
    r.body = std::move(body);
    r.bytesPerFrame = bytesPerFrame;
    r.ranges = true;
    return r;
  }
  static Reply Never() {
    Reply r;
    r.never = true;
    return r;
  }

  const std::vector<Record>& requests() const { return m_requests; }
  // Requests made of `address` (without query).
  size_t CountRequests(std::string_view address) const;
  size_t activeCount() const { return m_active.size(); }
  // Transfers waiting for a slot.
  size_t parkedCount() const { return m_parked.size(); }
  // Transfers that someone still holds (a released request lets go of its transfer).
  size_t liveTransfers() const;

  void Start(const std::shared_ptr<engine::HttpTransfer>& transfer) override;
  void Abort(const std::shared_ptr<engine::HttpTransfer>& transfer) override;
  void OnFrame(double time) override;

 private:
  struct Active {
    std::shared_ptr<engine::HttpTransfer> transfer;
    Reply reply;
    int framesLeft = 0;
    size_t sent = 0;
    size_t first = 0;     // the first byte of the body that is served
    double deadline = 0;  // 0: none
    double lastByte = 0;  // when bytes last arrived (the start at first)
    bool prepared = false;  // the body file was opened for this answer
  };
  // Opens the body file for the answer; false (the transfer ended) when the answer is a 416.
  static bool Prepare(Active& a);
  static void Finish(engine::HttpTransfer& t, long status, std::string error);
  void Begin(const std::shared_ptr<engine::HttpTransfer>& transfer);
  // Begins the waiting transfers whose slots let them, and ends the withdrawn ones.
  void Refill();

  std::map<std::string, std::vector<Reply>, std::less<>> m_replies;
  std::map<std::string, std::function<Reply(const Record&)>, std::less<>> m_answers;
  std::map<std::string, size_t, std::less<>> m_served;
  std::vector<Record> m_requests;
  std::vector<std::weak_ptr<engine::HttpTransfer>> m_started;
  std::vector<Active> m_active;
  std::vector<std::shared_ptr<engine::HttpTransfer>> m_parked;  // waiting for a slot
  double m_now = 0;
};

}  // namespace tevo::test
