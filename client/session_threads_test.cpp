// The session as the game runs it, with its receive and sender threads: over
// the real transport against a stand-in server on loopback (the adapter's
// path), and over the in-memory network where no answer is needed. The
// session's logic is tested in simulated time in session_test.cpp.
#include "client/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "client/test_world.h"
#include "net/memory_link.h"
#include "protocol/messages.h"

namespace orv::client {
namespace {

constexpr int kEventTimeoutMs = 10000;
constexpr int kStepMs = 5;

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventTimeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::SleepMs(kStepMs);
  }
  return true;
}

class StandInServer {
 public:
  StandInServer() : peer_(net::Peer::Create()) {
    peer_->Startup(4, 0);
    peer_->SetMaximumIncomingConnections(4);
  }
  std::uint16_t Port() const { return peer_->GetLocalPort(); }
  // The next text from a client (events are skipped); empty on time-out.
  std::string NextText() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (net::Packet* packet = peer_->Receive()) {
        const bool isEvent = protocol::IsTransportEvent(packet->data.data(), packet->length());
        const std::string text = protocol::TextFromPayload(packet->data.data(), packet->length()).text;
        client_ = packet->systemAddress;
        peer_->DeallocatePacket(packet);
        if (!isEvent) return text;
      } else {
        peer_->WaitForPacket(kStepMs);
      }
    }
    return "";
  }
  void Send(const protocol::Message& message) {
    peer_->Send(message.data(), message.size(), net::MEDIUM_PRIORITY, net::RELIABLE_SEQUENCED, 0, client_, false);
  }

 private:
  std::unique_ptr<net::Peer> peer_;
  net::Address client_;
};

class SessionThreadsTest : public ::testing::Test {
 protected:
  SessionThreadsTest() {
    std::strcpy(state_.config.serverHost, "127.0.0.1");
    state_.config.serverPort = server_.Port();
    std::strcpy(state_.config.playerName, "Me");
  }
  ChatLines Chat() { return chat_.Snapshot(); }
  // Starts the session and plays the server's side of the hand-shake.
  void Join(Session& session) {
    session.Start(game_);
    ASSERT_EQ(server_.NextText(), "connect");
    server_.Send(protocol::MakeAccept());
    ASSERT_EQ(server_.NextText(), "name Me");
    ASSERT_TRUE(WaitFor([this] { return state_.accepted == 1; }));
  }

  testing::KeptLog log_;
  testing::TestWorld game_;
  StandInServer server_;
  ClientState state_;
  EventQueue events_;
  RemotePlayers players_;
  ChatHistory chat_;
};

TEST_F(SessionThreadsTest, JoinsPlaysAndSaysGoodbye) {
  Session session(state_, events_, players_, chat_);
  session.Start(game_);
  session.Start(game_);  // F1 again before the answer: the first connection is released
  // Every "connect" is accepted: the first peer may have got one out in time.
  std::string text;
  while ((text = server_.NextText()) == "connect") server_.Send(protocol::MakeAccept());
  ASSERT_EQ(text, "name Me");
  ASSERT_TRUE(WaitFor([this] { return state_.accepted == 1; }));

  server_.Send(protocol::MakeConnectAbout(2, "Bob"));
  server_.Send(protocol::MakeConnectedOk());
  ASSERT_TRUE(WaitFor([this] { return Chat().line[15][0] != '\0'; }));
  EXPECT_STREQ(Chat().line[15], "Connected .. ok");
  PendingEvent event;
  ASSERT_TRUE(events_.Take(&event));
  EXPECT_EQ(event.playerId, 2);

  {
    platform::ScopedLock guard(state_.sampleLock);
    state_.sample = LocalSample{1, 2, 3, 1, 0, 0};
  }
  session.StartSendPass();
  EXPECT_EQ(server_.NextText(), "move 1.000000 2.000000 3.000000 1");
  session.Finish();
  // The last move may have been settled (sent again) before the goodbye.
  while ((text = server_.NextText()) == "move 1.000000 2.000000 3.000000 1") {
  }
  EXPECT_EQ(text, "disconnect");
  EXPECT_FALSE(session.Started());
  // Every packet the receive threads took is counted ("accept", the join,
  // the chat line at least), and the CPU time is published as a thread ends.
  EXPECT_GE(state_.messagesReceived.load(), 3u);
  EXPECT_GT(state_.receiveCpuUs.load(), 0u);
}

// A held key takes a sample and runs a send pass in every iteration: the
// moves go out through the one sender thread, and no thread is started.
TEST_F(SessionThreadsTest, MovingStartsNoThread) {
  Session session(state_, events_, players_, chat_);
  Join(session);
  if (HasFatalFailure()) return;
  const std::uint64_t threadsAtStart = state_.networkThreadsStarted;
  constexpr int kPasses = 50;
  for (int pass = 1; pass <= kPasses; ++pass) {
    {
      platform::ScopedLock guard(state_.sampleLock);
      state_.sample = LocalSample{static_cast<float>(pass), 0, 0, 1, 0, 0};
    }
    session.StartSendPass();
  }
  EXPECT_EQ(state_.networkThreadsStarted, threadsAtStart);
  // Moves may merge or be lost on the way; the newest one arrives (settled).
  std::string text;
  while (!(text = server_.NextText()).empty() && text != "move 50.000000 0.000000 0.000000 1") {
  }
  EXPECT_EQ(text, "move 50.000000 0.000000 0.000000 1");
  session.Finish();
  while ((text = server_.NextText()).rfind("move ", 0) == 0) {
  }
  EXPECT_EQ(text, "disconnect");
}

// The module's detach stops both threads within its bounded wait, whatever
// they were doing; no answer from anyone is needed, so no socket either.
TEST(SessionThreads, UnloadWithoutAnEndStopsTheThreads) {
  testing::KeptLog log;
  testing::TestWorld game;
  net::MemoryNetwork network;
  net::EndpointSettings serverSettings;
  serverSettings.maxIncoming = 4;
  std::unique_ptr<net::MemoryLink> server = network.Open(serverSettings);
  ClientState state;
  std::strcpy(state.config.serverHost, "127.0.0.1");
  state.config.serverPort = server->address().port;
  EventQueue events;
  RemotePlayers players;
  ChatHistory chat;
  SessionOptions options;
  options.makeLink = [&network] { return std::shared_ptr<net::Link>(network.Open()); };
  auto session = std::make_unique<Session>(state, events, players, chat, options);
  session->Start(game);
  EXPECT_EQ(state.networkThreadsStarted.load(), 2u);
  network.Step(50);  // the hand-shake on its way, whenever the receive thread looks
  for (int i = 0; i < 20; ++i) session->StartSendPass();
  session->StopForUnload();
  EXPECT_FALSE(session->Started());
  for (const auto& line : log.Lines()) EXPECT_NE(line.first, "WARN") << line.second;
  session.reset();
}

}  // namespace
}  // namespace orv::client
