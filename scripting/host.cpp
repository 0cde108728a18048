// The script host's side towards the server: loading, reloading, the events
// the server reports, timed work and the console. See host.h and
// host_internal.h.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>

#include "scripting/host_internal.h"

namespace orv::scripting {
namespace {

// Used in place of a mode's name as the console tag, so the host's own lines read "[scripts] ...".
constexpr const char* kHostTag = "scripts";
constexpr const char* kAccountsTag = "accounts";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ASCII letters only, whatever the locale; other bytes pass through unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "a.b.c.d:port" -> the IPv4 address in network order; 0 when it is not one.
std::uint32_t HostOf(const std::string& address) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(address.c_str(), "%3u.%3u.%3u.%3u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 ||
      d > 255) {
    return 0;
  }
  const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                  static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  std::uint32_t host = 0;
  std::memcpy(&host, bytes, sizeof host);
  return host;
}

// The stores go through a volatile pointer so that the compiler keeps each of them even though the
// string is cleared right after.
void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
  secret.clear();
}

// For example, 1536 bytes gives "1.5 KB".
std::string Kilobytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  return text;
}

}  // namespace

std::unique_ptr<server::GameModes> StartScriptHost(const HostSettings& settings) {
  return StartScriptHostWith(settings, OpenAccountService);
}

std::unique_ptr<server::GameModes> StartScriptHostWith(const HostSettings& settings, AccountOpener opener) {
  return std::make_unique<ScriptHost>(settings, std::move(opener));
}

// Loads every mode before any server is attached. With `actions_` still null, Reload does not
// start them; Attach does.
ScriptHost::ScriptHost(HostSettings settings, AccountOpener opener)
    : settings_(std::move(settings)), opener_(std::move(opener)) {
  LoadAll(nullptr);
}

ScriptHost::~ScriptHost() = default;

// ---- loading

void ScriptHost::LoadAll(std::ostream* out) {
  // Folders that already have a slot are skipped, so a second call only adds folders that are new.
  // Names are sorted so that new modes load in a fixed order, and slots_ is sorted again at the
  // end so that the new slots take their place by name.
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(settings_.modesFolder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory(error)) names.push_back(it->path().filename().string());
  }
  // When the folder cannot be listed, nothing new is loaded.
  if (error) {
    ConsoleLine(kHostTag, "cannot read the modes folder " + settings_.modesFolder + ": " + error.message());
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const auto known = std::find_if(slots_.begin(), slots_.end(), [&](const auto& s) { return s->name == name; });
    if (known != slots_.end()) continue;
    // A folder without the main file gets no slot, so a later LoadAll picks it up once the file
    // exists.
    if (!std::filesystem::exists(std::filesystem::path(settings_.modesFolder) / name / kMainFile, error)) {
      ConsoleLine(name, name + ": no " + kMainFile + " in " +
                            (std::filesystem::path(settings_.modesFolder) / name).string() + "; skipped");
      continue;
    }
    AddSlot(name);
    // The slot stays even when loading fails, holding its loadError, so a later reload retries it.
    Reload(*slots_.back(), out);
  }
  std::sort(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
}

void ScriptHost::AddSlot(const std::string& name) {
  auto slot = std::make_unique<ModeSlot>();
  slot->name = name;
  // Each mode gets its own database, opened by its name. A failure is reported but the slot is
  // kept, and WriteScripts shows the error.
  slot->database = store::Database::Open(settings_.dataFolder, name, slot->databaseError);
  if (slot->database == nullptr) ConsoleLine(name, slot->databaseError);
  slots_.push_back(std::move(slot));
}

bool ScriptHost::Reload(ModeSlot& slot, std::ostream* out) {
  // The old runtime gets its stop event and loses its bots, and is destroyed before the new one is
  // made. When the new one fails to load, the slot is left with no runtime at all.
  Stop(slot, true);
  slot.runtime.reset();
  auto runtime = std::make_unique<ModeRuntime>(*this, slot);
  slot.loadError = runtime->Load();
  if (!slot.loadError.empty()) {
    ConsoleLine(slot.name, slot.loadError + "; skipped");
    if (out != nullptr) *out << slot.name << ": not loaded: " << slot.loadError << "\n";
    return false;
  }
  slot.runtime = std::move(runtime);
  // Only started once attached to a server and not shutting down; otherwise Attach starts it.
  if (actions_ != nullptr && !shutDown_) Start(slot);
  if (out != nullptr) *out << slot.name << ": loaded\n";
  return true;
}

