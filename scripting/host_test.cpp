#include "scripting/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scripting/host_internal.h"
#include "scripting/test_folder.h"

namespace orv::scripting {
namespace {

using server::LeaveReason;

// The server as the host sees it: slots, a clock the test steps, and a
// record of everything asked of it. Like the real one, it tells the game
// modes at once about what it does for them (a kick's leave, a rename, a bot).
class FakeServer : public server::ServerActions {
 public:
  struct Line {
    int to = -1;  // -1: everybody
    std::string text;
    std::string from;
  };

  server::GameModes* modes = nullptr;
  net::Millis now = 5000;
  int maxPlayers = 8;
  std::map<int, server::PlayerView> slots;
  std::vector<Line> chat;
  std::vector<std::string> console;
  std::vector<std::string> records;
  std::vector<std::string> kicks;
  std::vector<std::string> botMoves;

  int Connect(const std::string& address = "10.0.0.7:5000") {
    int id = 0;
    while (slots.count(id) != 0) ++id;
    server::PlayerView view;
    view.id = id;
    view.address = address;
    view.connectedAtMs = now;
    slots[id] = view;
    if (modes != nullptr) modes->Connected(id);
    return id;
  }
  void Name(int id, const std::string& name) {
    server::PlayerView& view = slots.at(id);
    const std::string before = view.name;
    const bool first = !view.named;
    view.name = name;
    view.named = true;
    if (modes != nullptr) modes->Named(id, first, before);
  }
  int Join(const std::string& name) {
    const int id = Connect();
    Name(id, name);
    return id;
  }
  void Leave(int id, LeaveReason why = LeaveReason::kLeft) {
    if (slots.count(id) == 0) return;
    if (modes != nullptr) modes->Left(id, why);
    slots.erase(id);
  }
  void Move(int id, float x, float y, float z, bool onFoot = true) {
    Place(id, x, y, z);
    slots.at(id).onFoot = onFoot;
    if (modes != nullptr) modes->Moved(id, x, y, z, onFoot);
  }
  void Pos(int id, float x, float y, float z) {
    Place(id, x, y, z);
    if (modes != nullptr) modes->Placed(id, x, y, z);
  }
  // Moves the clock on by `ms`, running everything due on the way in order.
  void Advance(net::Millis ms) {
    const net::Millis target = now + ms;
    for (int guard = 0; guard < 100000; ++guard) {
      const net::Millis due = modes->NextDue();
      if (due < 0 || due > target) break;
      now = std::max(now, due);
      if (modes != nullptr) modes->RunTimed(now);
    }
    now = target;
    if (modes != nullptr) modes->RunTimed(now);
  }
  std::vector<std::string> ChatTo(int id) const {
    std::vector<std::string> lines;
    for (const Line& line : chat) {
      if (line.to == id) lines.push_back(line.text);
    }
    return lines;
  }

