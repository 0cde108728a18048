// The server with game modes: what it tells them, what they may ask of it
// (from inside any of its calls too), and the server-controlled characters
// they add, as players' clients see them. A fake GameModes records every call
// and acts from inside them as a test tells it to; the clock is stepped.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bot/bot_client.h"
#include "net/memory_link.h"
#include "protocol/messages.h"
#include "server/ban_list.h"
#include "server/game_modes.h"
#include "server/moderation_log.h"
#include "server/scripted_link.h"
#include "server/server.h"

namespace orv::server {
namespace {

// The extension's offer, which every join brings after "Connected .. ok"; a
// client that follows the base protocol drops it (protocol/extension.h).
constexpr char kOffer[] = "ok ext 1 car screen";

// Writes down every call as one line and does what the test put in its
// hooks; without a chat hook a line passes unchanged.
class FakeGameModes final : public GameModes {
 public:
  void Attach(ServerActions* actions) override { actions_ = actions; }
  void Connected(int id) override {
    calls.push_back("connected " + std::to_string(id));
    if (onConnected) onConnected(id);
  }
  void Named(int id, bool first, const std::string& before) override {
    calls.push_back((first ? "joined " : "renamed ") + std::to_string(id) + " " + NameOf(id) +
                    (first ? "" : " was " + before));
    if (onNamed) onNamed(id, first);
  }
  void Left(int id, LeaveReason why) override {
    // The slot is still readable here.
    calls.push_back("left " + std::to_string(id) + " " + NameOf(id) + " " + LeaveReasonName(why));
    if (onLeft) onLeft(id);
  }
  ChatVerdict Chat(int id, const std::string& text) override {
    calls.push_back("chat " + std::to_string(id) + " " + text);
    return onChat ? onChat(id, text) : ChatVerdict{true, text};
  }
  void Command(int id, const std::string& line) override {
    calls.push_back("command " + std::to_string(id) + " " + line);
  }
  void Moved(int id, float x, float y, float z, bool onFoot) override {
    calls.push_back("moved " + std::to_string(id) + " " + Numbers({x, y, z}) + (onFoot ? " on foot" : " driving"));
  }
  void Placed(int id, float x, float y, float z) override {
    calls.push_back("placed " + std::to_string(id) + " " + Numbers({x, y, z}));
  }
  void Ducked(int id, bool ducking) override {
    calls.push_back("ducked " + std::to_string(id) + (ducking ? " down" : " up"));
  }
  void Jumped(int id) override { calls.push_back("jumped " + std::to_string(id)); }
  void RunTimed(net::Millis now) override {
    if (onTimed) onTimed(now);
  }
  net::Millis NextDue() const override { return due; }
  bool RunConsoleCommand(const std::string& line, std::ostream& out) override {
    if (line != "scripts" && line.rfind("reload ", 0) != 0 && line != "reload-scripts") return false;
    out << "[modes] " << line << "\n";
    return true;
  }
  void ReloadAll(std::ostream& out) override { out << "[modes] every mode again\n"; }
  void ShuttingDown() override {
    calls.push_back("shutting down");
    actions_->SendChatToAll("the round is over", "race");
  }

  ServerActions& actions() { return *actions_; }
  std::string NameOf(int id) const {
    PlayerView view;
    if (!actions_->Player(id, &view)) return "(unreadable)";
    return view.name.empty() ? "(no name)" : view.name;
  }
  static std::string Numbers(std::initializer_list<float> values) {
    std::string out;
    for (const float v : values) {
      char text[32];
      std::snprintf(text, sizeof text, "%s%g", out.empty() ? "" : " ", static_cast<double>(v));
      out += text;
    }
    return out;
  }

  std::vector<std::string> calls;
  std::function<void(int)> onConnected;
  std::function<void(int, bool)> onNamed;
  std::function<void(int)> onLeft;
  std::function<ChatVerdict(int, const std::string&)> onChat;
  std::function<void(net::Millis)> onTimed;
  net::Millis due = -1;