void ScriptHost::Start(ModeSlot& slot) {
  slot.running = true;
  // Those who join while `start` runs (its bots) hear their own join.
  const std::vector<server::PlayerView> present = actions_->Players();
  slot.runtime->EmitPlain(kEventStart);
  for (const server::PlayerView& view : present) {
    // A handler may stop the mode or reload it; the remaining joins are then dropped.
    if (!slot.running || slot.runtime == nullptr) return;
    server::PlayerView now;
    // Only named players that are still present get a join, so one who left during a handler is
    // skipped.
    if (view.named && actions_->Player(view.id, &now)) slot.runtime->EmitPlayer(kEventJoin, view.id);
  }
}

void ScriptHost::Stop(ModeSlot& slot, bool removeBots) {
  // A slot that is not running gets no second stop event.
  if (!slot.running || slot.runtime == nullptr) return;
  slot.runtime->EmitPlain(kEventStop);
  slot.running = false;
  if (!removeBots || actions_ == nullptr) return;
  // Ids are collected first: RemoveBot reaches Left, which erases the bot from bots_ while it
  // would otherwise be iterated.
  std::vector<int> owned;
  for (const auto& [id, walk] : bots_) {
    if (walk.owner == slot.name) owned.push_back(id);
  }
  for (int id : owned) actions_->RemoveBot(id);
}

void ScriptHost::Attach(server::ServerActions* actions) {
  actions_ = actions;
  const std::int64_t now = Now();
  for (auto& slot : slots_) {
    if (slot->runtime == nullptr) continue;
    // Timers set while main.lua ran were counted from 0, so they are moved to the attach time.
    slot->runtime->ShiftTimers(now);  // main.lua's timers counted from 0
    Start(*slot);
  }
}

template <typename Each>
void ScriptHost::ForRunning(Each&& each) {
  if (shutDown_) return;
  // Skips slots that are stopped or have no runtime; after shutdown nothing is emitted.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    ModeSlot& slot = *slots_[i];
    if (slot.running && slot.runtime != nullptr) each(*slot.runtime);
  }
}

// ---- what the server reports

void ScriptHost::Connected(int id) {
  if (shutDown_) return;
  // A reconnecting id starts with no account, hold or name.
  players_[id] = HostPlayer{};
  ForRunning([&](ModeRuntime& mode) { mode.EmitPlayer(kEventConnect, id); });
}

void ScriptHost::Named(int id, bool first, const std::string& before) {
  if (shutDown_) return;
  // Rename looks here to see whether the server reported the naming during its call.
  namedDuring_.push_back(id);
  players_[id].named = true;
  if (first) {
    ForRunning([&](ModeRuntime& mode) { mode.EmitPlayer(kEventJoin, id); });
  } else {
    ForRunning([&](ModeRuntime& mode) { mode.EmitPlayer(kEventRename, id, before); });
  }
  // After the join or rename events, so a name that belongs to an account is held from its new
  // value.
  CheckNameHold(id);
}

void ScriptHost::Left(int id, server::LeaveReason why) {
  if (shutDown_) return;
  const std::string reason = server::LeaveReasonName(why);
  ForRunning([&](ModeRuntime& mode) {
    // PlayerLeaving runs before the leave event in each running mode.
    mode.PlayerLeaving(id);
    mode.EmitPlayer(kEventLeave, id, reason);
  });
  // Every loaded runtime forgets the player, even one that is stopped.
  for (auto& slot : slots_) {
    if (slot->runtime != nullptr) slot->runtime->Forget(id);
  }
  players_.erase(id);
  positions_.erase(id);
  bots_.erase(id);
}

