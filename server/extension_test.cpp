// The extension at the server: the offer each join gets, the take it
// remembers without ever showing it, the messages only a client that took a
// feature gets, and that a client following the base protocol sees the same
// bytes with the offer on as without it but for the "ok" line it drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/extension.h"
#include "server/scripted_link.h"
#include "server/server.h"

namespace orv::server {
namespace {

using protocol::Feature;

const net::Address kAlice{0x0100007f, 41001};
const net::Address kBob{0x0100007f, 41002};
const net::Address kCarol{0x0100007f, 41003};
constexpr char kOffer[] = "ok ext 1 car screen";

class ExtensionServerTest : public ::testing::Test {
 protected:
  explicit ExtensionServerTest(bool offer = true) {
    settings.offerExtension = offer;
    server = std::make_unique<Server>(link, console, settings, [this] { return now; });
  }
  void Connect(const net::Address& from) {
    link.Queue(from, {net::ID_NEW_INCOMING_CONNECTION});
    link.QueueText(from, "connect");
  }
  void Join(const net::Address& from, const std::string& name) {
    Connect(from);
    link.QueueText(from, "name " + name);
    server->RunPass(0);
  }
  void Say(const net::Address& from, const std::string& text) {
    link.QueueText(from, text);
    server->RunPass(0);
  }
  std::vector<std::string> Features(int id) const {
    PlayerView view;
    EXPECT_TRUE(server->Player(id, &view));
    return view.features;
  }

  ScriptedLink link;
  std::ostringstream console;
  net::Millis now = 1000000;
  ServerSettings settings;
  std::unique_ptr<Server> server;
};

TEST_F(ExtensionServerTest, EachJoinIsOfferedOnceRightAfterConnectedOk) {
  Join(kAlice, "alice");
  EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"accept", "ok", "Connected .. ok", kOffer}));
  // A name taken: the line that says so comes after the offer.
  Join(kBob, "ALICE");
  EXPECT_EQ(link.TextsTo(kBob), (std::vector<std::string>{"accept", "ok", "Connected .. ok", kOffer,
                                                          "Server: your name here is ALICE(2)", "connect 0 alice"}));
  for (const Sent& s : link.sent) {
    if (s.text == kOffer) {
      EXPECT_TRUE(s.reliable);
    }
  }
  link.sent.clear();
  Say(kAlice, "name alicia");  // a rename is no join
  EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"ok", "Connected .. ok", "connect 1 ALICE(2)"}));
  link.sent.clear();
  // Out of the game and in again on the same connection: a new join.
  Say(kAlice, "disconnect");
  Say(kAlice, "connect");
  Say(kAlice, "name alice");
  EXPECT_EQ(link.TextsTo(kAlice),
            (std::vector<std::string>{"accept", "ok", "Connected .. ok", kOffer, "connect 1 ALICE(2)"}));
  EXPECT_EQ(server->counters().sent[CountIndex(protocol::Kind::Ext)], 3);
}

// Whatever a take says, nobody sees it: no relay, no "ok", no console line.
// Only the first one after the offer counts, and only in our version.
TEST_F(ExtensionServerTest, TheFirstTakeAfterTheOfferIsRememberedAndNeverShown) {
  const struct {
    std::vector<std::string> takes;
    std::vector<std::string> features;
  } cases[] = {
      {{"ext 1 car screen"}, {"car", "screen"}},
      {{"ext 1 screen car"}, {"car", "screen"}},
      {{"ext 1 car"}, {"car"}},
      {{"ext 1 hovercraft screen"}, {"screen"}},
      {{"ext 1"}, {}},
      {{"ext 2 car screen"}, {}},
      {{"ext 1 car", "ext 1 car screen"}, {"car"}},
      {{"ext 2 car", "ext 1 car"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.takes.empty() ? "no take" : c.takes[0]);
    link.sent.clear();
    console.str("");
    settings.offerExtension = true;
    server = std::make_unique<Server>(link, console, settings, [this] { return now; });
    Join(kBob, "bob");
    Join(kAlice, "alice");
    link.sent.clear();
    const std::string consoleBefore = console.str();
    for (const std::string& take : c.takes) Say(kAlice, take);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(console.str(), consoleBefore);
    EXPECT_EQ(Features(1), c.features);
    for (std::size_t f = 0; f < protocol::kFeatureCount; ++f) {
      const auto feature = static_cast<Feature>(f);
      const bool took = std::find(c.features.begin(), c.features.end(), protocol::FeatureName(feature)) !=
                        c.features.end();
      EXPECT_EQ(server->PlayerHasFeature(1, feature), took);
      EXPECT_FALSE(server->PlayerHasFeature(0, feature));  // Bob never answered
    }
    EXPECT_EQ(server->counters().received[CountIndex(protocol::Kind::Ext)], static_cast<std::int64_t>(c.takes.size()));
  }
}

TEST_F(ExtensionServerTest, ATakeBeforeTheOfferIsIgnoredAndTheJoinsTakeStillCounts) {
  Connect(kAlice);
  link.QueueText(kAlice, "ext 1 car screen");  // before "name": no offer yet
  server->RunPass(0);
  EXPECT_EQ(link.TextsTo(kAlice), std::vector<std::string>{"accept"});
  EXPECT_TRUE(Features(0).empty());
  Say(kAlice, "name alice");
  Say(kAlice, "ext 1 screen");
  EXPECT_EQ(Features(0), std::vector<std::string>{"screen"});
  // A new holder of the slot starts without what the last one took.
  Say(kAlice, "disconnect");
  Say(kAlice, "connect");
  EXPECT_TRUE(Features(0).empty());
  EXPECT_FALSE(server->PlayerHasFeature(0, Feature::kScreen));
}

TEST_F(ExtensionServerTest, ExtensionMessagesGoOnlyToAClientThatTookTheFeature) {
  Join(kAlice, "alice");
  Join(kBob, "bob");  // answers nothing, as a base client does
  Say(kAlice, "ext 1 car");
  const int bot = server->AddBot("robo");
  link.sent.clear();

  EXPECT_TRUE(server->SendExtension(0, Feature::kCar, "spawn 1.5 2 3"));
  EXPECT_FALSE(server->SendExtension(0, Feature::kScreen, "fade"));
  EXPECT_FALSE(server->SendExtension(1, Feature::kCar, "spawn 1 2 3"));
  EXPECT_FALSE(server->SendExtension(bot, Feature::kCar, "spawn 1 2 3"));
  EXPECT_FALSE(server->SendExtension(7, Feature::kCar, "spawn 1 2 3"));
  EXPECT_FALSE(server->SendExtension(-1, Feature::kCar, "spawn 1 2 3"));
  EXPECT_FALSE(server->SendExtension(0, Feature::kCar, "two\nlines"));
  EXPECT_FALSE(server->SendExtension(0, Feature::kCar, std::string(protocol::kMaxMessageChars, 'x')));
  // The game modes' call names the feature by its word.
  ServerActions& actions = *server;
  EXPECT_TRUE(actions.SendExtension(0, "car", "go"));
  EXPECT_FALSE(actions.SendExtension(0, "boat", "go"));
  EXPECT_FALSE(actions.SendExtension(1, "car", "go"));
  EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"ok ext car spawn 1.5 2 3", "ok ext car go"}));
  EXPECT_TRUE(link.TextsTo(kBob).empty());
  EXPECT_EQ(link.sent.size(), 2u);
}

