// A game mode's effects on one player's screen, played for real: an orvgame
// process with orvclient loaded joins a small server of the test's own on the
// loopback, which offers the extension's "screen" feature and sends each
// effect; the game's record shows them, and shows them all undone once the
// server ends the player's mode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "gamehost/client_game.h"
#include "net/transport.h"
#include "protocol/extension.h"
#include "protocol/messages.h"

namespace gamehost::play {
namespace {

namespace net = orv::net;

// Guards against a hung run only; each point is reached within seconds.
constexpr int kGuardMs = 30000;
constexpr int kStepMs = 5;

// The server's side: takes the game's connection and answers as the test
// says; its transport runs its own service thread.
class ScreenServer {
 public:
  ScreenServer() : m_Peer(net::Peer::Create()) {
    m_Peer->Startup(4, 0);
    m_Peer->SetMaximumIncomingConnections(4);
  }
  std::uint16_t Port() const { return m_Peer->GetLocalPort(); }

  // The next text from the client (transport events skipped); empty when
  // none comes in time.
  std::string NextText() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (std::chrono::steady_clock::now() < end) {
      net::Packet* packet = m_Peer->Receive();
      if (packet == nullptr) {
        m_Peer->WaitForPacket(kStepMs);
        continue;
      }
      const bool event = orv::protocol::IsTransportEvent(packet->data.data(), packet->length());
      const std::string text = orv::protocol::TextFromPayload(packet->data.data(), packet->length()).text;
      m_Client = packet->systemAddress;
      m_Peer->DeallocatePacket(packet);
      if (!event) return text;
    }
    return "";
  }
  // The next text that is not a move or another report of the player's own.
  std::string NextTextBut(const std::string& prefix) {
    std::string text;
    do {
      text = NextText();
    } while (!text.empty() && text.rfind(prefix, 0) == 0);
    return text;
  }
  void Send(const orv::protocol::Message& message) {
    m_Peer->Send(message.data(), message.size(), net::MEDIUM_PRIORITY, net::RELIABLE_SEQUENCED, 0, m_Client, false);
  }
  void SendScreen(const std::string& body) {
    orv::protocol::Message message;
    ASSERT_TRUE(orv::protocol::MakeFeatureMessage(orv::protocol::Feature::kScreen, body, &message)) << body;
    Send(message);
  }

 private:
  std::unique_ptr<net::Peer> m_Peer;
  net::Address m_Client;
};

// The coloured map markers at this place.
int MarkersAt(const Frame& f, double x, double y) {
  int n = 0;
  for (const auto& b : PlaceMarkers(f)) {
    if (b["x"] == x && b["y"] == y && b["colour"] != 0) ++n;
  }
  return n;
}

int Markers(const Frame& f) { return static_cast<int>(PlaceMarkers(f).size()); }

bool EveryEffectShows(const Frame& f) {
  const auto* me = Local(f);
  return me != nullptr && (*me)["x"] == 100 && f["player"]["control"] == false &&
         Centred(f) == std::vector<std::string>{"Round 1"} && MarkersAt(f, 300, 400) == 1 && MarkersAt(f, -50, 60) == 1 &&
         TextsAt(f, kHudX).size() == 2;
}

class ClientScreen : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::printf("--- %s\n%s", m_Game.Dir().c_str(), m_Game.Log().c_str());
  }

  // The game plays `script`; the server joins it, takes its take of the
  // extension and sends every effect.
  void JoinAndSendEveryEffect(const std::string& script) {
    ASSERT_NE(m_Server.Port(), 0);
    ASSERT_TRUE(m_Game.Start(ClientGame(MpIni(m_Server.Port(), "screen"), script)));

    ASSERT_EQ(m_Server.NextText(), "connect");
    m_Server.Send(orv::protocol::MakeAccept());
    ASSERT_EQ(m_Server.NextText(), "name screen");
    m_Server.Send(orv::protocol::MakeConnectedOk());
    m_Server.Send(orv::protocol::MakeOffer(orv::protocol::FeatureSet::All()));
    ASSERT_EQ(m_Server.NextTextBut("move"), "ext 1 car screen");
    for (const char* body : {"pos 100.00 200.00 20.00 90", "freeze 1", "announce 10000 Round 1", "hud 1 Score 5",
                             "hud 2 ~r~red", "mark 1 300.00 400.00 10.00", "mark 2 -50.00 60.00 0.00"}) {
      m_Server.SendScreen(body);
    }
  }

  ScreenServer m_Server;
  GameProcess m_Game;
};