  net::Millis Now() const override { return now; }
  std::vector<server::PlayerView> Players() const override {
    std::vector<server::PlayerView> all;
    for (const auto& entry : slots) all.push_back(entry.second);
    return all;
  }
  bool Player(int id, server::PlayerView* view) const override {
    const auto found = slots.find(id);
    if (found == slots.end()) return false;
    *view = found->second;
    return true;
  }
  int MaxPlayers() const override { return maxPlayers; }
  bool SendChat(int id, const std::string& text, const std::string& from) override {
    if (slots.count(id) == 0) return false;
    chat.push_back({id, text, from});
    return true;
  }
  void SendChatToAll(const std::string& text, const std::string& from) override { chat.push_back({-1, text, from}); }
  void SendChatTo(const std::vector<int>& ids, const std::string& text, const std::string& from) override {
    for (int id : ids) SendChat(id, text, from);
  }
  bool Kick(int id, const std::string& reason, const std::string& by) override {
    return Remove(id, "kick", reason, by, LeaveReason::kKicked);
  }
  bool Ban(int id, const std::string& reason, const std::string& by) override {
    return Remove(id, "ban", reason, by, LeaveReason::kBanned);
  }
  bool Rename(int id, const std::string& name, std::string* given) override {
    if (slots.count(id) == 0) return false;
    std::string unique = name;
    for (int n = 2; std::any_of(slots.begin(), slots.end(),
                                [&](const auto& s) { return s.first != id && s.second.name == unique; });
         ++n) {
      unique = name + "(" + std::to_string(n) + ")";
    }
    *given = unique;
    Name(id, unique);
    return true;
  }
  void ConsoleLine(const std::string& line) override { console.push_back(line); }
  void Record(const std::string& entry) override { records.push_back(entry); }
  int AddBot(const std::string& name) override {
    if (static_cast<int>(slots.size()) >= maxPlayers) return -1;
    const int id = Connect("bot");
    slots[id].bot = true;
    Name(id, name);
    return id;
  }
  bool MoveBot(int id, float x, float y, float z, bool onFoot) override {
    if (!IsBot(id)) return false;
    Place(id, x, y, z);
    slots[id].onFoot = onFoot;
    botMoves.push_back(std::to_string(now) + " " + Text(x) + " " + Text(y) + " " + Text(z));
    if (modes != nullptr) modes->Moved(id, x, y, z, onFoot);  // the host must not take its own step as a client's move
    return true;
  }
  bool BotDuck(int id, bool ducking) override {
    if (!IsBot(id)) return false;
    slots[id].ducking = ducking;
    if (modes != nullptr) modes->Ducked(id, ducking);
    return true;
  }
  bool BotJump(int id) override {
    if (!IsBot(id)) return false;
    if (modes != nullptr) modes->Jumped(id);
    return true;
  }
  bool RemoveBot(int id) override {
    if (!IsBot(id)) return false;
    Leave(id);
    return true;
  }

  static std::string Text(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }

 private:
  bool IsBot(int id) const { return slots.count(id) != 0 && slots.at(id).bot; }
  void Place(int id, float x, float y, float z) {
    server::PlayerView& view = slots.at(id);
    view.x = x;
    view.y = y;
    view.z = z;
    view.hasPosition = true;
  }
  bool Remove(int id, const std::string& kind, const std::string& reason, const std::string& by, LeaveReason why) {
    if (slots.count(id) == 0) return false;
    kicks.push_back(kind + " " + slots[id].name + " (" + reason + ") by " + by);
    Leave(id, why);
    return true;
  }
};

// Accounts as the host uses them, in memory: the password "right" opens every
// account.
class FakeAccounts : public AccountService {
 public:
  std::vector<std::string> names;
  std::vector<std::string>* passwordsSeen = nullptr;

  AccountReply Register(const std::string& name, std::string& password, std::uint32_t, std::int64_t) override {
    passwordsSeen->push_back(password);
    password.assign(password.size(), '\0');
    if (Exists(name)) return {false, "that name has an account already"};
    names.push_back(name);
    return {true, "registered; you are logged in"};
  }
  AccountReply Login(const std::string& name, std::string& password, std::uint32_t, std::int64_t) override {
    passwordsSeen->push_back(password);
    const bool right = password == "right";
    password.assign(password.size(), '\0');
    if (!Exists(name)) return {false, "no account"};
    return right ? AccountReply{true, "logged in"} : AccountReply{false, "wrong password"};
  }
  bool Exists(const std::string& name) override {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  std::int64_t NameHoldMs() const override { return 60000; }
};

class HostTest : public ::testing::Test {
 protected:
  void Write(const std::string& mode, const std::string& main) { folder.write("modes/" + mode + "/main.lua", main); }