server::ChatVerdict ScriptHost::Chat(int id, const std::string& text) {
  server::ChatVerdict verdict;
  verdict.text = text;
  ForRunning([&](ModeRuntime& mode) {
    // Each running mode gets the text as the earlier ones left it. Once one refuses the relay, the
    // later modes are not asked.
    if (verdict.relay && !mode.Chat(id, verdict.text)) verdict.relay = false;
  });
  return verdict;
}

void ScriptHost::Command(int id, const std::string& line) {
  if (shutDown_) return;
  // Byte 0 is taken to be the '/'. For example, "/Note  bob hi" gives typed "Note", word "note"
  // and rest "bob hi".
  std::size_t end = 1;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  const std::string typed = line.substr(1, end - 1);
  const std::string word = Lower(typed);
  std::size_t restAt = end;
  while (restAt < line.size() && IsBlank(line[restAt])) ++restAt;
  // register and login go to the accounts before any mode sees the line, so a password never
  // reaches a handler; this happens only when a loaded mode uses accounts.
  if ((word == "register" || word == "login") && AccountsInUse()) {
    AccountCommand(id, word, line, restAt);
    return;
  }
  bool handled = false;
  bool help = false;
  const std::string rest = line.substr(restAt);
  ForRunning([&](ModeRuntime& mode) {
    help = help || mode.commands().count("help") != 0;
    // RunCommand comes first in the expression, so every running mode gets the command even after
    // one has handled it.
    handled = mode.RunCommand(word, id, rest) || handled;
  });
  if (handled || actions_ == nullptr) return;
  // The echoed word is cut to kMaxCommandChars.
  std::string answer = "Unknown command /" + typed.substr(0, kMaxCommandChars);
  if (help) answer += "; /help lists the commands";
  actions_->SendChat(id, answer, "");
}

void ScriptHost::Moved(int id, float x, float y, float z, bool onFoot) {
  // Moves reported for the bot the host is stepping are dropped; BotPlaced takes that position
  // itself.
  if (shutDown_ || id == stepping_) return;
  PositionTaken(id, Point{x, y, z});
  ForRunning([&](ModeRuntime& mode) { mode.EmitPlayer(kEventMove, id, x, y, z, onFoot); });
}

void ScriptHost::Placed(int id, float x, float y, float z) {
  if (shutDown_ || id == stepping_) return;
  PositionTaken(id, Point{x, y, z});
  ForRunning([&](ModeRuntime& mode) { mode.EmitPlayer(kEventPos, id, x, y, z); });
}

void ScriptHost::Ducked(int id, bool ducking) {
  if (id == stepping_) return;
  ForRunning([&](ModeRuntime& mode) { mode.EmitPlayer(kEventDuck, id, ducking); });
}

void ScriptHost::Jumped(int id) {
  if (id == stepping_) return;
  ForRunning([&](ModeRuntime& mode) { mode.EmitPlayer(kEventJump, id); });
}

void ScriptHost::PositionTaken(int id, Point at) {
  // Kept so that Follow can start a bot's walk from the last position the host took.
  positions_[id] = at;
  ForRunning([&](ModeRuntime& mode) { mode.PositionTaken(id, at); });
}

// ---- timed work

void ScriptHost::RunTimed(net::Millis now) {
  // The order is fixed: areas settle, then timers, bot steps, name holds, and last the counts of
  // error lines held back.
  if (shutDown_ || actions_ == nullptr) return;
  ForRunning([&](ModeRuntime& mode) {
    if (mode.settlePending()) mode.SettleAreas();
  });
  ForRunning([&](ModeRuntime& mode) { mode.RunTimers(now); });
  StepBots(now);
  RunNameHolds(now);
  for (auto& slot : slots_) {
    const std::int64_t held = slot->errorLines.TakeHeldBack(now);
    if (held > 0) ConsoleLine(slot->name, std::to_string(held) + " more error lines held back");
  }
}