TEST_F(ClientScreen, EachEffectShowsInTheGameAndTheServersEndOfTheModeUndoesThemAll) {
  JoinAndSendEveryEffect("10 key F1\n");
  if (HasFatalFailure()) return;
  const auto shown = m_Game.Record().WaitFor(EveryEffectShows, kGuardMs);
  ASSERT_TRUE(shown);
  const auto* me = Local(*shown);
  EXPECT_EQ((*me)["y"], 200);
  EXPECT_EQ((*me)["z"], 20);
  EXPECT_EQ((*me)["heading"], 90);
  EXPECT_EQ(TextsAt(*shown, kHudX), (std::vector<std::string>{"Score 5", "-r-red"}));

  // One marker goes; the player gets control back.
  m_Server.SendScreen("unmark 2");
  m_Server.SendScreen("freeze 0");
  const std::size_t before = m_Game.Record().Frames().size();
  EXPECT_TRUE(m_Game.Record().WaitFor(
      [](const Frame& f) { return Markers(f) == 1 && f["player"]["control"] == true; }, kGuardMs, before));

  // The server ends the mode: nothing of the screen stays.
  m_Server.SendScreen("freeze 1");
  m_Server.Send(orv::protocol::MakeDisconnectOf(orv::protocol::kOwnDisconnectId));
  const std::size_t beforeEnd = m_Game.Record().Frames().size();
  const auto ended = m_Game.Record().WaitFor(
      [](const Frame& f) {
        for (const auto& p : f["prints"]) {
          if (p["text"].get<std::string>().find("The server ended multiplayer mode") != std::string::npos) return true;
        }
        return false;
      },
      kGuardMs, beforeEnd);
  ASSERT_TRUE(ended);
  const std::size_t afterEnd = m_Game.Record().Frames().size();
  ASSERT_TRUE(m_Game.Record().WaitFor(NothingOfTheScreenStays, kGuardMs, afterEnd - 1));
  ExpectNoFaults(m_Game.Record().Frames());
}

// The player quits while every effect shows: the game's last frame finds no
// marker left (which the stand-in would name as a fault) and the control back.
TEST_F(ClientScreen, APlayerWhoQuitsLeavesNothingOfTheScreenBehind) {
  constexpr int kQuitFrame = 250, kLastFrame = 270;
  JoinAndSendEveryEffect("10 key F1\n" + std::to_string(kQuitFrame) + " end-scripts\n" + std::to_string(kLastFrame) +
                         " end\n");
  if (HasFatalFailure()) return;
  const auto shown = m_Game.Record().WaitFor(EveryEffectShows, kGuardMs);
  ASSERT_TRUE(shown);
  ASSERT_LT((*shown)["frame"].get<int>(), kQuitFrame) << "the effects came too late to be seen before the quit";
  const std::optional<int> exit = m_Game.Process().WaitExit(kGuardMs);
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, 0);
  m_Game.Record().Poll();
  const Frame& last = m_Game.Record().Frames().back();
  EXPECT_GE(last["frame"].get<int>(), kLastFrame - 1);
  EXPECT_TRUE(NothingOfTheScreenStays(last)) << last.dump();
  ExpectNoFaults(m_Game.Record().Frames());
}

}  // namespace
}  // namespace gamehost::play