  // Starts the host on the modes written so far and attaches the fake server.
  void Start(bool attach = true) {
    HostSettings settings;
    settings.modesFolder = (folder.path() / "modes").string();
    settings.dataFolder = (folder.path() / "data").string();
    settings.console = &early;
    settings.sandbox.clock = [this] {
      cpu += cpuStep;
      return cpu;
    };
    host = StartScriptHostWith(settings, [this](const std::string&, std::string&) {
      auto accounts = std::make_unique<FakeAccounts>();
      accounts->names = accountNames;
      accounts->passwordsSeen = &passwordsSeen;
      return std::unique_ptr<AccountService>(std::move(accounts));
    });
    server.modes = host.get();
    if (attach) host->Attach(&server);
  }

  // The console lines of mode `mode`, without their tag.
  std::vector<std::string> Printed(const std::string& mode = "game") const {
    std::vector<std::string> lines;
    const std::string tag = "[" + mode + "] ";
    for (const std::string& line : server.console) {
      if (line.compare(0, tag.size(), tag) == 0) lines.push_back(line.substr(tag.size()));
    }
    return lines;
  }
  std::string Console(const std::string& command) {
    std::ostringstream out;
    EXPECT_TRUE(host->RunConsoleCommand(command, out)) << command;
    return out.str();
  }

  TestFolder folder;
  FakeServer server;
  std::ostringstream early;
  std::chrono::nanoseconds cpu{0};
  std::chrono::nanoseconds cpuStep{0};
  std::vector<std::string> accountNames;
  std::vector<std::string> passwordsSeen;
  std::unique_ptr<server::GameModes> host;
};

using Lines = std::vector<std::string>;

TEST_F(HostTest, EventsArriveInOrderWithTheirArguments) {
  Write("game", R"(
    local function show(p) return p.name .. "#" .. p.id end
    on("start", function() print("start", #players()) end)
    on("stop", function() print("stop") end)
    on("connect", function(p) print("connect", p.id, p.name, p.address, tostring(p.bot)) end)
    on("join", function(p) p.data.joins = (p.data.joins or 0) + 1; print("join", show(p), p.data.joins) end)
    on("rename", function(p, old) print("rename", old, show(p)) end)
    on("chat", function(p, text) print("chat", show(p), text) end)
    on("move", function(p, x, y, z, on_foot) print("move", show(p), x, y, z, tostring(on_foot), p.x, tostring(p.has_position)) end)
    on("pos", function(p, x, y, z) print("pos", show(p), x, y, z) end)
    on("duck", function(p, ducking) print("duck", show(p), tostring(ducking), tostring(p.ducking)) end)
    on("jump", function(p) print("jump", show(p), p.data.joins) end)
    on("leave", function(p, reason) print("leave", show(p), reason) end)
  )");
  const int early = server.Connect();  // before the host: heard of at Attach
  server.Name(early, "Early");
  Start();
  const int ann = server.Connect("10.0.0.9:7000");
  server.Name(ann, "Ann");
  server.Name(ann, "Anna");
  EXPECT_TRUE(host->Chat(ann, "hello").relay);
  server.Move(ann, 1.5f, 2, 3, false);
  server.Pos(ann, 4, 5, 6);
  server.slots[ann].ducking = true;
  host->Ducked(ann, true);
  host->Jumped(ann);
  server.Leave(ann, LeaveReason::kLost);
  host->ShuttingDown();
  EXPECT_EQ(Printed(), (Lines{"start\t1", "join\tEarly#0\t1", "connect\t1\t\t10.0.0.9:7000\tfalse",
                              "join\tAnn#1\t1", "rename\tAnn\tAnna#1", "chat\tAnna#1\thello",
                              "move\tAnna#1\t1.5\t2.0\t3.0\tfalse\t1.5\ttrue", "pos\tAnna#1\t4.0\t5.0\t6.0",
                              "duck\tAnna#1\ttrue\ttrue", "jump\tAnna#1\t1", "leave\tAnna#1\tlost",
                              "leave\tEarly#0\tshutdown", "stop"}));
}

}  // namespace
}  // namespace orv::scripting