 private:
  ServerActions* actions_ = nullptr;
};

const net::Address kAlice{0x0100007f, 40001};
const net::Address kBob{0x0100007f, 40002};
const net::Address kCarol{0x0100007f, 40003};
const net::Address kNowhere{};  // where a bot would be, if it had an address

// A server with the fake game modes, a ban list and a moderation log in a
// folder of its own, on a stepped clock and a scripted link.
class GameModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvaned-modes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Start(ServerSettings{});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A fresh server (and link, modes, bans, log) with these settings.
  void Start(const ServerSettings& settings, bool withModes = true) {
    server.reset();
    link = std::make_unique<ScriptedLink>();
    modes = std::make_unique<FakeGameModes>();
    console.str("");
    std::filesystem::remove_all(dir_ + "/bans");
    std::filesystem::remove_all(dir_ + "/moderation.log");
    bans = std::make_unique<BanList>(dir_ + "/bans");
    log = std::make_unique<ModerationLog>();
    std::string error;
    ASSERT_TRUE(log->Open(dir_ + "/moderation.log", &error)) << error;
    server = std::make_unique<Server>(*link, console, settings, [this] { return now; });
    Moderation moderation;
    moderation.bans = bans.get();
    moderation.log = log.get();
    server->SetModeration(moderation);
    if (withModes) server->SetGameModes(modes.get());
  }
  void Join(const net::Address& from, const std::string& name) {
    link->QueueConnect(from);
    link->QueueText(from, "name " + name);
    server->RunPass(0);
  }
  void Say(const net::Address& from, const std::string& text) {
    link->QueueText(from, text);
    server->RunPass(0);
  }
  void Clear() {
    link->sent.clear();
    link->closed.clear();
    modes->calls.clear();
    console.str("");
  }
  std::vector<std::string> TextsTo(const net::Address& to) const { return link->TextsTo(to); }
  std::vector<std::string> LogEntries() const {
    std::ifstream in(dir_ + "/moderation.log");
    std::vector<std::string> entries;
    for (std::string line; std::getline(in, line);) entries.push_back(line.substr(line.find(' ') + 1));
    return entries;
  }
  void ExpectNothingSentToABot() const {
    for (const Sent& s : link->sent) EXPECT_FALSE(s.to == kNowhere) << s.text;
  }
  ServerActions& actions() { return *server; }

  net::Millis now = 1000000;
  std::unique_ptr<ScriptedLink> link;
  std::ostringstream console;
  std::unique_ptr<FakeGameModes> modes;
  std::unique_ptr<BanList> bans;
  std::unique_ptr<ModerationLog> log;
  std::unique_ptr<Server> server;

 private:
  std::string dir_;
};

TEST_F(GameModesTest, WithoutGameModesASlashLineIsChatLikeAnyOther) {
  Start(ServerSettings{}, /*withModes=*/false);
  Join(kAlice, "alice");
  Join(kBob, "bob");
  Clear();
  Say(kAlice, "/login hunter2");
  EXPECT_EQ(TextsTo(kBob), std::vector<std::string>{"alice: /login hunter2"});
  EXPECT_EQ(console.str(), "Chat 0 alice: /login hunter2\n");
  EXPECT_TRUE(modes->calls.empty());
  EXPECT_TRUE(server->RunCommand("scripts"));
  EXPECT_EQ(console.str().substr(console.str().find("Commands:")),
            "Commands: players | kick ID [REASON] | say TEXT | ban ID|ADDRESS [REASON] | unban ADDRESS | bans | reload | "
            "quit\n");
}

// Arguments may be a password: the console names the command's word, the
// log nothing, the other players hear nothing; the game modes get it whole.
TEST_F(GameModesTest, ACommandIsNeverRelayedAndNeverShownWithItsArguments) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  const struct {
    std::string sent;
    std::string shown;   // the console line
    std::string given;   // what the game modes get (UTF-8)
  } rows[] = {
      {"/login hunter2", "Command 0 alice: /login\n", "/login hunter2"},
      {"/register  hunter2 hunter2", "Command 0 alice: /register\n", "/register  hunter2 hunter2"},
      {"/login\thunter2", "Command 0 alice: /login\n", "/login?hunter2"},
      {"/login:hunter2", "Command 0 alice: /login\n", "/login:hunter2"},
      {"/Give-car_2 \xcf\xf0\xe8", "Command 0 alice: /Give-car_2\n", "/Give-car_2 При"},
      {"/ hunter2", "Command 0 alice: /\n", "/ hunter2"},
      {"/" + std::string(100, 'x'), "Command 0 alice: /" + std::string(32, 'x') + "\n", "/" + std::string(100, 'x')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sent);
    Clear();
    now += net::kLineThrottleWindowMs;  // no console line held back
    Say(kAlice, row.sent);
    EXPECT_EQ(TextsTo(kAlice), std::vector<std::string>{"ok"});
    EXPECT_TRUE(TextsTo(kBob).empty());
    EXPECT_EQ(console.str(), row.shown);
    EXPECT_EQ(modes->calls, std::vector<std::string>{"command 0 " + row.given});
  }
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"join 0 alice (127.0.0.1:40001)", "join 1 bob (127.0.0.1:40002)"}));
  // Commands count against the chat limit like any line.
  Clear();
  for (int k = 0; k < 2 * kDefaultChatBurst; ++k) link->QueueText(kAlice, "/login hunter2");
  server->RunPass(0);
  EXPECT_LT(modes->calls.size(), static_cast<std::size_t>(kDefaultChatBurst + 1));
}

