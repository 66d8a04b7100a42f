#pragma once
// One HTTP/2 connection of tevo-cdn, in cleartext (h2c: with prior knowledge, or upgraded from
// its first HTTP/1.1 request), on the thread CdnServer gave the connection. nghttp2 reads and writes the frames; this type answers the
// streams by the rules of CdnServer.h, asking CdnResponder what each one gets, so that a stream is
// answered as an HTTP/1.1 request would be.
//
// Many streams are in flight at once and answered concurrently: one poll loop waits for the
// socket and for the next stream that is due (the latency of each stream runs by itself, and a
// stream whose body waits for the shared link resumes when the link lets it), so nothing sleeps
// while other streams could move. A body is read from its file a frame at a time into nghttp2's
// output; what the connection holds is bounded by its stream limit, one output batch and one
// open file per stream being answered.
//
// Stream states, in order: Receiving (the request is not whole), Waiting (its answer is due after
// the latency), then Sending while its body goes out, Deferred while that waits for the link,
// Stalled for a stall that is never answered, Done once everything of it was handed to nghttp2.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "tevo-cdn/CdnOptions.h"
#include "tevo-cdn/CdnResponder.h"

struct nghttp2_session;

namespace tevo::cdn {

class TokenBucket;

class Http2Connection {
 public:
  // `fd` stays the caller's: it is not closed here. `link` is the shared bandwidth cap or null.
  Http2Connection(int fd, uint64_t connection, const CdnOptions& options, const CdnResponder& responder,
                  TokenBucket* link, const std::atomic<bool>& stopping);
  ~Http2Connection();
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // An HTTP/1.1 request that asked for HTTP/2 ("Upgrade: h2c") and was answered with 101: it is
  // answered as stream 1.
  struct Upgrade {
    CdnResponder::Request request;
    std::string settings;  // the decoded HTTP2-Settings field
  };

  // Serves the connection until the client leaves, a bound ends it or the server stops.
  // `received` holds the bytes read before (the connection preface, and whatever followed it);
  // `upgrade` the upgraded request, when the connection began as HTTP/1.1.
  void Run(std::string_view received, const Upgrade* upgrade = nullptr);

 private:
  struct Callbacks;  // nghttp2's callbacks, which call back into this type
  using Clock = std::chrono::steady_clock;

  struct Stream {
    enum class State {
      Receiving,  // the request is not whole yet; `due` is when it must be
      Waiting,    // whole; its answer is due at `due`
      Sending,    // answered; its body goes out as the flow control lets it
      Deferred,   // answered; its body waits for the shared link until `due`
      Stalled,    // a stall: never answered
      Done,       // answered, refused or reset; nghttp2 closes it when it is through
    };
    State state = State::Receiving;
    uint64_t index = 0;              // among the connection's streams, in the order they began
    CdnResponder::Request request;
    Clock::time_point due;
    std::size_t headerBytes = 0;     // the header list so far, counted as HTTP/2 does
    bool tooLarge = false;           // the header list went past the cap; the fields past it were dropped
    bool hasBody = false;            // the request carried body bytes
    bool remoteEnded = false;        // the client ended its side of the stream
    CdnResponder::Answer answer;
    std::string status;              // the STATUS of the log line; empty while unanswered
    uint64_t sent = 0;               // body bytes handed to nghttp2
    uint64_t reserved = 0;           // bytes taken from the link and not sent yet
    bool logged = false;
  };

  bool Start();
  // Hands received bytes to nghttp2; false when the connection must end.
  bool Feed(const uint8_t* data, std::size_t size);
  // Reads what the socket holds (a bounded amount per turn); false when the client left.
  bool ReadSocket();
  // Writes nghttp2's output as far as the socket takes it (a bounded amount per turn); false on a
  // failed socket or session.
  bool Flush();
  // Answers the streams that are due and resumes those the link lets go on.
  void StartDueStreams(Clock::time_point now);
  // Whether a bound ends the connection now (after a GOAWAY where that is still of use).
  bool IsOverABound(Clock::time_point now);
  Clock::time_point NextDeadline() const;
  // Whether output is owed to the client: written bytes waiting for the socket, or a body to send.
  bool Owes() const;

  Stream* Find(int32_t id);
  // The request of stream `id` is whole (or carries a body): refused at once, reset, or due after
  // the latency.
  void Ready(int32_t id, Stream& stream);
  void Respond(int32_t id, Stream& stream, CdnResponder::Answer answer);
  // nghttp2's data source: the next part of the stream's body into `buffer`.
  ssize_t ReadBody(int32_t id, uint8_t* buffer, std::size_t length, uint32_t* flags);
  void Closed(int32_t id);
  void Log(Stream& stream);

  int m_fd;
  uint64_t m_connection;
  const CdnOptions& m_options;
  const CdnResponder& m_responder;
  TokenBucket* m_link;
  const std::atomic<bool>& m_stopping;
  nghttp2_session* m_session = nullptr;
  std::unordered_map<int32_t, Stream> m_streams;  // the open streams, at most the stream limit
  uint64_t m_nextIndex = 0;
  std::vector<uint8_t> m_out;      // serialized frames not written yet, from m_outStart on
  std::size_t m_outStart = 0;
  bool m_moreOutput = false;       // the last Flush stopped at its bound, not for want of output
  Clock::time_point m_idleSince;   // when the last stream ended (or the connection began)
  Clock::time_point m_lastProgress;  // when output last moved (or began to be owed)
  bool m_owing = false;
};

}  // namespace tevo::cdn
