#pragma once
// A small HTTP/2 client in cleartext with prior knowledge, on nghttp2, for the tests of tevo-cdn:
// many streams on one connection, and what each one met as it arrived (status, fields, body, a
// RST_STREAM and its code), so that a fault of one stream shows beside the others.
//
//   Http2Client client(cdn.port());
//   const size_t a = client.Submit("GET", "/android/version");
//   ASSERT_TRUE(client.RunUntilAllClosed(std::chrono::seconds(5)));
//   EXPECT_EQ(client.reply(a).status, 200);
//
// Single-threaded: the connection moves only inside the Run calls and Send().

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct nghttp2_session;

namespace tevo::test {

class Http2Client {
 public:
  struct Reply {
    int status = 0;                              // 0 while no answer head arrived
    std::map<std::string, std::string> fields;   // the answer's fields by their (lower-case) names
    std::string body;
    bool closed = false;                         // the stream ended, whole or not
    bool reset = false;                          // the server reset it with RST_STREAM
    uint32_t resetCode = 0;                      // that RST_STREAM's error code
    std::string requestBody;                     // what is left to send of the request's body
  };

  // Connects to 127.0.0.1:`port` and sends the connection preface and SETTINGS.
  explicit Http2Client(int port);
  ~Http2Client();
  Http2Client(const Http2Client&) = delete;
  Http2Client& operator=(const Http2Client&) = delete;

  bool connected() const { return m_fd >= 0 && m_session != nullptr; }
  // Opens a stream (sent with the next Run or Send), with `body` as the request's body when it is
  // not empty; its number among the replies.
  std::size_t Submit(const std::string& method, const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& fields = {}, const std::string& body = "");
  // Writes what is waiting to go out, without reading anything.
  void Send();
  // Moves the connection until `done` holds, the server ends the connection or `timeout` passes;
  // true when `done` held.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  bool RunUntilAllClosed(std::chrono::milliseconds timeout);

  const Reply& reply(std::size_t index) const { return m_replies.at(index); }
  std::size_t count() const { return m_replies.size(); }
  bool goAway() const { return m_goAway; }          // the server sent GOAWAY
  bool ended() const { return m_ended; }            // the server closed the connection

 private:
  struct Callbacks;

  int m_fd = -1;
  nghttp2_session* m_session = nullptr;
  std::vector<Reply> m_replies;
  std::map<int32_t, std::size_t> m_byStream;  // stream id -> its reply
  bool m_goAway = false;
  bool m_ended = false;
};

}  // namespace tevo::test
