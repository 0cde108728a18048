// The panel's streams: a client that reads gets event after event, one that
// does not is closed once too much waits for it, and the bound of streams.
#include "server/panel_stream.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orv;
using namespace orv::server;

constexpr int kLimitMs = 20000;  // generous: events are awaited, not timed
constexpr std::size_t kBigEventBytes = 100 * 1024;

// A connected pair of sockets, the stream's end non-blocking.
struct Pair {
  int stream = -1;
  int client = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    stream = fds[0];
    client = fds[1];
  }
  ~Pair() { close(client); }  // the stream's end belongs to PanelStreams
};

// True once `pass` holds, false when the limit ran out first.
template <typename Pass>
bool Within(Pass pass) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  while (!pass()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the writer's thread does the work
  }
  return true;
}

class PanelStreamsTest : public ::testing::Test {
 protected:
  PanelStreamsTest() { board_.Publish(std::make_shared<StatusSnapshot>()); }
  StatusBoard board_;
  PanelStreams streams_{board_, [] { return net::Millis{0}; },
                        [](const StatusSnapshot&, net::Millis) { return std::string(kBigEventBytes, 'x'); }};
};

TEST_F(PanelStreamsTest, AReaderGetsEventsAndAStalledOneIsClosed) {
  Pair reader;
  Pair stalled;
  ASSERT_TRUE(streams_.Adopt(reader.stream, "HEAD\r\n\r\n"));
  ASSERT_TRUE(streams_.Adopt(stalled.stream, "HEAD\r\n\r\n"));
  std::string got;
  std::size_t events = 0;
  // The reader reads on while the stalled one's bytes pile up; it is closed
  // and the reader is not.
  EXPECT_TRUE(Within([&] {
    char chunk[65536];
    for (ssize_t n; (n = recv(reader.client, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t at; (at = got.find("\n\n")) != std::string::npos; got.erase(0, at + 2)) ++events;
    return streams_.Count() == 1;
  }));
  EXPECT_GE(events, 2u);
  pollfd p{stalled.client, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1);
  // Its end reads what was sent and then the close.
  char chunk[65536];
  ssize_t n;
  while ((n = recv(stalled.client, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
  }
  EXPECT_EQ(n, 0);
}

TEST(PanelStreams, RefusesAStreamBeyondTheBound) {
  StatusBoard board;
  board.Publish(std::make_shared<StatusSnapshot>());
  // Events small enough that no stream here is closed for not reading.
  PanelStreams streams(board, [] { return net::Millis{0}; }, [](const StatusSnapshot&, net::Millis) { return "{}"; });
  std::vector<std::unique_ptr<Pair>> pairs;
  for (std::size_t i = 0; i < kPanelMaxStreams; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    EXPECT_TRUE(streams.Adopt(pairs.back()->stream, "")) << i;
  }
  Pair beyond;
  EXPECT_FALSE(streams.Adopt(beyond.stream, ""));
  // A client that goes frees its place.
  close(pairs.back()->client);
  pairs.back()->client = -1;
  EXPECT_TRUE(Within([&] { return streams.Count() < kPanelMaxStreams; }));
  Pair again;
  EXPECT_TRUE(streams.Adopt(again.stream, ""));
}

}  // namespace
