// A server for the script host's tests and benchmark: slots, a clock the
// caller steps, and a record of everything asked of it.
#pragma once

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "server/game_modes.h"

namespace orv::scripting::fake {

using server::LeaveReason;

// The server as the host sees it: slots, a clock the test steps, and a
// record of everything asked of it. Like the real one, it tells the game
// modes at once about what it does for them (a kick's leave, a rename, a bot).
class FakeServer : public server::ServerActions {
 public:
  // One chat message the server was asked to send, kept in order in `chat`; `to` is the slot it
  // went to, or -1 when SendChatToAll sent it to everybody.
  struct Line {
    int to = -1;  // -1: everybody
    std::string text;
    std::string from;
  };

  // The game modes to tell of each event. Left null, Connect, Name, Leave, Move and Pos only
  // update `slots`; Advance calls NextDue on it without a check.
  server::GameModes* modes = nullptr;
  // The clock Now() returns; Advance is what moves it on.
  net::Millis now = 5000;
  int maxPlayers = 8;
  // Keyed by player id; the map keeps ids ascending, so Players() lists them in id order.
  std::map<int, server::PlayerView> slots;
  std::vector<Line> chat;
  std::vector<std::string> console;
  std::vector<std::string> records;
  std::vector<std::string> kicks;
  std::vector<std::string> botMoves;
  std::vector<std::string> extensions;  // "ID FEATURE BODY" of each extension message sent

  // Takes the lowest free id (slots 0, 1 and 3 taken gives 2). The slot stays unnamed until Name,
  // and the modes hear Connected before anything else about it.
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
  // `first` is true only the first time a slot is named, and `before` is the previous name (empty
  // the first time), so the modes can tell a join from a rename.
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
  // An unknown id is ignored. The modes are told before the slot is erased, so their handlers can
  // still look the player up.
  void Leave(int id, LeaveReason why = LeaveReason::kLeft) {
    if (slots.count(id) == 0) return;
    if (modes != nullptr) modes->Left(id, why);
    slots.erase(id);
  }
  // Reports Moved with `onFoot`; Pos below reports Placed and leaves `onFoot` as it was.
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
    // Each due time up to `target` runs in order. For example, with now 5000, ms 250 and work due
    // at 5100 and 5200, RunTimed runs at 5100, 5200 and then 5250.
    const net::Millis target = now + ms;
    // Caps the passes at 100000, so a due time that never moves past the target cannot loop for
    // good.
    for (int guard = 0; guard < 100000; ++guard) {
      const net::Millis due = modes->NextDue();
      // A negative due time means nothing is scheduled.
      if (due < 0 || due > target) break;
      // Work already overdue runs at the current time; the clock never goes back.
      now = std::max(now, due);
      if (modes != nullptr) modes->RunTimed(now);
    }
    now = target;
    // One last run at the target, even when nothing was due.
    if (modes != nullptr) modes->RunTimed(now);
  }
  // Only lines sent to `id` itself; lines sent to everybody (-1) are left out.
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
  // Goes through SendChat, so ids without a slot are skipped without a record.
  void SendChatTo(const std::vector<int>& ids, const std::string& text, const std::string& from) override {
    for (int id : ids) SendChat(id, text, from);
  }
  bool Kick(int id, const std::string& reason, const std::string& by) override {
    return Remove(id, "kick", reason, by, LeaveReason::kKicked);
  }
  bool Ban(int id, const std::string& reason, const std::string& by) override {
    return Remove(id, "ban", reason, by, LeaveReason::kBanned);
  }
  // Adds "(2)", "(3)" and so on until no other slot holds the exact, case-sensitive name; the
  // player's own current name does not count. For example, "bob" with "bob" and "bob(2)" taken by
  // others gives "bob(3)". Name then tells the modes of the rename.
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
  // Refused with -1 when every slot is taken. The bot flag is set after the modes hear Connected,
  // but before Named.
  int AddBot(const std::string& name) override {
    if (static_cast<int>(slots.size()) >= maxPlayers) return -1;
    const int id = Connect("bot");
    slots[id].bot = true;
    Name(id, name);
    return id;
  }
  // Records "NOW X Y Z" in botMoves; `onFoot` is stored in the slot but not recorded.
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
  // The bot leaves with the default reason kLeft.
  bool RemoveBot(int id) override {
    if (!IsBot(id)) return false;
    Leave(id);
    return true;
  }
  // To a player whose view lists the feature, as the server sends it.
  bool SendExtension(int id, const std::string& feature, const std::string& body) override {
    if (slots.count(id) == 0) return false;
    const std::vector<std::string>& taken = slots.at(id).features;
    if (std::find(taken.begin(), taken.end(), feature) == taken.end()) return false;
    extensions.push_back(std::to_string(id) + " " + feature + " " + body);
    return true;
  }

  // Default stream formatting, six significant digits: 1.5f gives "1.5" and 100.25f gives
  // "100.25".
  static std::string Text(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }

 private:
  // False for an id without a slot, so the bot calls refuse unknown ids.
  bool IsBot(int id) const { return slots.count(id) != 0 && slots.at(id).bot; }
  void Place(int id, float x, float y, float z) {
    server::PlayerView& view = slots.at(id);
    view.x = x;
    view.y = y;
    view.z = z;
    // Marks the slot as having a position at all.
    view.hasPosition = true;
  }
  bool Remove(int id, const std::string& kind, const std::string& reason, const std::string& by, LeaveReason why) {
    if (slots.count(id) == 0) return false;
    // Recorded as "kick NAME (reason) by BY" before Leave erases the slot and its name.
    kicks.push_back(kind + " " + slots[id].name + " (" + reason + ") by " + by);
    Leave(id, why);
    return true;
  }
};

}  // namespace orv::scripting::fake