TEST_F(GameModesTest, AChatLinePassesChangedOrStoppedAsTheGameModesSay) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  const struct {
    const char* name;
    std::optional<ChatVerdict> verdict;  // none: as it came
    std::vector<std::string> heard;      // by Bob (and Alice after her "ok")
    std::string shown;
  } rows[] = {
      {"passed", std::nullopt, {"alice: \xcf\xf0\xe8 hi"}, "Chat 0 alice: При hi\n"},
      {"changed", ChatVerdict{true, "Привет ☃"}, {"alice: \xcf\xf0\xe8\xe2\xe5\xf2 ?"},
       "Chat 0 alice: При hi (relayed as: Привет ?)\n"},
      {"stopped", ChatVerdict{false, "ignored"}, {}, "Chat 0 alice: При hi (not relayed)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    modes->onChat = [&](int, const std::string& text) { return row.verdict.value_or(ChatVerdict{true, text}); };
    Say(kAlice, "\xcf\xf0\xe8 hi");
    EXPECT_EQ(modes->calls, std::vector<std::string>{"chat 0 При hi"});
    EXPECT_EQ(TextsTo(kBob), row.heard);
    std::vector<std::string> toAlice = {"ok"};
    toAlice.insert(toAlice.end(), row.heard.begin(), row.heard.end());
    EXPECT_EQ(TextsTo(kAlice), toAlice);
    EXPECT_EQ(console.str(), row.shown);
    EXPECT_EQ(LogEntries().back(), "chat " + row.shown.substr(5, row.shown.size() - 6));
  }
}

// Every path out of the game reaches the game modes once, with its reason,
// while the slot can still be read; a shutdown is theirs to tell.
TEST_F(GameModesTest, EveryWayOfLeavingReachesTheGameModesWithItsReason) {
  const struct {
    const char* name;
    std::function<void()> leave;
    std::string heard;
  } rows[] = {
      {"disconnect", [this] { Say(kBob, "disconnect"); }, "left 1 bob left"},
      {"closed", [this] { link->Queue(kBob, {net::ID_DISCONNECTION_NOTIFICATION}); }, "left 1 bob left"},
      {"lost", [this] { link->Queue(kBob, {net::ID_CONNECTION_LOST}); }, "left 1 bob lost"},
      {"reconnected", [this] { link->Queue(kBob, {net::ID_NEW_INCOMING_CONNECTION}); }, "left 1 bob lost"},
      {"console kick", [this] { server->RunCommand("kick 1"); }, "left 1 bob kicked"},
      {"console ban", [this] { server->RunCommand("ban 1"); }, "left 1 bob banned"},
      {"mode kick", [this] { EXPECT_TRUE(actions().Kick(1, "", "mode race")); }, "left 1 bob kicked"},
      {"mode ban", [this] { EXPECT_TRUE(actions().Ban(1, "", "mode race")); }, "left 1 bob banned"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Start(ServerSettings{});
    Join(kAlice, "alice");
    Join(kBob, "bob");
    Clear();
    row.leave();
    server->RunPass(0);
    EXPECT_EQ(modes->calls, std::vector<std::string>{row.heard});
    EXPECT_FALSE(server->slots().InUse(1));
    EXPECT_EQ(TextsTo(kAlice), std::vector<std::string>{"disconnect 1"});
  }

  // A connection that never names itself in time is lost to the game modes
  // (the players never heard of it).
  Start(ServerSettings{});
  Join(kAlice, "alice");
  link->QueueConnect(kBob);
  server->RunPass(0);
  Clear();
  now += kHandshakeTimeoutMs;
  server->RunPass(0);
  EXPECT_EQ(modes->calls, std::vector<std::string>{"left 1 (no name) lost"});
  EXPECT_TRUE(TextsTo(kAlice).empty());

  // At shutdown the game modes speak first, and hear nothing after.
  Clear();
  server->Shutdown();
  EXPECT_EQ(modes->calls, std::vector<std::string>{"shutting down"});
  EXPECT_EQ(TextsTo(kAlice), (std::vector<std::string>{"race: the round is over", "Server: the server is shutting down"}));
  link->QueueText(kAlice, "hello");
  server->RunPass(0);
  EXPECT_EQ(modes->calls.size(), 1u);
}

TEST_F(GameModesTest, KicksAndBansOfTheGameModesGoTheConsolesWayAndSayByWhom) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  Join(kCarol, "carol");
  Clear();
  EXPECT_TRUE(actions().Kick(1, "camping", "mode race"));
  EXPECT_EQ(TextsTo(kBob), (std::vector<std::string>{"Server: you were kicked from this server: camping", "disconnect 999"}));
  EXPECT_TRUE(actions().Ban(2, "cheating", "mode race"));
  EXPECT_EQ(TextsTo(kCarol), (std::vector<std::string>{"disconnect 1", "Server: you are banned from this server: cheating",
                                                        "disconnect 999"}));
  EXPECT_EQ(link->closed, (std::vector<net::Address>{kBob, kCarol}));
  EXPECT_EQ(console.str(),
            "Player 1 bob (127.0.0.1:40002) was kicked (by mode race): camping\n"
            "Banned 127.0.0.1 (by mode race): cheating\n"
            "Player 2 carol (127.0.0.1:40003) was kicked (by mode race)\n");
  const std::vector<std::string> entries = LogEntries();
  EXPECT_EQ(std::vector<std::string>(entries.end() - 3, entries.end()),
            (std::vector<std::string>{"kick 1 bob (127.0.0.1:40002) (by mode race): camping",
                                      "ban 127.0.0.1 (player 2 carol (127.0.0.1:40003)) (by mode race): cheating",
                                      "kick 2 carol (127.0.0.1:40003) (by mode race)"}));
  // Ids not in use are refused and change nothing.
  Clear();
  for (const int id : {-1, 1, 2, 31, 32, 1000}) {
    EXPECT_FALSE(actions().Kick(id, "", "mode race")) << id;
    EXPECT_FALSE(actions().Ban(id, "", "mode race")) << id;
    std::string given;
    EXPECT_FALSE(actions().Rename(id, "x", &given)) << id;
    EXPECT_FALSE(actions().SendChat(id, "x", "")) << id;
  }
  EXPECT_TRUE(link->sent.empty());
  EXPECT_EQ(console.str(), "");
}

