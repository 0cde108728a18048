// The session over a real transport, against a stand-in server in the test.
#include "client/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "client/test_game.h"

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
        const bool isEvent = packet->data.empty() || packet->data[0] < 32;
        std::string text = isEvent ? "" : std::string(reinterpret_cast<const char*>(packet->data.data()));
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

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    std::strcpy(state_.config.serverHost, "127.0.0.1");
    state_.config.serverPort = server_.Port();
    std::strcpy(state_.config.playerName, "Me");
  }
  ChatLines Chat() { return chat_.Snapshot(); }
  // Starts the session and plays the server's side of the hand-shake.
  void Join(Session& session) {
    session.Start();
    ASSERT_EQ(server_.NextText(), "connect");
    server_.Send(protocol::MakeAccept());
    ASSERT_EQ(server_.NextText(), "name Me");
    ASSERT_TRUE(WaitFor([this] { return state_.accepted == 1; }));
  }

  testing::FakeGame game_;
  StandInServer server_;
  ClientState state_;
  EventQueue events_;
  RemotePlayers players_;
  ChatHistory chat_;
};

TEST_F(SessionTest, JoinsPlaysAndSaysGoodbye) {
  Session session(state_, events_, players_, chat_);
  session.Start();
  session.Start();  // F1 again before the answer: the first connection is released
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
  EXPECT_EQ(event.joinedId, 2);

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

TEST_F(SessionTest, TheLastMoveIsSentAgainOnceTheLocalPlayerStops) {
  Session session(state_, events_, players_, chat_);
  Join(session);
  if (HasFatalFailure()) return;
  for (float x : {1.0f, 2.0f}) {
    {
      platform::ScopedLock guard(state_.sampleLock);
      state_.sample = LocalSample{x, 0, 0, 1, 0, 0};
    }
    session.StartSendPass();
    ASSERT_EQ(server_.NextText().rfind("move ", 0), 0u);
  }
  // Moves may be lost on the way; the newest, once nothing follows it, is
  // sent again reliably so the others see where the player stopped.
  EXPECT_EQ(server_.NextText(), "move 2.000000 0.000000 0.000000 1");
  session.Finish();
  EXPECT_EQ(server_.NextText(), "disconnect");
}

// A held key takes a sample and runs a send pass in every iteration: the
// moves go out through the one sender thread, and no thread is started.
TEST_F(SessionTest, MovingStartsNoThread) {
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

TEST_F(SessionTest, UnloadWithoutAnEndStopsTheThreads) {
  auto session = std::make_unique<Session>(state_, events_, players_, chat_);
  session->Start();
  ASSERT_EQ(server_.NextText(), "connect");
  for (int i = 0; i < 20; ++i) session->StartSendPass();
  session->StopForUnload();
  EXPECT_FALSE(session->Started());
  for (const auto& line : game_.logLines) EXPECT_NE(line.first, "WARN") << line.second;
  session.reset();
}

}  // namespace
}  // namespace orv::client
