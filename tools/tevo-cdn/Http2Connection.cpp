/*
 * Runs one HTTP/2 connection on the calling thread, with nghttp2 doing the framing and a poll loop
 * supplying the timing. Received bytes go through Feed into nghttp2, whose callbacks fill in a
 * Stream per request and hand it to Ready, which refuses it, resets it or makes it wait out the
 * latency. StartDueStreams later has CdnResponder plan the answer and Respond queues it; Flush
 * then pulls frames out, calling ReadBody for the data, and writes them to the socket. A stream's
 * state decides which deadline applies to it, and Closed frees its file and logs it. Everything
 * here runs on that one thread, so the streams need no lock.
 */
#include "tevo-cdn/Http2Connection.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tevo-cdn/CdnServer.h"

namespace tevo::cdn {

namespace {

// Streams a client may have open at once; the clients of this project use up to 64.
constexpr uint32_t kMaxStreams = 128;
// The largest header list of a request, counted as HTTP/2 does (name, value and 32 bytes per
// field): the 64 KiB of an HTTP/1.1 head.
constexpr std::size_t kMaxHeaderList = 64 * 1024;
constexpr std::size_t kFieldOverhead = 32;
// Per turn of the loop, so that one fast stream or client cannot keep the others' timers waiting:
// at most this much is written, and read.
constexpr std::size_t kWritePerTurn = 1 << 20;
// The limit is checked between reads, so a turn may take up to one 16 KiB chunk more than this.
constexpr std::size_t kReadPerTurn = 256 * 1024;
// Output is gathered up to about this much before it is written, so that small frames share
// system calls and packets.
constexpr std::size_t kOutputBatch = 64 * 1024;

}  // namespace

// nghttp2 calls these with the connection as its user data.
struct Http2Connection::Callbacks {
  // `user` is the `this` that Start gave to the session.
  static Http2Connection& Of(void* user) { return *static_cast<Http2Connection*>(user); }

  // A HEADERS frame that carries trailers has another category and is passed over, or it would
  // give a running stream a new index and deadline. The index is taken here, before anything is
  // known of the request, so refused streams use one up too.
  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Http2Connection& self = Of(user);
    Stream& stream = self.m_streams[frame->hd.stream_id];
    stream.index = self.m_nextIndex++;
    // While the stream is Receiving, `due` is the time by which its request must be whole; Ready
    // sets it anew for the latency.
    stream.due = Clock::now() + std::chrono::seconds(self.m_options.headTimeoutSeconds);
    return 0;
  }

  // Adds up the header list and keeps the three fields the answers depend on. ":method" with "GET"
  // counts 7 + 3 + 32 = 42 bytes. The size must be counted here because the limit sent in SETTINGS
  // is only advice to the client. Past the limit further fields are dropped, but the 431 waits for
  // Ready.
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                      const uint8_t* value, size_t valueLength, uint8_t, void* user) {
    Stream* stream = Of(user).Find(frame->hd.stream_id);
    if (stream == nullptr || stream->state != Stream::State::Receiving || stream->tooLarge) return 0;
    stream->headerBytes += nameLength + valueLength + kFieldOverhead;
    if (stream->headerBytes > kMaxHeaderList) {
      stream->tooLarge = true;
      return 0;
    }
    const std::string_view field(reinterpret_cast<const char*>(name), nameLength);
    const std::string_view text(reinterpret_cast<const char*>(value), valueLength);
    if (field == ":method") stream->request.method = text;
    if (field == ":path") stream->request.target = text;
    if (field == "range") stream->request.range = text;
    return 0;
  }

  // For a header block split over several frames nghttp2 calls this once, when the block is
  // complete, so the fields are all in by now. A request without END_STREAM stays in Receiving
  // until data or the end arrives, or until its deadline closes the connection.
  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Http2Connection& self = Of(user);
    Stream* stream = self.Find(frame->hd.stream_id);
    if (stream == nullptr || (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA)) return 0;
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) stream->remoteEnded = true;
    if (stream->state == Stream::State::Receiving && stream->remoteEnded) self.Ready(frame->hd.stream_id, *stream);
    return 0;
  }

  static int OnDataChunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t*, size_t length, void* user) {
    // A body is not read: its first bytes settle the answer (a 413 or a 405), the rest is dropped.
    Http2Connection& self = Of(user);
    Stream* stream = self.Find(id);
    // Ready moves the stream out of Receiving, so later chunks of the same body fall through here
    // and cannot answer it twice. An empty DATA frame does not count as a body.
    if (stream != nullptr && stream->state == Stream::State::Receiving && length > 0) {
      stream->hasBody = true;
      self.Ready(id, *stream);
    }
    return 0;
  }

  static int OnFrameSent(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    // An answer sent whole before the request ended (one with a body): the client is told to stop
    // sending it, without error.
    if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
      return 0;
    }
    const Stream* stream = Of(user).Find(frame->hd.stream_id);
    // If the client has already ended its side, END_STREAM from this side closes the stream and no
    // reset is needed.
    if (stream != nullptr && !stream->remoteEnded) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, int32_t id, uint32_t, void* user) {
    Of(user).Closed(id);
    return 0;
  }

  static ssize_t ReadBody(nghttp2_session*, int32_t id, uint8_t* buffer, size_t length, uint32_t* flags,
                          nghttp2_data_source*, void* user) {
    return Of(user).ReadBody(id, buffer, length, flags);
  }
};