// An action from inside any call: the server re-reads the slot after the
// call, and never acts for a player an action removed (or one that took its
// slot meanwhile).
TEST_F(GameModesTest, ActionsFromInsideTheCallsAreSafe) {
  Join(kAlice, "alice");
  // Kicked as it joins: the others hear the join, then the leave.
  modes->onNamed = [&](int id, bool first) {
    if (first && modes->NameOf(id) == "mallory") {
      EXPECT_TRUE(modes->actions().Kick(id, "", "mode gate"));
    }
  };
  Clear();
  Join(kBob, "mallory");
  EXPECT_EQ(modes->calls, (std::vector<std::string>{"connected 1", "joined 1 mallory", "left 1 mallory kicked"}));
  EXPECT_EQ(TextsTo(kBob),
            (std::vector<std::string>{"accept", "ok", "Connected .. ok", kOffer, "connect 0 alice", "disconnect 999"}));
  EXPECT_EQ(TextsTo(kAlice),
            (std::vector<std::string>{"connect 1 mallory", "Connected player with name mallory", "disconnect 1"}));
  EXPECT_FALSE(server->slots().InUse(1));

  // Kicked before its name: its "name" finds no slot.
  modes->onNamed = nullptr;
  modes->onConnected = [&](int id) { EXPECT_TRUE(modes->actions().Kick(id, "", "mode gate")); };
  Clear();
  Join(kCarol, "carol");
  EXPECT_EQ(modes->calls, (std::vector<std::string>{"connected 1", "left 1 (no name) kicked"}));
  EXPECT_FALSE(server->slots().InUse(1));
  EXPECT_NE(console.str().find("Ignored message from 127.0.0.1:40003: its connection is not open"), std::string::npos);
  modes->onConnected = nullptr;

  // Renamed by its own chat line: the line goes out under the new name.
  Join(kBob, "bob");
  modes->onChat = [&](int id, const std::string& text) {
    std::string given;
    EXPECT_TRUE(modes->actions().Rename(id, "Fast Eddie", &given));
    EXPECT_EQ(given, "Fast_Eddie");
    return ChatVerdict{true, text};
  };
  Clear();
  Say(kBob, "hi");
  EXPECT_EQ(modes->calls, (std::vector<std::string>{"chat 1 hi", "renamed 1 Fast_Eddie was bob"}));
  EXPECT_EQ(TextsTo(kBob), (std::vector<std::string>{"ok", "Server: your name here is Fast_Eddie", "Fast_Eddie: hi"}));
  EXPECT_EQ(TextsTo(kAlice), (std::vector<std::string>{"connect 1 Fast_Eddie", "Connected player with name Fast_Eddie",
                                                        "Fast_Eddie: hi"}));
  EXPECT_EQ(console.str(), "New player name is Fast_Eddie\nChat 1 Fast_Eddie: hi\n");
  EXPECT_EQ(LogEntries().back(), "chat 1 Fast_Eddie: hi");
  EXPECT_EQ(LogEntries().end()[-2], "name 1 bob is now Fast_Eddie");
  // A name in use is made unique as a player's own is.
  std::string given;
  EXPECT_TRUE(actions().Rename(0, "FAST_EDDIE", &given));
  EXPECT_EQ(given, "FAST_EDDIE(2)");

  // Kicked by its chat line, with a bot in its slot at once: the line is not
  // relayed, under either name.
  modes->onChat = [&](int id, const std::string&) {
    EXPECT_TRUE(modes->actions().Kick(id, "", "mode chat"));
    EXPECT_EQ(modes->actions().AddBot("imp"), id);
    return ChatVerdict{true, "relay me"};
  };
  Clear();
  Say(kBob, "hi");
  EXPECT_EQ(TextsTo(kBob), (std::vector<std::string>{"ok", "disconnect 999"}));
  for (const std::string& text : TextsTo(kAlice)) EXPECT_EQ(text.find("relay me"), std::string::npos) << text;
  EXPECT_NE(console.str().find("Chat 1 Fast_Eddie: hi (not relayed)\n"), std::string::npos) << console.str();

  // Its own departure cannot be acted on again from inside it.
  modes->onChat = nullptr;
  modes->onLeft = [&](int id) {
    EXPECT_FALSE(modes->actions().Kick(id, "", "mode again"));
    EXPECT_FALSE(modes->actions().RemoveBot(id));
    EXPECT_FALSE(modes->actions().SendChat(id, "bye", ""));
  };
  Clear();
  EXPECT_TRUE(actions().RemoveBot(1));
  EXPECT_EQ(modes->calls, std::vector<std::string>{"left 1 imp left"});
  EXPECT_EQ(TextsTo(kAlice), std::vector<std::string>{"disconnect 1"});
  ExpectNothingSentToABot();
}

