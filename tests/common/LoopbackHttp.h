#pragma once
// One plain HTTP/1.0 GET on 127.0.0.1, read to the end, for tests that look at what a server
// answers (its status line and header fields) rather than only at the body a client keeps.
//
//   const std::string response = tevo::test::HttpGet(port, "/android/version");
//   EXPECT_EQ(tevo::test::HeaderOf(response, "Cache-Control"), "no-cache");

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tevo::test {

// The whole response to `GET target` on 127.0.0.1:port, or "" when nothing answers; a reply that
// stays silent for two seconds ends the read.
inline std::string HttpGet(int port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  const timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return response;
}

// The value of the header field `name` (spelt as the server spells it) in a whole response, or ""
// when its head has no such field.
inline std::string HeaderOf(const std::string& response, const std::string& name) {
  const std::string field = "\r\n" + name + ": ";
  const std::size_t headEnd = response.find("\r\n\r\n");
  const std::size_t at = response.find(field);
  if (at == std::string::npos || at > headEnd) return "";
  const std::size_t start = at + field.size();
  return response.substr(start, response.find("\r\n", start) - start);
}

}  // namespace tevo::test