// The earliest of pending area settling (now), mode timers, walking bots' next steps and name
// holds; -1 when nothing is due. For example, a timer at 5300 and a bot step at 5100 give 5100.
net::Millis ScriptHost::NextDue() const {
  if (shutDown_ || actions_ == nullptr) return -1;
  std::int64_t due = -1;
  const auto consider = [&due](std::int64_t when) {
    if (when >= 0 && (due < 0 || when < due)) due = when;
  };
  for (const auto& slot : slots_) {
    if (!slot->running || slot->runtime == nullptr) continue;
    if (slot->runtime->settlePending()) consider(Now());
    consider(slot->runtime->NextTimer());
  }
  for (const auto& [id, walk] : bots_) {
    if (walk.walking) consider(walk.nextStepMs);
  }
  for (const auto& [id, player] : players_) consider(player.holdUntilMs);
  return due;
}

void ScriptHost::StepBots(std::int64_t now) {
  // Due ids are collected first, because handlers run by a step may add, remove or change entries
  // in bots_.
  std::vector<int> due;
  for (const auto& [id, walk] : bots_) {
    if (walk.walking && now >= walk.nextStepMs) due.push_back(id);
  }
  for (int id : due) {
    const auto found = bots_.find(id);
    if (found == bots_.end() || !found->second.walking) continue;  // removed or stopped by an earlier step's handler
    BotWalk& walk = found->second;
    std::vector<Point> corners;
    // Advances by the real time since the last step, not by kBotStepMs, so a late step covers more
    // ground.
    const Point at = walk.path.Advance(now - walk.lastStepMs, &corners);
    walk.lastStepMs = now;
    walk.walking = !walk.path.arrived();
    walk.nextStepMs = now + kBotStepMs;
    const bool onFoot = walk.onFoot;
    // Follow and StopBot bump `orders`; a changed count after a handler means the bot was
    // redirected or stopped, so the rest of this step is dropped.
    const std::uint64_t orders = walk.orders;
    // Each point of the path walked through is a place of its own, so that
    // a mode's area around it (a checkpoint) is entered however long the
    // step; a handler there may remove, stop or redirect the bot.
    bool onCourse = true;
    for (const Point& corner : corners) {
      BotPlaced(id, corner, onFoot);
      const auto still = bots_.find(id);
      onCourse = still != bots_.end() && still->second.orders == orders;
      if (!onCourse) break;
    }
    if (onCourse) BotPlaced(id, at, onFoot);
  }
}

void ScriptHost::BotPlaced(int id, Point at, bool onFoot) {
  // The position is taken only when the server accepted the move.
  const bool moved = BotAction(
      id, [&](server::ServerActions& server, int bot) { return server.MoveBot(bot, at.x, at.y, at.z, onFoot); });
  if (moved) PositionTaken(id, at);
}

int ScriptHost::AddBot(const std::string& owner, const std::string& name) {
  if (actions_ == nullptr || shutDown_) return -1;
  const int id = actions_->AddBot(name);
  if (id < 0) return -1;
  // The walk entry exists from the start, so StopBot and Stop see the owner before any path is
  // given.
  bots_[id].owner = owner;
  // The server announces a bot as it does a player; should it not have told
  // the game modes, they hear it here, once.
  if (players_.count(id) == 0) Connected(id);
  // Named runs the join and the name-hold check.
  if (!players_[id].named) Named(id, true, "");
  return id;
}

bool ScriptHost::Follow(int id, std::vector<Point> path, float speed, bool loop) {
  server::PlayerView view;
  // Refused for players that are not bots.
  if (actions_ == nullptr || !actions_->Player(id, &view) || !view.bot) return false;
  const auto known = positions_.find(id);
  const Point from = known != positions_.end() ? known->second : Point{view.x, view.y, view.z};
  BotWalk& walk = bots_[id];
  // Bumping the count makes a step in progress abandon its old path.
  ++walk.orders;
  walk.path = BotPath(from, std::move(path), speed, loop);
  // A path that arrives at once, such as one with no points, is not walked.
  walk.walking = !walk.path.arrived();
  walk.lastStepMs = Now();
  walk.nextStepMs = walk.lastStepMs + kBotStepMs;
  return true;
}

bool ScriptHost::StopBot(int id) {
  const auto found = bots_.find(id);
  // False only for ids without a bot entry.
  if (found == bots_.end()) return false;
  ++found->second.orders;
  found->second.walking = false;
  return true;
}