TEST_F(GameModesTest, RelayedMessagesAreToldAfterTheRelayAndThePlayerViewKeepsTheNewest) {
  for (const float near : {0.0f, 100.0f}) {
    SCOPED_TRACE(near);
    ServerSettings settings;
    settings.nearDistance = near;
    Start(settings);
    Join(kAlice, "alice");
    Join(kBob, "bob");
    Clear();
    for (const char* text : {"move 1.5 2 -3 0", "duck 1", "jump", "pos 4 5 6"}) link->QueueText(kAlice, text);
    server->RunPass(0);
    EXPECT_EQ(modes->calls, (std::vector<std::string>{"moved 0 1.5 2 -3 driving", "ducked 0 down", "jumped 0",
                                                      "placed 0 4 5 6"}));
    EXPECT_EQ(TextsTo(kBob), (std::vector<std::string>{"move 1.5 2 -3 0 0", "duck 1 0", "jump 0", "pos 4 5 6 0"}));
    PlayerView view;
    ASSERT_TRUE(actions().Player(0, &view));
    EXPECT_EQ(view.name, "alice");
    EXPECT_EQ(view.address, "127.0.0.1:40001");
    EXPECT_TRUE(view.named);
    EXPECT_FALSE(view.bot);
    EXPECT_TRUE(view.hasPosition);
    EXPECT_EQ(view.x, 4);
    EXPECT_EQ(view.z, 6);
    EXPECT_FALSE(view.onFoot);
    EXPECT_TRUE(view.ducking);
    EXPECT_EQ(view.connectedAtMs, now);
    EXPECT_EQ(actions().Players().size(), 2u);
    EXPECT_EQ(actions().MaxPlayers(), kMaxPlayers);
    EXPECT_EQ(actions().Now(), now);
  }
}

TEST_F(GameModesTest, ChatFromTheGameModesReachesWhomItNamesUnderAnyPrintableName) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  link->QueueConnect(kCarol);  // not named yet
  server->RunPass(0);
  const int bot = actions().AddBot("pacer");
  Clear();
  EXPECT_TRUE(actions().SendChat(0, "Привет", ""));
  EXPECT_FALSE(actions().SendChat(bot, "hello", "")) << "a bot hears nothing";
  actions().SendChatToAll("go", "Race Control\x1b[2J");
  actions().SendChatTo({1, 1, bot, 2, 0, 77, -1}, "team", "alice");
  EXPECT_EQ(TextsTo(kAlice), (std::vector<std::string>{"Server: \xcf\xf0\xe8\xe2\xe5\xf2", "Race_Control?[2J: go",
                                                        "alice: team"}));
  EXPECT_EQ(TextsTo(kBob), (std::vector<std::string>{"Race_Control?[2J: go", "alice: team"}));
  EXPECT_EQ(TextsTo(kCarol), std::vector<std::string>{"alice: team"}) << "named, or listed by id";
  ExpectNothingSentToABot();

  actions().ConsoleLine("[race] lap \x1b[2J done");
  actions().Record("mode race: lap\ndone");
  EXPECT_EQ(console.str(), "[race] lap \\x1b[2J done\n");
  EXPECT_EQ(LogEntries().back(), "mode race: lap\\x0adone");
}

