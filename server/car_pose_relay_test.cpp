// The "car" feature at the server: which player's pose reaches whom, written
// by the server from the values it read, at most one an interval per sender
// and always the newest in the end; what a newcomer is told; what a freed
// slot forgets; and that nobody else sees a byte of it.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/car_pose.h"
#include "protocol/extension.h"
#include "server/scripted_link.h"
#include "server/server.h"

namespace orv::server {
namespace {

using Texts = std::vector<std::string>;

const net::Address kAlice{0x0100007f, 42001};
const net::Address kBob{0x0100007f, 42002};
const net::Address kCarol{0x0100007f, 42003};
const net::Address kDave{0x0100007f, 42004};
constexpr char kInfernus[] = "1264745248";  // a model hash as a client writes it

class CarPoseRelayTest : public ::testing::Test {
 protected:
  CarPoseRelayTest() : server(link, console, ServerSettings{}, [this] { return now; }) {}

  // Joins `from` as `name`; `take` is its answer to the offer ("" for none,
  // as a base client gives).
  void Join(const net::Address& from, const std::string& name, const std::string& take) {
    link.QueueConnect(from);
    link.QueueText(from, "name " + name);
    if (!take.empty()) link.QueueText(from, take);
    server.RunPass(0);
  }
  void Say(const net::Address& from, const std::string& text) {
    link.QueueText(from, text);
    server.RunPass(0);
  }
  // Alice and Bob take "car", Carol only "screen", Dave nothing; nothing sent
  // so far is kept.
  void SeatFour() {
    Join(kAlice, "alice", "ext 1 car screen");
    Join(kBob, "bob", "ext 1 car");
    Join(kCarol, "carol", "ext 1 screen");
    Join(kDave, "dave", "");
    Clear();
  }
  void Clear() {
    link.sent.clear();
    console.str("");
  }
  bool HasPose(int id) {
    protocol::CarPose pose;
    return server.CarPoseOf(id, &pose);
  }

