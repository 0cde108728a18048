/*
 * Each AskServer call opens one UDP socket and loops: it sends the encoded request, waits for a
 * datagram from the server's exact address, and acts on the reply. A challenge puts its token into
 * the request, which is then sent again. An answer page is merged into the result, and the next
 * request starts at the player id after the last one listed. ENet's process-wide start-up is
 * shared by every call and happens once. SplitHostPort turns the command-line target into the host
 * and port that AskServer takes.
 */
#include "query/query_client.h"

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace orv::query {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReceiveBufferBytes = 2048;  // more than any answer
constexpr int kMostChallenges = 3;  // a server that keeps refusing our token is left

// std::call_once runs enet_initialize at most once, even when threads call at the same moment. A
// failure is remembered, so every later call fails too.
bool EnetReady() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = enet_initialize() == 0; });
  return ok;
}

class Socket {
 public:
  Socket() : socket_(enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM)) {}
  ~Socket() {
    if (socket_ != ENET_SOCKET_NULL) enet_socket_destroy(socket_);
  }
  bool ok() const { return socket_ != ENET_SOCKET_NULL; }
  bool Send(const ENetAddress& to, const std::vector<std::uint8_t>& bytes) {
    ENetBuffer buffer;
    buffer.data = const_cast<std::uint8_t*>(bytes.data());
    buffer.dataLength = bytes.size();
    return enet_socket_send(socket_, &to, &buffer, 1) == static_cast<int>(bytes.size());
  }
  // The next datagram from `from` within waitMs; empty when none came.
  std::vector<std::uint8_t> Receive(const ENetAddress& from, int waitMs) {
    // The deadline is fixed before the loop, so wake-ups that bring nothing for this server do not
    // stretch the wait.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return {};
      enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
      if (enet_socket_wait(socket_, &condition, static_cast<enet_uint32>(left)) != 0) return {};
      if ((condition & ENET_SOCKET_WAIT_RECEIVE) == 0) continue;
      std::vector<std::uint8_t> bytes(kReceiveBufferBytes);
      ENetBuffer buffer;
      buffer.data = bytes.data();
      buffer.dataLength = bytes.size();
      ENetAddress sender{};
      const int got = enet_socket_receive(socket_, &sender, &buffer, 1);
      // A failed or zero-length read is skipped, and waiting goes on until the deadline.
      if (got <= 0) continue;
      // Anything from elsewhere is not the server's answer.
      if (sender.host != from.host || sender.port != from.port) continue;
      bytes.resize(static_cast<std::size_t>(got));
      return bytes;
    }
  }

 private:
  ENetSocket socket_;
};

AskResult Failed(const std::string& why) {
  AskResult result;
  result.error = why;
  return result;
}

}  // namespace

bool SplitHostPort(const std::string& text, std::string* host, std::uint16_t* port) {
  // The last colon splits, so "a:b:80" gives host "a:b" and port 80. With no colon, substr takes
  // the whole text as the host.
  const std::size_t colon = text.rfind(':');
  *host = text.substr(0, colon);
  *port = kDefaultQueryPort;
  if (host->empty()) return false;
  if (colon == std::string::npos) return true;
  const std::string digits = text.substr(colon + 1);
  // Capping the digits at five keeps strtol far from overflow. "65536" passes this check and fails
  // the range check below.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const long value = std::strtol(digits.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

AskResult AskServer(const std::string& host, std::uint16_t port, int timeoutMs) {
  if (!EnetReady()) return Failed("cannot start the network library");
  ENetAddress server{};
  server.port = port;
  if (enet_address_set_host(&server, host.c_str()) != 0) return Failed("cannot resolve " + host);
  Socket socket;
  if (!socket.ok()) return Failed("cannot open a UDP socket");
  // With the default 3000 ms and 3 attempts, each wait is 1000 ms. A timeout under 3 ms still
  // waits 1 ms per attempt.
  const int waitMs = std::max(timeoutMs / kRequestAttempts, 1);

  AskResult result;
  Request request;
  int attempts = 0;
  int challenges = 0;
  int pages = 0;
  while (attempts < kRequestAttempts) {
    const Clock::time_point sent = Clock::now();
    if (!socket.Send(server, EncodeRequest(request))) return Failed("cannot send to " + host);
    const std::vector<std::uint8_t> reply = socket.Receive(server, waitMs);
    // Only a silent wait uses up an attempt; a challenge or a page does not.
    if (reply.empty()) {
      ++attempts;
      continue;
    }
    if (const std::optional<std::uint32_t> token = DecodeChallenge(reply.data(), reply.size())) {
      // The fourth challenge since the last page ends the ask.
      if (++challenges > kMostChallenges) return Failed("the server does not take its own challenge");
      request.token = *token;
      continue;
    }
    const std::optional<Info> page = DecodeAnswer(reply.data(), reply.size());
    if (!page) return Failed("the server's answer is not readable");
    // The first page alone sets the name, version, counts and round trip. Its list is cleared here
    // because the next line appends every page's list, this one's included.
    if (pages++ == 0) {
      result.info = *page;
      result.info.list.clear();
      result.roundTripMs =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
    }
    result.info.list.insert(result.info.list.end(), page->list.begin(), page->list.end());
    // An empty page also ends the ask, since the next first id could not move past it.
    if (!page->more || page->list.empty() || pages >= kMostPages) {
      result.info.more = false;
      result.ok = true;
      return result;
    }
    // If the last listed id is 41, the next page is asked from 42. The token is kept for that
    // request.
    request.firstId = static_cast<std::uint16_t>(page->list.back().id + 1);
    // Each new page gets a fresh set of attempts and challenges.
    attempts = 0;
    challenges = 0;
  }
  return Failed("no answer from " + host + ":" + std::to_string(port));
}

}  // namespace orv::query