bool ScriptHost::BotArrived(int id) const {
  const auto found = bots_.find(id);
  // True for unknown ids as well as stopped or finished walks.
  return found == bots_.end() || !found->second.walking;
}

bool ScriptHost::Rename(int id, const std::string& name, std::string* given) {
  server::PlayerView before;
  if (actions_ == nullptr || !actions_->Player(id, &before)) return false;
  // If the server did not report Named during its Rename, the host reports it itself with the old
  // name. With the test server, Name runs inside Rename, so `heard` is true. The list is cut back
  // to `mark` afterwards so that it does not grow.
  const std::size_t mark = namedDuring_.size();
  const bool renamed = actions_->Rename(id, name, given);
  const bool heard = std::find(namedDuring_.begin() + static_cast<std::ptrdiff_t>(mark), namedDuring_.end(), id) !=
                     namedDuring_.end();
  namedDuring_.resize(mark);
  if (renamed && !heard) Named(id, !before.named, before.name);
  return renamed;
}

// ---- accounts

bool ScriptHost::AccountsInUse() const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const auto& slot) { return slot->runtime != nullptr && slot->runtime->usesAccounts(); });
}

AccountService* ScriptHost::Accounts(std::string& error) {
  // Opened on first use. A failure is kept in accountsError_, so the opener is not tried again.
  if (accounts_ == nullptr && accountsError_.empty()) {
    accounts_ = opener_(settings_.dataFolder, accountsError_);
    if (accounts_ == nullptr && accountsError_.empty()) accountsError_ = "the accounts cannot be opened";
  }
  error = accountsError_;
  return accounts_.get();
}

std::string ScriptHost::AccountOf(int id) const {
  const auto found = players_.find(id);
  return found == players_.end() ? std::string() : found->second.account;
}

bool ScriptHost::AccountCommand(int id, const std::string& word, const std::string& line, std::size_t restAt) {
  // The password is wiped on every return path.
  std::string password = line.substr(restAt);
  server::PlayerView view;
  std::string error;
  AccountService* accounts = Accounts(error);
  std::string answer;
  bool accepted = false;
  if (actions_ == nullptr || !actions_->Player(id, &view)) {
    Wipe(password);
    return false;
  }
  if (view.bot || !view.named) {
    answer = "Take a name first";
  } else if (accounts == nullptr) {
    answer = "Accounts are not available now";
  } else {
    // The account service gets the caller's IPv4 address (0 when it is not one) and the current
    // time.
    const AccountReply reply = word == "register" ? accounts->Register(view.name, password, HostOf(view.address), Now())
                                                  : accounts->Login(view.name, password, HostOf(view.address), Now());
    answer = reply.message;
    accepted = reply.accepted;
    if (!reply.consoleLine.empty()) ConsoleLine(kAccountsTag, reply.consoleLine);
  }
  Wipe(password);
  actions_->SendChat(id, answer, "");
  // A rejected attempt changes nothing but the answer sent.
  if (!accepted) return true;
  // Binds the account, lifts any name hold, and sends the login event only to modes that use
  // accounts.
  HostPlayer& player = players_[id];
  player.account = view.name;
  player.heldName.clear();
  player.holdUntilMs = -1;
  ForRunning([&](ModeRuntime& mode) {
    if (mode.usesAccounts()) mode.EmitPlayer(kEventLogin, id, view.name);
  });
  return true;
}

void ScriptHost::CheckNameHold(int id) {
  if (!AccountsInUse()) return;
  server::PlayerView view;
  std::string error;
  AccountService* accounts = Accounts(error);
  if (accounts == nullptr || actions_ == nullptr || !actions_->Player(id, &view) || view.bot) return;
  HostPlayer& player = players_[id];
  player.heldName.clear();
  player.holdUntilMs = -1;
  // No hold when the player is logged into this very name (compared ignoring ASCII case) or when
  // no account has it. A hold of 60000 ms is announced as "within 60 s".
  if (SameIgnoringCase(player.account, view.name) || !accounts->Exists(view.name)) return;
  const std::int64_t holdMs = accounts->NameHoldMs();
  player.heldName = view.name;
  player.holdUntilMs = Now() + holdMs;
  actions_->SendChat(id,
                     "The name " + view.name + " has an account: log in with /login PASSWORD within " +
                         std::to_string(holdMs / 1000) + " s, or you will be renamed",
                     "");
}