  ScriptedLink link;
  std::ostringstream console;
  net::Millis now = 1000000;
  Server server;
};

// Only the other takers of "car" hear a pose: not its sender (no "ok"
// either), not a client that took "screen" only, not a base client; and
// nothing of it reaches the console.
TEST_F(CarPoseRelayTest, APoseGoesOnlyToTheOtherTakersOfCar) {
  SeatFour();
  const int bot = server.AddBot("robo");
  Clear();
  Say(kAlice, std::string("ext car 90 ") + kInfernus);
  EXPECT_EQ(link.TextsTo(kBob), Texts{std::string("ok ext car 0 90 ") + kInfernus});
  EXPECT_EQ(link.sent.size(), 1u);
  EXPECT_TRUE(link.sent[0].reliable);
  EXPECT_EQ(console.str(), "");
  protocol::CarPose pose;
  ASSERT_TRUE(server.CarPoseOf(0, &pose));
  EXPECT_EQ(pose.headingDegrees, 90);
  EXPECT_EQ(pose.model, 1264745248u);
  EXPECT_FALSE(HasPose(bot));  // a bot has a pose only when the game modes give it one
  EXPECT_EQ(server.counters().received[CountIndex(protocol::Kind::Ext)], 4);  // three takes and the pose
  EXPECT_EQ(server.counters().sent[CountIndex(protocol::Kind::Ext)], 4 + 1);  // four offers and the relay
}

// A taker's text in the feature's form is never chat, whatever its body: one
// off the format is dropped without a word. From a player who did not take
// "car", the same text is the chat line it always was.
TEST_F(CarPoseRelayTest, AMalformedBodyIsDroppedAndANonTakersPoseIsChat) {
  SeatFour();
  for (const char* text : {"ext car 360 0", "ext car 90", "ext car -1 0", "ext car 090 0", "ext car 90  0",
                           "ext car 90 4294967296", "ext car +90 0", "ext car x y", "ext car 90 0 1",
                           "ext screen hud 1 hello"}) {
    SCOPED_TRACE(text);
    Say(kAlice, text);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(console.str(), "");
    EXPECT_FALSE(HasPose(0));
  }
  EXPECT_EQ(server.counters().received[CountIndex(protocol::Kind::Chat)], 0);

  for (const net::Address& who : {kCarol, kDave}) {
    Clear();
    Say(who, "ext car 90 0");
    const std::string line = std::string(who == kCarol ? "carol" : "dave") + ": ext car 90 0";
    EXPECT_EQ(link.TextsTo(who), (Texts{"ok", line}));
    EXPECT_EQ(link.TextsTo(kAlice), Texts{line});
    EXPECT_NE(console.str().find("Chat"), std::string::npos);
  }
  EXPECT_FALSE(HasPose(2));
  EXPECT_FALSE(HasPose(3));
  EXPECT_EQ(server.counters().received[CountIndex(protocol::Kind::Chat)], 2);
}

// A flood costs the others one pose an interval; what came in between is
// skipped, the newest goes when the interval is over (the pass waits no
// longer than that), and a pose the same as the last one sent goes nowhere.
TEST_F(CarPoseRelayTest, TheRateBoundKeepsTheNewestAndSendsItWhenDue) {
  SeatFour();
  Say(kAlice, "ext car 10 0");
  const net::Millis firstAt = now;
  for (int heading = 11; heading < 60; ++heading) {
    now += 1;
    Say(kAlice, "ext car " + std::to_string(heading) + " 7");
  }
  EXPECT_EQ(link.TextsTo(kBob), Texts{"ok ext car 0 10 0"});
  link.waits.clear();
  now += kCarPoseIntervalMs - 100;
  server.RunPass(kIdlePassWaitMs);
  EXPECT_EQ(link.TextsTo(kBob), Texts{"ok ext car 0 10 0"});
  ASSERT_EQ(link.waits.size(), 1u);
  EXPECT_EQ(link.waits[0].timeoutMs, firstAt + kCarPoseIntervalMs - now);

  now += 100;
  server.RunPass(0);
  EXPECT_EQ(link.TextsTo(kBob), (Texts{"ok ext car 0 10 0", "ok ext car 0 59 7"}));
  // A change and back within the interval, then the same again: the others
  // already have the newest.
  Say(kAlice, "ext car 70 7");
  Say(kAlice, "ext car 59 7");
  Say(kAlice, "ext car 59 7");
  now += kCarPoseIntervalMs;
  server.RunPass(0);
  EXPECT_EQ(link.TextsTo(kBob), (Texts{"ok ext car 0 10 0", "ok ext car 0 59 7"}));
  EXPECT_TRUE(link.TextsTo(kCarol).empty());
  EXPECT_TRUE(link.TextsTo(kDave).empty());
}

// A newcomer's take brings it, right after, the newest pose of each other
// player who has one (one still waiting for its interval included); a take
// without "car" brings none.
TEST_F(CarPoseRelayTest, ANewcomersTakeBringsTheNewestPoses) {
  Join(kAlice, "alice", "ext 1 car");
  Join(kBob, "bob", "ext 1 car");
  server.AddBot("robo");
  Say(kAlice, "ext car 180 0");
  Say(kBob, "ext car 45 1");
  Say(kBob, "ext car 46 1");  // held back: the interval is not over
  Clear();

  Join(kCarol, "carol", "");
  const std::size_t beforeTake = link.TextsTo(kCarol).size();
  Say(kCarol, "ext 1 car");
  const Texts texts = link.TextsTo(kCarol);
  EXPECT_EQ(Texts(texts.begin() + static_cast<std::ptrdiff_t>(beforeTake), texts.end()),
            (Texts{"ok ext car 0 180 0", "ok ext car 1 46 1"}));

  Join(kDave, "dave", "ext 1 screen");
  for (const std::string& text : link.TextsTo(kDave)) EXPECT_EQ(text.rfind("ok ext car", 0), std::string::npos);
}

// Whoever takes a slot next, or the same player joining again, starts
// without the last holder's pose; a pose still owed when its sender left is
// never sent.
TEST_F(CarPoseRelayTest, AFreedSlotForgetsItsPose) {
  Join(kAlice, "alice", "ext 1 car");
  Join(kBob, "bob", "ext 1 car");
  Say(kAlice, "ext car 90 0");
  Say(kAlice, "ext car 91 3");  // held back
  Say(kAlice, "disconnect");
  EXPECT_FALSE(HasPose(0));
  now += kCarPoseIntervalMs;
  Clear();
  server.RunPass(0);
  EXPECT_TRUE(link.sent.empty());

  // The same connection in again, then a newcomer: nobody hears of the old pose.
  Say(kAlice, "connect");
  Say(kAlice, "name alice");
  Say(kAlice, "ext 1 car");
  EXPECT_FALSE(HasPose(0));
  Join(kCarol, "carol", "ext 1 car");
  for (const std::string& text : link.TextsTo(kCarol)) EXPECT_NE(text, "ok ext car 0 91 3");
  // A lost connection frees its slot too.
  Say(kAlice, "ext car 5 5");
  EXPECT_TRUE(HasPose(0));
  link.Queue(kAlice, {net::ID_CONNECTION_LOST});
  server.RunPass(0);
  EXPECT_FALSE(HasPose(0));
}

// A base client sees the same bytes whether or not the takers beside it
// drive, turn and flood: no pose, no "ok", no chat of it.
TEST(CarPoseForBaseClients, TheyGetTheSameBytesWhateverTheTakersSend) {
  const auto run = [](bool poses) {
    ScriptedLink link;
    std::ostringstream console;
    net::Millis now = 1000000;
    Server server(link, console, ServerSettings{}, [&now] { return now; });
    const auto say = [&](const net::Address& from, const std::string& text) {
      link.QueueText(from, text);
      server.RunPass(0);
    };
    for (const net::Address& who : {kAlice, kBob, kCarol}) link.QueueConnect(who);
    say(kAlice, "name alice");
    say(kAlice, "ext 1 car screen");
    say(kBob, "name bob");
    say(kCarol, "name carol");
    say(kCarol, "ext 1 car");
    for (int k = 0; k < 20 && poses; ++k) {
      say(kAlice, "ext car " + std::to_string(k * 10) + " 1");
      say(kCarol, "ext car 5 0");
      say(kAlice, "ext car 1 1 1");
      now += 60;
    }
    say(kAlice, "move 1 2 3 1");
    now += kCarPoseIntervalMs;
    server.RunPass(0);
    say(kAlice, "disconnect");
    return std::make_pair(link.TextsTo(kBob), console.str());
  };
  const auto quiet = run(false);
  const auto driving = run(true);
  EXPECT_EQ(driving.first, quiet.first);
  EXPECT_EQ(driving.second, quiet.second);
}

}  // namespace
}  // namespace orv::server
