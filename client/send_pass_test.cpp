/*
 * Tests RunSendPass and HeldPoseDue by recording each message a pass hands to its Sender, with no
 * socket. The fixture owns one ClientState and a mutex guarding the recorded list, so passes on
 * several threads can append at once. Sample writes the local sample under the sample lock, as the
 * script loop does, and Count tallies exact texts. The tests cover moves on every pass, duck and
 * jump only on change, the chat line claimed once, a lone "disconnect" when leaving, and the car
 * pose's feature and timing rules.
 */
#include "client/send_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/extension.h"

namespace orv::client {
namespace {

class RecordingSender final : public Sender {
 public:
  explicit RecordingSender(platform::Mutex* lock) : lock_(lock) {}
  // Overlapping passes call Send from several threads; the lock keeps their appends from racing.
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
    // Position 1,2,3 on foot, which every expected move text below shows; only ducking and inAir
    // vary.
    state_.sample = LocalSample{1, 2, 3, 1, ducking, inAir};
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& s : sender_.sent) n += s == text;
    return n;
  }

  ClientState state_;
  // Declared before sender_, so the mutex exists before sender_ is built with it.
  platform::Mutex* lock_;
  RecordingSender sender_;
};

TEST_F(SendPassTest, MoveEveryTimeDuckAndJumpOncePerChange) {
  Sample(0, 0);
  RunSendPass(state_, sender_);
  Sample(1, 1);
  RunSendPass(state_, sender_);
  // Same sample again: sentDucking and sentInAir already match it, so this pass sends only a move.
  RunSendPass(state_, sender_);
  Sample(1, 0);
  // inAir going back from 1 to 0 is also a change, so "jump" goes once more.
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
    // Alternating 1 and 0 makes every round a change from the last, so duck and jump each go
    // exactly once.
    Sample(round % 2 == 0 ? 1 : 0, round % 2 == 0 ? 1 : 0);
    {
      platform::ScopedLock guard(state_.chatLock);
      std::strcpy(state_.chatOutLine, "hello all");
      state_.chatState = kChatReady;
    }
    std::vector<std::thread> passes;
    // All eight race on one state; only the first to take the sample lock or the chat lock sees
    // each change or the ready line.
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
    // kChatTyping is not kChatReady, so ClaimChatLine leaves the line where it is.
    state_.chatState = kChatTyping;
  }
  // A leaving pass returns after "disconnect", before comparing any sample.
  state_.leaving = true;
  RunSendPass(state_, sender_);
  EXPECT_EQ(sender_.sent, std::vector<std::string>({"disconnect"}));
  state_.leaving = false;
  sender_.sent.clear();
  RunSendPass(state_, sender_);
  EXPECT_EQ(Count("half"), 0);
}

// The pose goes as "ext car HEADING MODEL" after the move, only while the
// server took "car" and only from a sample that carries one.
TEST_F(SendPassTest, APoseGoesOnlyToAServerThatTookCarAndOnlyWhenDue) {
  const auto pass = [this](bool posed, int heading, std::uint64_t atUs) {
    {
      platform::ScopedLock guard(state_.sampleLock);
      state_.sample = LocalSample{1, 2, 3, 0, 0, 0};
      // Fields in order: whether the sample carries a pose, the pose as heading and model, and the
      // sample time.
      state_.poseSample = PoseSample{posed, {heading, 1264745248}, atUs};
    }
    sender_.sent.clear();
    RunSendPass(state_, sender_);
    return sender_.sent;
  };
  const std::string move = "move 1.000000 2.000000 3.000000 0";
  EXPECT_EQ(pass(true, 90, 0), std::vector<std::string>({move}));  // no feature taken
  state_.serverFeatures = protocol::FeatureSet().With(protocol::Feature::kScreen).bits();
  EXPECT_EQ(pass(true, 90, 0), std::vector<std::string>({move}));
  state_.serverFeatures = protocol::FeatureSet::All().bits();
  EXPECT_EQ(pass(false, 90, 0), std::vector<std::string>({move}));  // sampled before the take
  EXPECT_EQ(pass(true, 90, 0), std::vector<std::string>({move, "ext car 90 1264745248"}));
  // A 30-degree turn one microsecond after the last sent pose is held back by the rate instead of
  // sent.
  EXPECT_EQ(pass(true, 120, 1), std::vector<std::string>({move}));
  EXPECT_TRUE(state_.poseHeldBack);  // the turn waits for the rate...
  // The pose sent at 0 set sentPose.atUs to 0, so the held turn is due from kPoseIntervalUs on.
  EXPECT_FALSE(HeldPoseDue(state_, kPoseIntervalUs - 1));
  EXPECT_TRUE(HeldPoseDue(state_, kPoseIntervalUs));  // ...and the loop passes for it in time
  EXPECT_EQ(pass(true, 120, kPoseIntervalUs), std::vector<std::string>({move, "ext car 120 1264745248"}));
  EXPECT_FALSE(state_.poseHeldBack);
  // A 5-degree turn is neither sent nor held back, so poseHeldBack stays false.
  EXPECT_EQ(pass(true, 125, 2 * kPoseIntervalUs), std::vector<std::string>({move}));
  EXPECT_FALSE(HeldPoseDue(state_, 10 * kPoseIntervalUs));  // a small turn waits for nothing
  state_.leaving = true;
  // Leaving wins over a posed sample: the pass ends before the pose is timed.
  EXPECT_EQ(pass(true, 300, 10 * kPoseIntervalUs), std::vector<std::string>({"disconnect"}));
}

}  // namespace
}  // namespace orv::client