void ScriptHost::RunNameHolds(std::int64_t now) {
  std::vector<int> due;
  for (const auto& [id, player] : players_) {
    if (player.holdUntilMs >= 0 && now >= player.holdUntilMs) due.push_back(id);
  }
  for (int id : due) {
    const auto found = players_.find(id);
    if (found == players_.end()) continue;
    const std::string held = found->second.heldName;
    found->second.heldName.clear();
    found->second.holdUntilMs = -1;
    server::PlayerView view;
    // Skipped if the player has since changed away from the held name.
    if (!actions_->Player(id, &view) || !SameIgnoringCase(view.name, held)) continue;
    std::string given;
    // Renamed to kGuestName; the server may make the given name unique.
    if (!Rename(id, kGuestName, &given)) continue;
    actions_->SendChat(id, "You did not log in as " + held + " in time; you are now " + given, "");
  }
}

// ---- console

void ScriptHost::ConsoleLine(const std::string& mode, const std::string& line) {
  // A mode's error lines begin with its name already.
  const std::string prefix = mode + ": ";
  // For example, ConsoleLine("fuzz", "fuzz: boom") writes "[fuzz] boom".
  const std::string text =
      "[" + mode + "] " + (line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line);
  if (actions_ != nullptr) {
    actions_->ConsoleLine(text);
  } else if (settings_.console != nullptr) {
    // Flushed: on a console that is a pipe or a journal, a mode that failed
    // to load would otherwise not be told until the server stops.
    *settings_.console << text << "\n" << std::flush;
  }
}

void ScriptHost::HandlerError(ModeSlot& slot, const std::string& line) {
  const std::int64_t now = Now();
  // Reports how many lines were held back before this one, then the line itself if the limit
  // admits it.
  const std::int64_t held = slot.errorLines.TakeHeldBack(now);
  if (held > 0) ConsoleLine(slot.name, std::to_string(held) + " more error lines held back");
  if (slot.errorLines.Admit(now)) ConsoleLine(slot.name, line);
}

std::vector<std::pair<const ModeSlot*, const ModeRuntime::Command*>> ScriptHost::AllCommands() const {
  std::vector<std::pair<const ModeSlot*, const ModeRuntime::Command*>> all;
  for (const auto& slot : slots_) {
    if (slot->runtime == nullptr) continue;
    // Includes loaded modes that are not running.
    for (const auto& [word, command] : slot->runtime->commands()) all.emplace_back(slot.get(), &command);
  }
  return all;
}

void ScriptHost::WriteScripts(std::ostream& out) const {
  if (slots_.empty()) out << "no game modes in " << settings_.modesFolder << "\n";
  for (const auto& slot : slots_) {
    out << slot->name << ": ";
    if (slot->runtime == nullptr) {
      out << "not loaded: " << slot->loadError << "\n";
      continue;
    }
    Mode& mode = slot->runtime->mode();
    out << (slot->running ? "running" : "loaded") << "; handlers:";
    const auto events = mode.events();
    if (events.empty()) out << " none";
    for (std::size_t i = 0; i < events.size(); ++i) {
      out << (i > 0 ? ", " : " ") << events[i] << " " << mode.handlerCount(events[i]);
    }
    out << "; commands:";
    if (slot->runtime->commands().empty()) out << " none";
    bool firstCommand = true;
    for (const auto& [word, command] : slot->runtime->commands()) {
      out << (firstCommand ? " /" : ", /") << word;
      firstCommand = false;
    }
    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%.1f ms", std::chrono::duration<double, std::milli>(mode.busyTime()).count());
    out << "; memory " << Kilobytes(mode.sandbox().memoryInUse()) << "; errors " << mode.errorCount();
    if (mode.errorCount() > 0) out << " (last: " << mode.lastError() << ")";
    out << "; cpu " << cpu << " in handlers";
    if (slot->database == nullptr) out << "; database: " << slot->databaseError;
    out << "\n";
  }
}