Http2Connection::Http2Connection(int fd, uint64_t connection, const CdnOptions& options, const CdnResponder& responder,
                                 TokenBucket* link, const std::atomic<bool>& stopping)
    : m_fd(fd),
      m_connection(connection),
      m_options(options),
      m_responder(responder),
      m_link(link),
      m_stopping(stopping) {}

// Closed removes the streams it has dealt with, so the files closed here belong to streams still
// open when the connection ended, and none is closed twice.
Http2Connection::~Http2Connection() {
  if (m_session != nullptr) nghttp2_session_del(m_session);
  for (auto& [id, stream] : m_streams) {
    if (stream.answer.file >= 0) close(stream.answer.file);
  }
}

// Creates the nghttp2 session and queues the server's SETTINGS. Nothing is written yet: the frame
// leaves with the first Flush, and queuing it before any request is taken in keeps it the first
// frame sent, as HTTP/2 demands.
bool Http2Connection::Start() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::OnFrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Callbacks::OnFrameSent);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::OnStreamClose);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  // Closed streams are not kept for the priority tree: nothing here uses priorities.
  nghttp2_option_set_no_closed_streams(option, 1);
  // The session keeps its own copy of the callbacks and options, so both can be freed right away,
  // whether or not it was created.
  const int created = nghttp2_session_server_new2(&m_session, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) {
    m_session = nullptr;
    return false;
  }
  const std::array<nghttp2_settings_entry, 2> settings = {{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(kMaxHeaderList)},
  }};
  return nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0;
}

void Http2Connection::Run(std::string_view received, const Upgrade* upgrade) {
  if (!Start()) return;
  m_idleSince = m_lastProgress = Clock::now();
  if (upgrade != nullptr) {
    const auto& settings = upgrade->settings;
    // This opens stream 1 inside nghttp2 without running OnBeginHeaders, so the Stream entry is
    // made by hand below, with index 0. It has to happen before Feed, since the client's own
    // HTTP/2 bytes may already be in `received`.
    if (nghttp2_session_upgrade2(m_session, reinterpret_cast<const uint8_t*>(settings.data()), settings.size(),
                                 upgrade->request.method == "HEAD", nullptr) != 0) {
      return;
    }
    Stream& stream = m_streams[1];
    stream.index = m_nextIndex++;
    stream.request = upgrade->request;
    stream.remoteEnded = true;  // the request came whole, on HTTP/1.1
    Ready(1, stream);
  }
  // The caller has already taken these bytes off the socket, so they must reach nghttp2 before
  // anything ReadSocket receives.
  bool open = Feed(reinterpret_cast<const uint8_t*>(received.data()), received.size());
  // ReadSocket reads until the socket has nothing left, which on a blocking socket would hang the
  // loop and every timer with it.
  if (const int flags = fcntl(m_fd, F_GETFL); flags < 0 || fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) != 0) open = false;
  while (open && !m_stopping.load(std::memory_order_acquire)) {
    // Due streams are started before the flush so that their frames go out in this same turn.
    StartDueStreams(Clock::now());
    if (!Flush()) break;
    if (!nghttp2_session_want_read(m_session) && !nghttp2_session_want_write(m_session) && m_outStart == m_out.size()) {
      break;  // both sides said goodbye
    }
    // The time is taken again because the flush may have lasted a while. IsOverABound must run
    // before NextDeadline, which relies on the m_owing it updates.
    const Clock::time_point now = Clock::now();
    if (IsOverABound(now)) break;
    const Clock::time_point next = NextDeadline();
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      // Rounded up, so that 0.4 ms left becomes a 1 ms wait; rounded down it would be 0 and the
      // loop would spin until the deadline. A deadline already past is clamped to 0, because poll
      // takes a negative timeout as endless.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::clamp<decltype(wait)>(wait, 0, INT_MAX));
    }
    pollfd p{m_fd, POLLIN, 0};
    // POLLOUT is asked for only when output is left over; a writable socket would otherwise wake
    // the loop at once each time.
    if (m_outStart < m_out.size() || m_moreOutput) p.events |= POLLOUT;
    const int ready = poll(&p, 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if ((p.revents & (POLLERR | POLLNVAL)) != 0) break;
    // A hangup is also read, so that bytes which arrived before it are still taken in; recv then
    // reports the end.
    if ((p.revents & (POLLIN | POLLHUP)) != 0) open = ReadSocket();
  }
  // Streams that never finished get their line too, with what they sent.
  for (auto& [id, stream] : m_streams) Log(stream);
}

