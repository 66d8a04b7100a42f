#include "engine/SntpClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>

namespace tevo::engine {
namespace {

constexpr int64_t kTicksPerSecondSntp = 10'000'000;
// Seconds from 1900-01-01 (the SNTP era) to 1970-01-01.
constexpr int64_t kSntpToUnixSeconds = 2'208'988'800;
constexpr size_t kPacketBytes = 48;

// An SNTP timestamp (seconds and a binary fraction since 1900) as 100-ns ticks since 1970. The
// seconds field wraps on 2036-02-07; a value with its top bit clear is read as the era after the
// wrap, so times stay right from 1968 to 2104.
int64_t TimestampToUnixTicks(const uint8_t* p) {
  uint64_t seconds = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
  if ((seconds & 0x8000'0000u) == 0) seconds += uint64_t{1} << 32;
  const uint64_t fraction = (uint64_t{p[4]} << 24) | (uint64_t{p[5]} << 16) | (uint64_t{p[6]} << 8) | p[7];
  return (static_cast<int64_t>(seconds) - kSntpToUnixSeconds) * kTicksPerSecondSntp +
         static_cast<int64_t>((fraction * kTicksPerSecondSntp) >> 32);
}

void UnixTicksToTimestamp(int64_t ticks, uint8_t* p) {
  const uint64_t seconds = static_cast<uint64_t>(ticks / kTicksPerSecondSntp + kSntpToUnixSeconds);
  const uint64_t fraction = (static_cast<uint64_t>(ticks % kTicksPerSecondSntp) << 32) / kTicksPerSecondSntp;
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
    p[4 + i] = static_cast<uint8_t>(fraction >> (24 - 8 * i));
  }
}

int64_t SystemUnixTicks() {
  using namespace std::chrono;
  return duration_cast<duration<int64_t, std::ratio<1, kTicksPerSecondSntp>>>(system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<int64_t> QuerySntpOffset(const std::string& server, int timeoutMs) {
  std::string host = server;
  std::string port = "123";
  // A port is split off only at a lone colon: "host:1123" gives port 1123, while an IPv6 address
  // such as "::1" has several colons and stays whole as the host.
  if (const auto colon = server.rfind(':'); colon != std::string::npos && server.find(':') == colon) {
    host = server.substr(0, colon);
    port = server.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return std::nullopt;
  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  // Connecting a UDP socket sends nothing; it fixes the peer, so that recv takes datagrams from
  // that address only.
  const bool connected = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  freeaddrinfo(found);
  if (!connected) {
    if (fd >= 0) close(fd);
    return std::nullopt;
  }

  std::array<uint8_t, kPacketBytes> request{};
  request[0] = (4 << 3) | 3;  // version 4, client mode
  const int64_t sent = SystemUnixTicks();
  UnixTicksToTimestamp(sent, &request[40]);  // transmit time, echoed by the server as originate time
  std::optional<int64_t> offset;
  if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    // One deadline covers the whole loop, so skipped datagrams use up the wait instead of
    // restarting it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::array<uint8_t, 128> reply{};
      const ssize_t n = recv(fd, reply.data(), reply.size(), 0);
      if (n < 0) break;  // a refused port reads as an error here
      const int64_t received = SystemUnixTicks();
      const int mode = reply[0] & 7;
      const int stratum = reply[1];
      // Only a server's reply to this request counts: its originate time is our transmit time.
      if (n < static_cast<ssize_t>(kPacketBytes) || mode != 4 || stratum == 0 ||
          std::memcmp(&reply[24], &request[40], 8) != 0) {
        continue;
      }
      const int64_t serverReceive = TimestampToUnixTicks(&reply[32]);
      const int64_t serverTransmit = TimestampToUnixTicks(&reply[40]);
      // Averaging the two differences cancels the travel time when both ways take equally long.
      // With the server 100 ticks ahead and 20 ticks each way, sent 1000, server times 1120 and
      // received 1040 give (120 + 80) / 2 = 100.
      offset = ((serverReceive - sent) + (serverTransmit - received)) / 2;
      break;
    }
  }
  close(fd);
  return offset;
}

// The thread writes to this object's members, so destruction waits for a running query to end.
SntpCalibration::~SntpCalibration() { Join(); }

void SntpCalibration::Start(const std::string& server, int timeoutMs) {
  if (m_thread.joinable() && !finished()) return;
  // An ended thread stays joinable until joined, and assigning over a joinable std::thread
  // terminates the process. The offset and answered flag are not reset, so a later query that
  // fails leaves the last result in place.
  Join();
  m_finished.store(false, std::memory_order_release);
  m_thread = std::thread([this, server, timeoutMs] {
    if (const auto offset = QuerySntpOffset(server, timeoutMs)) {
      m_offset.store(*offset, std::memory_order_release);
      m_answered.store(true, std::memory_order_release);
    }
    m_finished.store(true, std::memory_order_release);
  });
}

void SntpCalibration::Join() {
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace tevo::engine