std::vector<server::ModeState> ScriptHost::States() const {
  std::vector<server::ModeState> states;
  for (const auto& slot : slots_) {
    server::ModeState state{slot->name, ""};
    if (slot->runtime == nullptr) {
      state.error = slot->loadError;
    } else if (slot->runtime->mode().errorCount() > 0) {
      state.error = slot->runtime->mode().lastError();
    }
    states.push_back(std::move(state));
  }
  return states;
}

std::vector<server::AreaState> ScriptHost::Areas() const {
  std::vector<server::AreaState> all;
  for (const auto& slot : slots_) {
    if (slot->runtime == nullptr) continue;
    const AreaSet& areas = slot->runtime->areas();
    for (const std::int64_t id : areas.Ids()) {
      const AreaShape& shape = *areas.Shape(id);
      server::AreaState area;
      area.mode = slot->name;
      area.name = std::to_string(id);
      area.kind = AreaKindName(shape.kind);
      area.radius = shape.radius;
      area.follows = shape.followed;
      Point centre = shape.center;
      if (shape.kind == AreaKind::kBox) {
        // A box reports its midpoint as its centre: low (0,0,0) and high (10,4,2) give (5,2,1).
        centre = {(shape.low.x + shape.high.x) / 2, (shape.low.y + shape.high.y) / 2, (shape.low.z + shape.high.z) / 2};
        area.lowX = shape.low.x;
        area.lowY = shape.low.y;
        area.lowZ = shape.low.z;
        area.highX = shape.high.x;
        area.highY = shape.high.y;
        area.highZ = shape.high.z;
      }
      area.x = centre.x;
      area.y = centre.y;
      area.z = centre.z;
      all.push_back(std::move(area));
    }
  }
  return all;
}

// False tells the server that the line is not the host's.
bool ScriptHost::RunConsoleCommand(const std::string& line, std::ostream& out) {
  const std::string command = Trim(line);
  if (command == "scripts") {
    WriteScripts(out);
    return true;
  }
  if (command == "reload-scripts") {
    ReloadAll(out);
    return true;
  }
  if (command.compare(0, 7, "reload ") != 0) return false;  // a bare "reload" is the server's
  const std::string name = Trim(command.substr(7));
  const auto found = std::find_if(slots_.begin(), slots_.end(), [&](const auto& s) { return s->name == name; });
  if (found != slots_.end()) {
    Reload(**found, &out);
    return true;
  }
  std::error_code error;
  const auto folder = std::filesystem::path(settings_.modesFolder) / name;
  // Names with slashes, "." or ".." are refused, so the path stays one folder inside the modes
  // folder.
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == ".." ||
      !std::filesystem::exists(folder / kMainFile, error)) {
    out << "no game mode " << name << " (a folder with a " << kMainFile << " in " << settings_.modesFolder << ")\n";
    return true;
  }
  // Loads every new folder, not only the one named.
  LoadAll(&out);  // a folder new since the host started
  return true;
}

void ScriptHost::ReloadAll(std::ostream& out) {
  if (shutDown_) return;
  // Existing slots reload first, including those that failed before; then folders new since the
  // last load are added.
  for (std::size_t i = 0; i < slots_.size(); ++i) Reload(*slots_[i], &out);
  LoadAll(&out);
}

void ScriptHost::ShuttingDown() {
  // Each present player is told they left with the shutdown reason and is forgotten, then each
  // mode stops with its bots kept. shutDown_ is set last because Stop does not check it, and from
  // then on every event is ignored.
  if (shutDown_) return;
  std::vector<server::PlayerView> present;
  if (actions_ != nullptr) present = actions_->Players();
  for (auto& slot : slots_) {
    if (!slot->running || slot->runtime == nullptr) continue;
    for (const server::PlayerView& view : present) {
      slot->runtime->PlayerLeaving(view.id);
      slot->runtime->EmitPlayer(kEventLeave, view.id, std::string(server::LeaveReasonName(server::LeaveReason::kShutdown)));
      slot->runtime->Forget(view.id);
    }
    Stop(*slot, false);
  }
  shutDown_ = true;
}

}  // namespace orv::scripting