// Off, the server is the base protocol's: a typed "ext 1 car" is chat.
class ExtensionOffTest : public ExtensionServerTest {
 protected:
  ExtensionOffTest() : ExtensionServerTest(/*offer=*/false) {}
};

TEST_F(ExtensionOffTest, NoOfferAndATakeIsAChatLine) {
  Join(kAlice, "alice");
  EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"accept", "ok", "Connected .. ok"}));
  link.sent.clear();
  Say(kAlice, "ext 1 car");
  EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"ok", "alice: ext 1 car"}));
  EXPECT_FALSE(server->PlayerHasFeature(0, Feature::kCar));
}

// What the base protocol's clients see of one scripted session, byte for
// byte and with its delivery, the console too, on a server with the offer
// off and on: the same, but for the offers, one per join, each a text that
// begins with "ok" and so dropped by every such client.
TEST(ExtensionForBaseClients, TheyGetTheSameBytesButTheDroppedOffers) {
  struct Transcript {
    std::vector<Sent> sent;
    std::string console;
  };
  const auto run = [](bool offer) {
    ScriptedLink link;
    std::ostringstream console;
    net::Millis now = 1000000;
    ServerSettings settings;
    settings.offerExtension = offer;
    Server server(link, console, settings, [&now] { return now; });
    const auto say = [&](const net::Address& from, const std::string& text) {
      link.QueueText(from, text);
      server.RunPass(0);
    };
    for (const net::Address& who : {kAlice, kBob, kCarol}) link.Queue(who, {net::ID_NEW_INCOMING_CONNECTION});
    say(kAlice, "connect");
    say(kAlice, "hi before my name");
    say(kAlice, "name alice");
    say(kBob, "connect");
    say(kBob, "name alice");  // taken: told its name
    say(kAlice, "move 1.5 2 3 1");
    say(kBob, "duck 1");
    say(kBob, "jump");
    say(kAlice, "hello ok ext 1 car");
    say(kBob, "ok ext 1 car screen");  // chat from a client, whatever it says
    say(kCarol, "connect");
    say(kCarol, "name carol");
    say(kCarol, "pos 4 5 6");
    now += kSettleAfterMs;
    server.RunPass(0);
    say(kAlice, "name alicia");
    say(kBob, "disconnect");
    say(kBob, "connect");
    say(kBob, "name bob");
    link.Queue(kCarol, {net::ID_CONNECTION_LOST});
    server.RunPass(0);
    server.Shutdown();
    return Transcript{link.sent, console.str()};
  };
  const Transcript base = run(false);
  const Transcript extended = run(true);

  std::vector<Sent> seen;
  std::vector<net::Address> offeredTo;
  for (const Sent& s : extended.sent) {
    if (s.text.rfind("ok", 0) == 0 && s.text != "ok") {
      EXPECT_EQ(s.text, kOffer);
      offeredTo.push_back(s.to);
    } else {
      seen.push_back(s);
    }
  }
  EXPECT_EQ(offeredTo, (std::vector<net::Address>{kAlice, kBob, kCarol, kBob}));
  ASSERT_EQ(seen.size(), base.sent.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].to, base.sent[i].to);
    EXPECT_EQ(seen[i].text, base.sent[i].text);
    EXPECT_EQ(seen[i].reliable, base.sent[i].reliable);
  }
  EXPECT_EQ(extended.console, base.console);
}

}  // namespace
}  // namespace orv::server