// A bot is a player to every client, and has nothing to be sent: the
// announcements, relays and introductions go to the players only.
TEST_F(GameModesTest, ABotIsAPlayerToEveryClientAndIsNeverSentTo) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  Clear();
  const int bot = actions().AddBot("Racer X");
  ASSERT_EQ(bot, 2);
  EXPECT_EQ(modes->calls, (std::vector<std::string>{"connected 2", "joined 2 Racer_X"}));
  EXPECT_TRUE(actions().MoveBot(bot, 1.5f, 2, 3, true));
  EXPECT_TRUE(actions().BotDuck(bot, true));
  EXPECT_TRUE(actions().BotJump(bot));
  const std::vector<std::string> seen = {"connect 2 Racer_X", "Connected player with name Racer_X",
                                         "move 1.500000 2.000000 3.000000 1 2", "duck 1 2", "jump 2"};
  EXPECT_EQ(TextsTo(kAlice), seen);
  EXPECT_EQ(TextsTo(kBob), seen);
  EXPECT_EQ(modes->calls.size(), 2u) << "what the game modes asked for is not told back";
  // Not the players' ids, nor a player's.
  EXPECT_FALSE(actions().MoveBot(0, 0, 0, 0, true));
  EXPECT_FALSE(actions().BotJump(5));
  EXPECT_FALSE(actions().RemoveBot(1));
  EXPECT_FALSE(actions().Ban(bot, "", "mode race"));

  // It stops: its newest move settles reliably, as a player's does.
  Clear();
  now += kSettleAfterMs;
  server->RunPass(0);
  EXPECT_EQ(TextsTo(kAlice), std::vector<std::string>{"move 1.500000 2.000000 3.000000 1 2"});
  EXPECT_TRUE(link->sent.back().reliable);

  // A newcomer meets it in the introductions, with its position; it never
  // times out and shows as a bot.
  now += 10 * kHandshakeTimeoutMs;
  Clear();
  Join(kCarol, "carol");
  EXPECT_EQ(TextsTo(kCarol), (std::vector<std::string>{"accept", "ok", "Connected .. ok", kOffer, "connect 0 alice",
                                                        "connect 1 bob", "connect 2 Racer_X",
                                                        "move 1.500000 2.000000 3.000000 1 2"}));
  console.str("");
  server->RunCommand("players");
  EXPECT_NE(console.str().find("\n  2 Racer_X (bot)  connected 100 s\n"), std::string::npos) << console.str();
  PlayerView view;
  ASSERT_TRUE(actions().Player(bot, &view));
  EXPECT_TRUE(view.bot);
  EXPECT_EQ(view.address, "bot");
  EXPECT_EQ(view.roundTripMs, -1);
  EXPECT_TRUE(view.ducking);

  Clear();
  EXPECT_TRUE(actions().RemoveBot(bot));
  EXPECT_EQ(modes->calls, std::vector<std::string>{"left 2 Racer_X left"});
  for (const net::Address& to : {kAlice, kBob, kCarol}) EXPECT_EQ(TextsTo(to), std::vector<std::string>{"disconnect 2"});
  EXPECT_EQ(console.str(), "Player 2 Racer_X (bot) left\n");
  EXPECT_EQ(LogEntries().end()[-1], "leave 2 Racer_X (bot) left");
  EXPECT_FALSE(server->slots().InUse(bot));
  EXPECT_TRUE(link->closed.empty());
  ExpectNothingSentToABot();
}

TEST_F(GameModesTest, BotsCountAgainstTheMaximumAndAKickRemovesOne) {
  ServerSettings two;
  two.maxPlayers = 2;
  Start(two);
  Join(kAlice, "alice");
  EXPECT_EQ(actions().AddBot("one"), 1);
  EXPECT_EQ(actions().AddBot("two"), -1);
  Clear();
  link->QueueConnect(kBob);
  server->RunPass(0);
  EXPECT_EQ(TextsTo(kBob), std::vector<std::string>{"Server: the server is full (2/2 players); try again later"});
  Clear();
  ASSERT_TRUE(server->RunCommand("ban 1"));
  EXPECT_EQ(console.str(), "Player 1 is a bot, which has no address to ban; \"kick 1\" removes it\n");
  ASSERT_TRUE(server->RunCommand("kick 1"));
  EXPECT_EQ(modes->calls, std::vector<std::string>{"left 1 one kicked"});
  EXPECT_EQ(TextsTo(kAlice), std::vector<std::string>{"disconnect 1"});
  EXPECT_TRUE(link->closed.empty());
  EXPECT_EQ(actions().AddBot(""), 1);
  EXPECT_EQ(modes->NameOf(1), "bot");
  ExpectNothingSentToABot();
}

