/*
 * Checks DeliveryFor on each message kind. Only a client's move or the server's relay of one goes
 * unreliable on kMoveChannel. kSettling makes a move reliable on that same channel and leaves
 * every other message reliable on kEventChannel.
 */
#include "protocol/delivery.h"

#include <gtest/gtest.h>

namespace orv::protocol {
namespace {

TEST(DeliveryTest, OnlyMovesTravelUnreliablyOnTheirOwnChannel) {
  struct Case {
    const char* what;
    Message message;
    bool reliable;
    std::uint8_t channel;
  };
  // The chat row holds move-shaped text yet stays an event. MakeChat keeps it from parsing as a
  // move at either side, so IsMove is false.
  const Case cases[] = {
      {"client move", MakeMove(1, 2, 3, 1), false, kMoveChannel},
      {"relayed move", MakeRelay(MakeMove(1, 2, 3, 0).text, 7), false, kMoveChannel},
      {"pos", MakePos(1, 2, 3), true, kEventChannel},
      {"duck", MakeDuck(1), true, kEventChannel},
      {"jump relay", MakeRelay("jump", 2), true, kEventChannel},
      {"chat that looks like a move", MakeChat("move 1.000000 2.000000 3.000000 1"), true, kEventChannel},
      {"chat relay", MakeChatRelay("move", "1 2 3 1"), true, kEventChannel},
      {"connect", MakeConnectAbout(3, "bob"), true, kEventChannel},
      {"disconnect", MakeDisconnectOf(3), true, kEventChannel},
      {"ok", MakeOk(), true, kEventChannel},
  };
  for (const Case& c : cases) {
    // The default urgency, kRoutine, is used here, so a move comes back unreliable.
    const net::Delivery d = DeliveryFor(c.message);
    EXPECT_EQ(d.reliable, c.reliable) << c.what;
    EXPECT_EQ(d.channel, c.channel) << c.what;
  }
}

TEST(DeliveryTest, SettlingMoveIsReliableOnTheMoveChannelAndOthersStayAsTheyAre) {
  const net::Delivery settled = DeliveryFor(MakeMove(1, 2, 3, 1), Urgency::kSettling);
  EXPECT_TRUE(settled.reliable);
  EXPECT_EQ(settled.channel, kMoveChannel);
  // Settling only changes a move's reliability. A chat passed kSettling still goes reliable on
  // kEventChannel.
  const net::Delivery chat = DeliveryFor(MakeChat("hi"), Urgency::kSettling);
  EXPECT_TRUE(chat.reliable);
  EXPECT_EQ(chat.channel, kEventChannel);
}

}  // namespace
}  // namespace orv::protocol