// The callbacks run inside this call, so streams may be added, answered or erased by the time it
// returns. False means nghttp2 cannot go on with the session.
bool Http2Connection::Feed(const uint8_t* data, std::size_t size) {
  return size == 0 || nghttp2_session_mem_recv(m_session, data, size) >= 0;
}

bool Http2Connection::ReadSocket() {
  uint8_t chunk[16 * 1024];
  for (std::size_t total = 0; total < kReadPerTurn;) {
    const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    if (!Feed(chunk, static_cast<std::size_t>(n))) return false;
    total += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes what the socket takes without blocking. True means the connection is still usable, even
// if output is left in m_out or m_moreOutput is set; false means it is lost.
bool Http2Connection::Flush() {
  m_moreOutput = false;
  for (std::size_t written = 0;;) {
    if (m_outStart == m_out.size()) {
      // The limit is checked only once a batch is fully written, so a turn ends after about
      // sixteen batches of 64 KiB. Setting m_moreOutput makes the next poll wait for POLLOUT,
      // which brings the loop back for the rest.
      if (written >= kWritePerTurn) {
        m_moreOutput = true;
        return true;
      }
      m_out.clear();
      m_outStart = 0;
      while (m_out.size() < kOutputBatch) {
        const uint8_t* data = nullptr;
        // The returned memory is valid only until the next call, hence the copy into m_out. This
        // call also runs ReadBody, OnFrameSent and OnStreamClose, so streams can change state or
        // disappear during a flush.
        const ssize_t n = nghttp2_session_mem_send(m_session, &data);
        if (n < 0) return false;
        if (n == 0) break;
        m_out.insert(m_out.end(), data, data + n);
      }
      if (m_out.empty()) return true;
    }
    const ssize_t n = send(m_fd, m_out.data() + m_outStart, m_out.size() - m_outStart, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    m_outStart += static_cast<std::size_t>(n);
    written += static_cast<std::size_t>(n);
    m_lastProgress = Clock::now();
  }
}

void Http2Connection::StartDueStreams(Clock::time_point now) {
  // Linear scan: the streams are bounded by the stream limit.
  for (auto& [id, stream] : m_streams) {
    // `due` is checked for every state but acted on for two: the end of the latency for Waiting,
    // the link's turn for Deferred. A Receiving stream past its time is left to IsOverABound.
    if (stream.due > now) continue;
    if (stream.state == Stream::State::Waiting) {
      Respond(id, stream, m_responder.Plan(stream.request, m_connection, stream.index));
    } else if (stream.state == Stream::State::Deferred) {
      // The state changes before nghttp2 asks for data again. ReadBody then finds its reservation
      // still in place and sends without going back to the link.
      stream.state = Stream::State::Sending;
      nghttp2_session_resume_data(m_session, id);
    }
  }
}

// Tells whether the client is holding up output. A Sending stream counts even with an empty
// buffer, since it may be waiting for the client to open its flow-control window. Waiting,
// Deferred and Stalled streams do not count, as those delays are the server's own.
bool Http2Connection::Owes() const {
  return m_outStart < m_out.size() ||
         std::any_of(m_streams.begin(), m_streams.end(),
                     [](const auto& entry) { return entry.second.state == Stream::State::Sending; });
}

// Checks the idle, request and send limits, and restarts the send clock when output begins to be
// owed. A stalled stream keeps m_streams from being empty, so it also keeps the connection from
// being idle.
bool Http2Connection::IsOverABound(Clock::time_point now) {
  const auto headTimeout = std::chrono::seconds(m_options.headTimeoutSeconds);
  const bool idle = m_streams.empty() && now - m_idleSince >= headTimeout;
  const bool late = std::any_of(m_streams.begin(), m_streams.end(), [&](const auto& entry) {
    return entry.second.state == Stream::State::Receiving && entry.second.due <= now;
  });
  if (idle || late) {
    // Told, so that the client opens a new connection for its next request instead of failing it.
    nghttp2_session_terminate_session(m_session, NGHTTP2_NO_ERROR);
    // One attempt to get the GOAWAY out; the connection ends whether or not the socket takes it.
    Flush();
    return true;
  }
  const bool owes = Owes();
  // Without this, the quiet time before the output would count against the client: with a send
  // timeout of 5 seconds, output that finds the socket full after 60 quiet seconds would end the
  // connection at once.
  if (owes && !m_owing) m_lastProgress = now;
  m_owing = owes;
  return owes && now - m_lastProgress >= std::chrono::seconds(m_options.sendTimeoutSeconds);
}

// Must cover every time that StartDueStreams and IsOverABound test, or poll would sleep past it.
// time_point::max() means that nothing is due, for example when only stalled streams are open, and
// Run then waits for the socket alone.
Http2Connection::Clock::time_point Http2Connection::NextDeadline() const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [id, stream] : m_streams) {
    if (stream.state == Stream::State::Receiving || stream.state == Stream::State::Waiting ||
        stream.state == Stream::State::Deferred) {
      next = std::min(next, stream.due);
    }
  }
  if (m_streams.empty()) next = std::min(next, m_idleSince + std::chrono::seconds(m_options.headTimeoutSeconds));
  if (m_owing) next = std::min(next, m_lastProgress + std::chrono::seconds(m_options.sendTimeoutSeconds));
  return next;
}

Http2Connection::Stream* Http2Connection::Find(int32_t id) {
  const auto found = m_streams.find(id);
  return found == m_streams.end() ? nullptr : &found->second;
}

// Decides what becomes of a request once it is whole or has shown a body, and always takes the
// stream out of Receiving. The size check comes first because ":path" may be among the dropped
// fields, and would then fail to decode and give a 400 instead of the 431.
void Http2Connection::Ready(int32_t id, Stream& stream) {
  // Refusals first and without the latency, as on HTTP/1.1, where they come from reading the head.
  const std::string& method = stream.request.method;
  if (stream.tooLarge) return Respond(id, stream, CdnResponder::Refusal(431));
  if (!CdnResponder::DecodeTarget(stream.request.target, stream.request.path)) {
    return Respond(id, stream, CdnResponder::Refusal(400));
  }
  // Other methods with a body go on to the normal answer, a 405 after the latency.
  if (stream.hasBody && (method == "GET" || method == "HEAD")) return Respond(id, stream, CdnResponder::Refusal(413));
  if (m_responder.IsReset(m_connection, stream.index)) {
    // This only queues the reset. The line is logged here, and the `logged` flag keeps Closed from
    // writing a second one.
    nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    stream.state = Stream::State::Done;
    stream.status = "reset";
    Log(stream);
    return;
  }
  stream.state = Stream::State::Waiting;
  stream.due = Clock::now() + std::chrono::milliseconds(m_options.latencyMs);
}

// Queues the planned answer, or for a stall queues nothing. The Stream takes over the answer,
// including its open file, which stays open until Closed or the destructor closes it.
void Http2Connection::Respond(int32_t id, Stream& stream, CdnResponder::Answer answer) {
  stream.answer = std::move(answer);
  const CdnResponder::Answer& a = stream.answer;
  if (a.kind == CdnResponder::Answer::Kind::Stall) {
    stream.state = Stream::State::Stalled;
    stream.status = "stall";
    // Logged now, since the stream may stay open for as long as the connection does.
    Log(stream);
    return;
  }
  stream.status = std::to_string(a.status);
  const std::string length = std::to_string(a.contentLength);
  struct Field {
    const char* name;
    std::string_view value;
    bool present;
  };
  // The fields of an HTTP/1.1 answer but Connection, which HTTP/2 has no use for.
  const std::array<Field, 8> fields = {{
      {":status", stream.status, true},
      {"server", "tevo-cdn", true},
      {"content-type", a.contentType, true},
      {"content-length", length, true},
      {"accept-ranges", "bytes", true},
      {"cache-control", a.cacheControl, true},
      {"content-range", a.contentRange, !a.contentRange.empty()},
      {"allow", "GET, HEAD", a.allow},
  }};
  std::array<nghttp2_nv, fields.size()> headers{};
  std::size_t count = 0;
  for (const Field& field : fields) {
    if (!field.present) continue;
    // nghttp2 copies names and values; it never writes through these pointers.
    headers[count++] = {reinterpret_cast<uint8_t*>(const_cast<char*>(field.name)),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(field.value.data())), std::strlen(field.name),
                        field.value.size(), NGHTTP2_NV_FLAG_NONE};
  }
  // A cut of a one-byte body sends nothing of it but still breaks off, so it needs the data source too.
  const bool body = !a.headOnly && (a.BodyToSend() > 0 || a.cut);
  nghttp2_data_provider provider{};
  provider.read_callback = Callbacks::ReadBody;
  // Without a provider nghttp2 puts END_STREAM on the HEADERS frame, which is how HEAD answers and
  // empty bodies end.
  if (nghttp2_submit_response(m_session, id, headers.data(), count, body ? &provider : nullptr) != 0) {
    stream.state = Stream::State::Done;
    return;
  }
  stream.state = body ? Stream::State::Sending : Stream::State::Done;
}