TEST_F(GameModesTest, WithTheDistanceRelayABotIsHeardAsAPlayerWouldBe) {
  ServerSettings settings;
  settings.nearDistance = 100;
  Start(settings);
  Join(kAlice, "alice");
  Join(kCarol, "carol");
  Say(kAlice, "move 0 0 0 1");
  Say(kCarol, "move 1000 0 0 1");
  const int bot = actions().AddBot("pacer");
  now += 2 * kFarIntervalMs;
  server->RunPass(0);
  Clear();
  // Ten moves in half a second near Alice: she hears each, Carol (far) one.
  for (int k = 1; k <= 10; ++k) {
    EXPECT_TRUE(actions().MoveBot(bot, static_cast<float>(k), 0, 0, true));
    now += 50;
    server->RunPass(0);
  }
  EXPECT_TRUE(actions().BotDuck(bot, true));
  EXPECT_EQ(TextsTo(kAlice).size(), 11u);
  EXPECT_EQ(TextsTo(kAlice).back(), "duck 1 2");
  EXPECT_EQ(TextsTo(kCarol), std::vector<std::string>{"move 1.000000 0.000000 0.000000 1 2"});
  // Stopped, its newest settles to both.
  now += kFarIntervalMs;
  server->RunPass(0);
  EXPECT_EQ(TextsTo(kCarol).back(), "move 10.000000 0.000000 0.000000 1 2");
  EXPECT_EQ(TextsTo(kAlice).back(), "move 10.000000 0.000000 0.000000 1 2");
  // A newcomer is owed its position, as any player's.
  Clear();
  Join(kBob, "bob");
  server->RunPass(0);
  const std::vector<std::string> toBob = TextsTo(kBob);
  EXPECT_NE(std::find(toBob.begin(), toBob.end(), "connect 2 pacer"), toBob.end());
  EXPECT_EQ(toBob.back(), "move 10.000000 0.000000 0.000000 1 2");
  ExpectNothingSentToABot();
}

TEST_F(GameModesTest, TheConsoleAndTheClockReachTheGameModes) {
  Clear();
  EXPECT_TRUE(server->RunCommand("scripts"));
  EXPECT_TRUE(server->RunCommand("reload race"));
  EXPECT_TRUE(server->RunCommand("reload-scripts"));
  server->ReloadGameModes();
  EXPECT_EQ(console.str(), "[modes] scripts\n[modes] reload race\n[modes] reload-scripts\n[modes] every mode again\n");
  // A plain "reload" stays the server's: the ban file, read again.
  Clear();
  EXPECT_TRUE(server->RunCommand("reload"));
  EXPECT_TRUE(bans->WaitForRead(10000));
  server->RunPass(0);
  EXPECT_EQ(console.str(), "Bans: 0 in force (" + bans->path() + ")\n");
  Clear();
  EXPECT_TRUE(server->RunCommand("help"));
  EXPECT_EQ(console.str(),
            "Commands: players | kick ID [REASON] | say TEXT | ban ID|ADDRESS [REASON] | unban ADDRESS | bans | reload | "
            "scripts | reload MODE | reload-scripts | quit\n");

  // The pass runs what is due on the server's clock, and waits no longer than until the next.
  std::vector<net::Millis> ran;
  modes->onTimed = [&](net::Millis at) { ran.push_back(at); };
  modes->due = now + 3;
  link->waits.clear();
  server->RunPass(kPassWaitMs);
  EXPECT_EQ(ran, std::vector<net::Millis>{now});
  ASSERT_EQ(link->waits.size(), 1u);
  EXPECT_EQ(link->waits[0].timeoutMs, 3);
  modes->due = -1;
  server->RunPass(kPassWaitMs);
  EXPECT_EQ(link->waits.back().timeoutMs, kPassWaitMs);
}

