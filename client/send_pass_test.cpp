#include "client/send_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace orv::client {
namespace {

class RecordingSender final : public Sender {
 public:
  explicit RecordingSender(platform::Mutex* lock) : lock_(lock) {}
  void Send(const protocol::Message& message) override {
    platform::ScopedLock guard(lock_);
    sent.emplace_back(message.text, message.length);
  }
  std::vector<std::string> sent;

 private:
  platform::Mutex* lock_;
};

class SendPassTest : public ::testing::Test {
 protected:
  SendPassTest() : lock_(platform::CreateMutex()), sender_(lock_) {}
  ~SendPassTest() override { platform::DestroyMutex(lock_); }
  void Sample(int ducking, int inAir) {
    platform::ScopedLock guard(state_.sampleLock);
    state_.sample = LocalSample{1, 2, 3, 1, ducking, inAir};
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& s : sender_.sent) n += s == text;
    return n;
  }

  ClientState state_;
  platform::Mutex* lock_;
  RecordingSender sender_;
};

TEST_F(SendPassTest, MoveEveryTimeDuckAndJumpOncePerChange) {
  Sample(0, 0);
  RunSendPass(state_, sender_);
  Sample(1, 1);
  RunSendPass(state_, sender_);
  RunSendPass(state_, sender_);
  Sample(1, 0);
  RunSendPass(state_, sender_);
  EXPECT_EQ(sender_.sent, std::vector<std::string>({
                              "move 1.000000 2.000000 3.000000 1",
                              "move 1.000000 2.000000 3.000000 1", "duck 1", "jump",
                              "move 1.000000 2.000000 3.000000 1",
                              "move 1.000000 2.000000 3.000000 1", "jump",
                          }));
}

// Many passes at once, as when the loop starts workers faster than they end:
// each change and the chat line still go out once.
TEST_F(SendPassTest, OverlappingPassesSendEachChangeAndTheLineOnce) {
  for (int round = 0; round < 20; ++round) {
    sender_.sent.clear();
    Sample(round % 2 == 0 ? 1 : 0, round % 2 == 0 ? 1 : 0);
    {
      platform::ScopedLock guard(state_.chatLock);
      std::strcpy(state_.chatOutLine, "hello all");
      state_.chatState = kChatReady;
    }
    std::vector<std::thread> passes;
    for (int i = 0; i < 8; ++i) passes.emplace_back([this] { RunSendPass(state_, sender_); });
    for (auto& pass : passes) pass.join();
    EXPECT_EQ(Count("hello all"), 1);
    EXPECT_EQ(Count(round % 2 == 0 ? "duck 1" : "duck 0"), 1);
    EXPECT_EQ(Count("jump"), 1);
    EXPECT_EQ(state_.chatState, kChatIdle);
    EXPECT_STREQ(state_.chatOutLine, "");
  }
}

TEST_F(SendPassTest, ALineStillTypedIsNotSentAndTheLastPassSaysOnlyDisconnect) {
  Sample(1, 1);
  {
    platform::ScopedLock guard(state_.chatLock);
    std::strcpy(state_.chatOutLine, "half");
    state_.chatState = kChatTyping;
  }
  state_.leaving = true;
  RunSendPass(state_, sender_);
  EXPECT_EQ(sender_.sent, std::vector<std::string>({"disconnect"}));
  state_.leaving = false;
  sender_.sent.clear();
  RunSendPass(state_, sender_);
  EXPECT_EQ(Count("half"), 0);
}

}  // namespace
}  // namespace orv::client
