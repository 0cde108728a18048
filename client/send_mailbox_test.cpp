#include "client/send_mailbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orv::client {
namespace {

constexpr std::uint32_t kLongWaitMs = 60 * 1000;  // a limit only: the waits below end on an event

protocol::Message Move(float x) { return protocol::MakeMove(x, 0, 0, 1); }

std::vector<std::string> Drain(SendMailbox& mailbox) {
  std::vector<std::string> texts;
  protocol::Message message;
  while (mailbox.Take(&message, 0)) texts.emplace_back(message.text, message.length);
  return texts;
}

// A stalled sender: nothing is taken while a held key keeps posting.
TEST(SendMailbox, WhileNothingIsTakenMovesMergeToTheNewestAndEventsKeepTheirOrder) {
  SendMailbox mailbox;
  mailbox.Post(Move(1));
  mailbox.Post(protocol::MakeDuck(1));
  for (int x = 2; x <= 1000; ++x) mailbox.Post(Move(static_cast<float>(x)));
  mailbox.Post(protocol::MakeJump());
  mailbox.Post(protocol::MakeChat("hello all"));
  EXPECT_EQ(mailbox.Size(), 4u);
  EXPECT_EQ(mailbox.Merged(), 999u);
  EXPECT_EQ(Drain(mailbox), std::vector<std::string>({"move 1000.000000 0.000000 0.000000 1", "duck 1", "jump",
                                                      "hello all"}));
  // Once taken, the next move waits on its own again.
  mailbox.Post(Move(5));
  EXPECT_EQ(Drain(mailbox), std::vector<std::string>({"move 5.000000 0.000000 0.000000 1"}));
}

TEST(SendMailbox, TheLastMessageGetsInWhenFullGoesLastAndClosesTheMailbox) {
  SendMailbox mailbox;
  for (std::size_t i = 0; i < SendMailbox::kHardLimitMessages; ++i) {
    ASSERT_TRUE(mailbox.Post(protocol::MakeChat("line")));
  }
  EXPECT_FALSE(mailbox.Post(protocol::MakeChat("one too many")));
  EXPECT_FALSE(mailbox.Post(Move(1)));  // no move waits to merge into
  EXPECT_TRUE(mailbox.PostLast(protocol::MakeDisconnect()));
  EXPECT_FALSE(mailbox.Post(protocol::MakeChat("after the end")));
  EXPECT_FALSE(mailbox.PostLast(protocol::MakeDisconnect()));
  EXPECT_FALSE(mailbox.Drained());

  const auto texts = Drain(mailbox);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "disconnect");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "disconnect"), 1);
  EXPECT_TRUE(mailbox.Drained());
}

// The sender sleeps in Take; a post or a close from another thread wakes it.
TEST(SendMailbox, APostOrACloseWakesAWaitingTake) {
  SendMailbox mailbox;
  protocol::Message message;
  EXPECT_FALSE(mailbox.Take(&message, 0));

  platform::Thread poster = platform::StartThread(
      [](void* raw) { static_cast<SendMailbox*>(raw)->Post(protocol::MakeJump()); }, &mailbox);
  ASSERT_NE(poster, nullptr);
  std::string taken;
  while (taken.empty()) {
    if (mailbox.Take(&message, kLongWaitMs)) taken = message.text;
  }
  platform::JoinThread(poster);
  EXPECT_EQ(taken, "jump");

  platform::Thread closer =
      platform::StartThread([](void* raw) { static_cast<SendMailbox*>(raw)->Close(); }, &mailbox);
  ASSERT_NE(closer, nullptr);
  while (!mailbox.Drained()) EXPECT_FALSE(mailbox.Take(&message, kLongWaitMs));
  platform::JoinThread(closer);
}

}  // namespace
}  // namespace orv::client