// The bots as a client of the protocol sees them, byte for byte the same as
// a player doing the same, on a network in memory.
TEST(GameModesOnTheWireTest, AProtocolClientSeesABotAsItSeesAPlayer) {
  constexpr net::Millis kGuardMs = 5000;  // simulated; only a hang guard
  constexpr std::uint16_t kPort = kDefaultListenPort;
  for (const float near : {0.0f, 100.0f}) {
    SCOPED_TRACE(near);
    net::MemoryNetwork network(1);
    ServerSettings settings;
    settings.nearDistance = near;
    const TransportLimits limits = TransportLimitsFor(settings);
    net::EndpointSettings endpoint;
    endpoint.maxConnections = endpoint.maxIncoming = limits.connections;
    net::Address serverAt;
    ASSERT_TRUE(net::Address::FromDotted("127.0.0.1", kPort, &serverAt));
    std::unique_ptr<net::MemoryLink> serverLink = network.Open(serverAt, endpoint);
    std::ostringstream console;
    Server server(*serverLink, console, settings, [&network] { return network.Now(); });
    FakeGameModes modes;
    server.SetGameModes(&modes);
    const auto runUntil = [&](const std::function<bool()>& done) {
      for (net::Millis waited = 0; waited <= kGuardMs; ++waited) {
        server.RunPass(0);
        if (done()) return true;
        network.Step(1);
      }
      return false;
    };
    // The next `count` messages `client` gets.
    const auto next = [&](bot::BotClient& client, std::size_t count) {
      std::vector<std::string> got;
      runUntil([&] {
        while (got.size() < count) {
          const std::optional<bot::Incoming> in = client.Receive(0);
          if (!in) return false;
          if (!in->isEvent) got.push_back(in->text);
        }
        return true;
      });
      return got;
    };
    bot::BotClient watcher("watcher", network.Open());
    bot::BotClient walker("walker", network.Open());
    ASSERT_TRUE(watcher.Connect("127.0.0.1", kPort));
    EXPECT_EQ(next(watcher, 4), (std::vector<std::string>{"accept", "ok", "Connected .. ok", kOffer}));
    ASSERT_TRUE(walker.Connect("127.0.0.1", kPort));
    EXPECT_EQ(next(walker, 5),
              (std::vector<std::string>{"accept", "ok", "Connected .. ok", kOffer, "connect 0 watcher"}));
    const int bot = server.AddBot("walker2");
    ASSERT_EQ(bot, 2);
    EXPECT_EQ(next(walker, 2), (std::vector<std::string>{"connect 2 walker2", "Connected player with name walker2"}));

    // Each thing the player does, then the bot does the same.
    const struct {
      protocol::Message message;
      std::function<bool()> byBot;
    } rows[] = {
        {protocol::MakeMove(1.5f, -2, 3.25f, 1), [&] { return server.MoveBot(bot, 1.5f, -2, 3.25f, true); }},
        {protocol::MakeMove(2, 0, 0, 0), [&] { return server.MoveBot(bot, 2, 0, 0, false); }},
        {protocol::MakeDuck(1), [&] { return server.BotDuck(bot, true); }},
        {protocol::MakeDuck(0), [&] { return server.BotDuck(bot, false); }},
        {protocol::MakeJump(), [&] { return server.BotJump(bot); }},
    };
    std::vector<std::string> fromWalker, fromBot;
    EXPECT_EQ(next(watcher, 4), (std::vector<std::string>{"connect 1 walker", "Connected player with name walker",
                                                          "connect 2 walker2", "Connected player with name walker2"}));
    for (const auto& row : rows) {
      ASSERT_TRUE(walker.Send(row.message));
      const std::vector<std::string> got = next(watcher, 1);
      ASSERT_EQ(got.size(), 1u);
      fromWalker.push_back(got[0].substr(0, got[0].rfind(' ')) + " ID");
      ASSERT_TRUE(row.byBot());
      const std::vector<std::string> gotBot = next(watcher, 1);
      ASSERT_EQ(gotBot.size(), 1u);
      EXPECT_EQ(gotBot[0].substr(gotBot[0].rfind(' ') + 1), "2");
      fromBot.push_back(gotBot[0].substr(0, gotBot[0].rfind(' ')) + " ID");
    }
    EXPECT_EQ(fromWalker, (std::vector<std::string>{"move 1.500000 -2.000000 3.250000 1 ID",
                                                    "move 2.000000 0.000000 0.000000 0 ID", "duck 1 ID", "duck 0 ID",
                                                    "jump ID"}));
    EXPECT_EQ(fromBot, fromWalker);
    // Each leaves; what settles of their moves meanwhile is no matter here.
    const auto leaveSeen = [&](const std::string& line) {
      return runUntil([&] {
        while (const std::optional<bot::Incoming> in = watcher.Receive(0)) {
          if (!in->isEvent && in->text == line) return true;
        }
        return false;
      });
    };
    walker.Leave();
    EXPECT_TRUE(leaveSeen("disconnect 1"));
    ASSERT_TRUE(server.RemoveBot(bot));
    EXPECT_TRUE(leaveSeen("disconnect 2"));
  }
}

}  // namespace
}  // namespace orv::server