// nghttp2 calls this when it has room for a DATA frame of up to `length` bytes. It returns the
// bytes copied, defers the stream until the shared link has room, or fails, which resets that one
// stream and leaves the others running.
ssize_t Http2Connection::ReadBody(int32_t id, uint8_t* buffer, std::size_t length, uint32_t* flags) {
  Stream* stream = Find(id);
  if (stream == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  const CdnResponder::Answer& a = stream->answer;
  const uint64_t toSend = a.BodyToSend();
  // Reached when nothing is left to send, which for a cut is the point where the stream breaks
  // off.
  if (stream->sent == toSend) {
    stream->state = Stream::State::Done;
    if (a.cut) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // RST_STREAM (INTERNAL_ERROR) after half the body
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  uint64_t n = std::min<uint64_t>(length, toSend - stream->sent);
  if (m_link != nullptr) {
    // A reservation is paid for once and then used up, even over several calls. With a chunk of
    // 10,000 and room for 16,384 bytes, 10,000 are reserved; if the next call has room for only
    // 6,000, the other 4,000 stay reserved for the call after it.
    if (stream->reserved == 0) {
      stream->reserved = std::min(n, m_link->chunk());
      const Clock::time_point at = m_link->Reserve(stream->reserved);
      if (at > Clock::now()) {
        stream->state = Stream::State::Deferred;
        stream->due = at;
        return NGHTTP2_ERR_DEFERRED;
      }
    }
    n = std::min(n, stream->reserved);
  }
  ssize_t got = 0;
  if (a.kind == CdnResponder::Answer::Kind::Text) {
    std::memcpy(buffer, a.text.data() + stream->sent, n);
    got = static_cast<ssize_t>(n);
  } else {
    do {
      // The offset is worked out from the range's start and the bytes sent so far, so a short read
      // is simply continued by the next call.
      got = pread(a.file, buffer, n, static_cast<off_t>(a.start + stream->sent));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {  // the file shrank or failed under the answer: the stream breaks off
      stream->state = Stream::State::Done;
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
  }
  stream->sent += static_cast<uint64_t>(got);
  if (m_link != nullptr) stream->reserved -= std::min(stream->reserved, static_cast<uint64_t>(got));
  // Setting EOF together with the last bytes saves an empty DATA frame. A cut must not set it, or
  // the client would take the half body as complete.
  if (stream->sent == toSend && !a.cut) {
    stream->state = Stream::State::Done;
    *flags |= NGHTTP2_DATA_FLAG_EOF;
  }
  return got;
}

// Runs when nghttp2 ends a stream, whether it finished or either side reset it. When the last one
// goes, the idle time starts anew.
void Http2Connection::Closed(int32_t id) {
  const auto found = m_streams.find(id);
  if (found == m_streams.end()) return;
  Log(found->second);
  if (found->second.answer.file >= 0) close(found->second.answer.file);
  m_streams.erase(found);
  if (m_streams.empty()) m_idleSince = Clock::now();
}

// Writes a stream's line at most once, as a reset or stall is logged early and comes by again when
// the stream or the connection ends.
void Http2Connection::Log(Stream& stream) {
  if (stream.logged) return;
  stream.logged = true;
  m_responder.Log(stream.request.method, stream.request.target, stream.status.empty() ? "-" : stream.status,
                  stream.sent, m_connection, "h2");
}

}  // namespace tevo::cdn
