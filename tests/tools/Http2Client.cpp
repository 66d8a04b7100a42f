/*
 * Runs one nghttp2 client session over a loopback TCP socket and records, stream by stream, what
 * the server answers. Submit queues a request and gives it a slot in m_replies, and m_byStream
 * leads from the stream id nghttp2 chose to that slot. RunUntil lets the session write, waits for
 * input and feeds it back to the session, which then calls the static functions of Callbacks; they
 * reach the client through the user pointer and fill in the slot.
 */
#include "tools/Http2Client.h"

#include <nghttp2/nghttp2.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tevo::test {

struct Http2Client::Callbacks {
  static Http2Client& Of(void* user) { return *static_cast<Http2Client*>(user); }
  // The pointer goes into m_replies, so it holds only until the next Submit, which may move the
  // vector. Null for a stream Submit did not register, such as stream 0 of connection frames.
  static Reply* Find(void* user, int32_t id) {
    Http2Client& self = Of(user);
    const auto found = self.m_byStream.find(id);
    return found == self.m_byStream.end() ? nullptr : &self.m_replies[found->second];
  }

  static ssize_t Send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test program.
    const ssize_t n = send(Of(user).m_fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return NGHTTP2_ERR_WOULDBLOCK;
    return n < 0 ? ssize_t{NGHTTP2_ERR_CALLBACK_FAILURE} : n;
  }
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                      const uint8_t* value, size_t valueLength, uint8_t, void* user) {
    Reply* reply = Find(user, frame->hd.stream_id);
    if (reply == nullptr) return 0;
    const std::string field(reinterpret_cast<const char*>(name), nameLength);
    const std::string text(reinterpret_cast<const char*>(value), valueLength);
    if (field == ":status") reply->status = std::stoi(text);
    reply->fields[field] = text;
    return 0;
  }
  static int OnData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t length, void* user) {
    if (Reply* reply = Find(user, id)) reply->body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_GOAWAY) Of(user).m_goAway = true;
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
      if (Reply* reply = Find(user, frame->hd.stream_id)) {
        reply->reset = true;
        reply->resetCode = frame->rst_stream.error_code;
      }
    }
    return 0;
  }
  static ssize_t ReadBody(nghttp2_session*, int32_t id, uint8_t* buffer, size_t length, uint32_t* flags,
                          nghttp2_data_source*, void* user) {
    Reply* reply = Find(user, id);
    if (reply == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    // Hands out the body in pieces and erases what went out: with buffers of 16,384 bytes a body
    // of 40,000 goes as 16,384, 16,384 and 7,232, and the last call also sets EOF.
    const size_t n = std::min(length, reply->requestBody.size());
    std::memcpy(buffer, reply->requestBody.data(), n);
    reply->requestBody.erase(0, n);
    if (reply->requestBody.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  static int OnClose(nghttp2_session*, int32_t id, uint32_t, void* user) {
    if (Reply* reply = Find(user, id)) reply->closed = true;
    return 0;
  }
};

Http2Client::Http2Client(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // m_fd stays -1 here, so connected() is false after a failed connect.
    if (fd >= 0) close(fd);
    return;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  m_fd = fd;
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_send_callback(callbacks, Callbacks::Send);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::OnHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::OnData);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::OnFrame);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::OnClose);
  // Header lists past the server's cap are sent too, to see the server refuse them.
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_max_send_header_block_length(option, 1 << 20);
  // The session keeps `this` for its callbacks, so the client must stay at one address.
  if (nghttp2_session_client_new2(&m_session, callbacks, this, option) != 0) m_session = nullptr;
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (m_session != nullptr) nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, nullptr, 0);
}

Http2Client::~Http2Client() {
  if (m_session != nullptr) nghttp2_session_del(m_session);
  if (m_fd >= 0) close(m_fd);
}

std::size_t Http2Client::Submit(const std::string& method, const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& fields, const std::string& body) {
  // Owns the bytes the nghttp2_nv pointers refer to until the submit below has copied them. HTTP/2
  // wants the pseudo-header fields before the others.
  std::vector<std::pair<std::string, std::string>> all = {
      {":method", method}, {":scheme", "http"}, {":authority", "127.0.0.1"}, {":path", path}};
  all.insert(all.end(), fields.begin(), fields.end());
  std::vector<nghttp2_nv> headers;
  for (auto& [name, value] : all) {
    headers.push_back({reinterpret_cast<uint8_t*>(name.data()), reinterpret_cast<uint8_t*>(value.data()), name.size(),
                       value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  m_replies.emplace_back().requestBody = body;
  nghttp2_data_provider provider{};
  provider.read_callback = Callbacks::ReadBody;
  // A null provider ends the stream with the header block; otherwise ReadBody draws from
  // requestBody later, during a send.
  const int32_t id =
      nghttp2_submit_request(m_session, nullptr, headers.data(), headers.size(), body.empty() ? nullptr : &provider, nullptr);
  if (id > 0) {
    m_byStream[id] = m_replies.size() - 1;
  } else {
    // Marked closed so that RunUntilAllClosed does not wait for a stream that does not exist.
    m_replies.back().closed = true;  // never sent
  }
  return m_replies.size() - 1;
}

void Http2Client::Send() { nghttp2_session_send(m_session); }

bool Http2Client::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (m_ended || nghttp2_session_send(m_session) != 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where `done` and the deadline decide.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t buffer[64 * 1024];
    const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      m_ended = true;
      // Asked once more because a `done` that waits for ended() holds only from here on.
      return done();
    }
    if (nghttp2_session_mem_recv(m_session, buffer, static_cast<size_t>(n)) < 0) return false;
  }
  return true;
}

bool Http2Client::RunUntilAllClosed(std::chrono::milliseconds timeout) {
  return RunUntil([this] {
    // With no replies the loop finds nothing open, so the answer is true at once.
    for (const Reply& reply : m_replies) {
      if (!reply.closed) return false;
    }
    return true;
  }, timeout);
}

}  // namespace tevo::test
