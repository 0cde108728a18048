// The script host's parts, shared by its source files and its tests.
//
// ScriptHost (host.cpp) answers the server: it keeps a ModeSlot per mode
// folder, the players' host-wide state (accounts, name holds), the bots'
// walks and the newest positions. A ModeSlot keeps what outlives a reload
// (the database, the error-line limit) and the ModeRuntime of the state now
// loaded. A ModeRuntime (host_lua.cpp) is one Lua state with what the host
// keeps for it: its player tables, areas, timers and commands.
//
// Console lines go to ServerActions::ConsoleLine once the server is attached,
// to HostSettings::console before.
#pragma once

#include <sol/sol.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "net/line_throttle.h"
#include "scripting/areas.h"
#include "scripting/bot_paths.h"
#include "scripting/host.h"
#include "scripting/mode.h"
#include "scripting/timers.h"
#include "server/game_modes.h"
#include "store/database.h"

namespace orv::scripting {

// The longest command word, in characters.
constexpr std::size_t kMaxCommandChars = 32;
// The shortest interval of `every`, in ms.
constexpr std::int64_t kMinEveryMs = 1;
// The longest delay or interval of a timer, in ms (a year): the server's
// clock plus any larger one could overflow.
constexpr std::int64_t kMaxTimerMs = std::int64_t{365} * 24 * 60 * 60 * 1000;
// What a player who did not prove a held name is renamed to.
constexpr const char* kGuestName = "Guest";

// The events the host fires (Mode::forEachHandler takes the name).
inline const std::string kEventStart = "start";
inline const std::string kEventStop = "stop";
inline const std::string kEventConnect = "connect";
inline const std::string kEventJoin = "join";
inline const std::string kEventRename = "rename";
inline const std::string kEventLeave = "leave";
inline const std::string kEventChat = "chat";
inline const std::string kEventMove = "move";
inline const std::string kEventPos = "pos";
inline const std::string kEventDuck = "duck";
inline const std::string kEventJump = "jump";
inline const std::string kEventEnter = "enter";
inline const std::string kEventExit = "exit";
inline const std::string kEventLogin = "login";
// Every event the host fires, in a player's order of things: on() refuses any
// other name, since a handler for a misspelt event would never be called.
inline const std::vector<std::string> kEvents = {kEventStart, kEventStop,  kEventConnect, kEventJoin, kEventRename,
                                                 kEventLeave, kEventChat,  kEventMove,    kEventPos,  kEventDuck,
                                                 kEventJump,  kEventEnter, kEventExit,    kEventLogin};

// The accounts as the host uses them (host_accounts.cpp wraps the accounts'
// store; tests put a double in its place).
struct AccountReply {
  bool accepted = false;    // registered, or logged in
  std::string message;      // for the player
  std::string consoleLine;  // for the server's console when the store failed (never a password)
};
class AccountService {
 public:
  virtual ~AccountService() = default;
  // `password` is wiped before return whatever the outcome.
  virtual AccountReply Register(const std::string& name, std::string& password, std::uint32_t host,
                                std::int64_t nowMs) = 0;
  virtual AccountReply Login(const std::string& name, std::string& password, std::uint32_t host,
                             std::int64_t nowMs) = 0;
  virtual bool Exists(const std::string& name) = 0;
  // How long a name with an account is kept for a player who has not logged in.
  virtual std::int64_t NameHoldMs() const = 0;
};
// Opens the server's accounts in `dataFolder`; null with `error` (one line)
// when it cannot (or when this build has no accounts).
std::unique_ptr<AccountService> OpenAccountService(const std::string& dataFolder, std::string& error);
// Where accounts come from: OpenAccountService, or a test's double.
using AccountOpener = std::function<std::unique_ptr<AccountService>(const std::string& dataFolder, std::string& error)>;

// StartScriptHost with accounts from `opener`.
std::unique_ptr<server::GameModes> StartScriptHostWith(const HostSettings& settings, AccountOpener opener);

// nil, "why": the answer of a call that cannot do what it was asked.
sol::variadic_results Refusal(sol::state_view lua, const std::string& why);
// The id of a player table (raises a script error for anything else).
int PlayerIdOf(const sol::table& player);

class ScriptHost;
struct ModeSlot;

// One loaded state of a mode and what the host keeps for it.
class ModeRuntime {
 public:
  ModeRuntime(ScriptHost& host, ModeSlot& slot);
  ~ModeRuntime();
  ModeRuntime(const ModeRuntime&) = delete;
  ModeRuntime& operator=(const ModeRuntime&) = delete;

  // Opens the state, binds the API, runs settings.lua and main.lua; the
  // error line, empty when loaded.
  std::string Load();
  Mode& mode() { return *mode_; }
  const AreaSet& areas() const { return areas_; }
  const std::string& name() const;
  bool usesAccounts() const { return usesAccounts_; }
  // Commands by lower-case word.
  struct Command {
    std::string word;
    std::string help;
    sol::protected_function function;
  };
  const std::map<std::string, Command>& commands() const { return commands_; }

  // A player's table (made when missing and the slot is in use), its fields
  // refreshed; nullptr when the player is not known to the server.
  sol::table* Player(int id, bool refresh);
  // For the handlers of one event about player `id`: the first call fills
  // `table` (refreshed), later ones only check that no handler made the
  // player leave meanwhile. False when the player is gone.
  bool StillHere(int id, sol::table& table);
  void Forget(int id);

  void EmitPlain(const std::string& event);
  // `event` to every handler with the player's table first, applying
  // per_second; it ends when the player is gone.
  template <typename... Args>
  void EmitPlayer(const std::string& event, int id, Args&&... args);
  // Chat: the text as the handlers leave it; false when one stopped it.
  bool Chat(int id, std::string& text);
  // Runs the mode's /word for the player: false when it has none.
  bool RunCommand(const std::string& word, int id, const std::string& rest);

  // Positions and players' leaving, for the areas; enter / exit follow.
  void PositionTaken(int id, Point at);
  void PlayerLeaving(int id);
  void SettleAreas();
  bool settlePending() const { return settlePending_; }
  // Due timers at `nowMs`.
  void RunTimers(std::int64_t nowMs);
  std::int64_t NextTimer() const { return timers_.NextDue(); }
  void ShiftTimers(std::int64_t deltaMs) { timers_.Shift(deltaMs); }

 private:
  struct PlayerEntry {
    sol::table table;
    std::vector<std::pair<std::int64_t, std::int64_t>> nextCall;  // handler id -> earliest ms of its next call
    // What each HUD line last said in chat, for a client without the screen:
    // a mode that sets the same line every tick says it once.
    std::vector<std::string> hudSaid;
  };

  void BindApi();
  void BindPlayers(sol::state_view lua);
  void BindPlayerMethods(sol::state_view lua);
  void BindBots(sol::table methods);
  void BindScreen(sol::table methods);
  // A HUD line in chat for a client without the screen: said when it changed.
  void HudInChat(int id, int line, const std::string& text);
  void BindChat(sol::state_view lua);
  void BindAreas(sol::state_view lua);
  void BindTimers(sol::state_view lua);
  void BindDatabase(sol::state_view lua);
  void BindAccounts(sol::state_view lua);
  std::string RunSettings();
  void Refresh(int id, PlayerEntry& entry);
  sol::object PlayerObject(int id);
  bool Admit(const Mode::Handler& handler, int id);
  void Deliver(const std::vector<AreaChange>& changes);
  void Failed(const CallResult& result);
  sol::table AreaTable(std::int64_t id, const AreaShape& shape);

  ScriptHost& host_;
  ModeSlot& slot_;
  std::unique_ptr<Mode> mode_;  // first: the references below go before the state
  sol::table playerMeta_;
  sol::table areaMeta_;
  std::map<int, PlayerEntry> players_;
  AreaSet areas_;
  std::map<std::int64_t, sol::table> areaTables_;
  bool settlePending_ = false;
  TimerQueue timers_;
  std::map<std::int64_t, sol::protected_function> timerFunctions_;
  std::map<std::string, Command> commands_;
  bool usesAccounts_ = false;
};

// What a mode folder keeps across reloads.
struct ModeSlot {
  std::string name;
  std::unique_ptr<store::Database> database;
  std::string databaseError;
  std::unique_ptr<ModeRuntime> runtime;  // null while not loaded
  std::string loadError;
  net::LineThrottle errorLines;  // handler errors: a few a second, then a count
  bool running = false;  // started and not stopping: events reach it
};

class ScriptHost : public server::GameModes {
 public:
  ScriptHost(HostSettings settings, AccountOpener opener);
  ~ScriptHost() override;

  void Attach(server::ServerActions* actions) override;
  void Connected(int id) override;
  void Named(int id, bool first, const std::string& before) override;
  void Left(int id, server::LeaveReason why) override;
  server::ChatVerdict Chat(int id, const std::string& text) override;
  void Command(int id, const std::string& line) override;
  void Moved(int id, float x, float y, float z, bool onFoot) override;
  void Placed(int id, float x, float y, float z) override;
  void Ducked(int id, bool ducking) override;
  void Jumped(int id) override;
  void RunTimed(net::Millis now) override;
  net::Millis NextDue() const override;
  bool RunConsoleCommand(const std::string& line, std::ostream& out) override;
  std::vector<server::ModeState> States() const override;
  std::vector<server::AreaState> Areas() const override;
  void ReloadAll(std::ostream& out) override;
  void ShuttingDown() override;

  // For the runtimes.
  server::ServerActions* actions() const { return actions_; }
  std::int64_t Now() const { return actions_ != nullptr ? actions_->Now() : 0; }
  const HostSettings& settings() const { return settings_; }
  void ConsoleLine(const std::string& mode, const std::string& line);
  void HandlerError(ModeSlot& slot, const std::string& line);
  // The account a player is logged in as, or empty.
  std::string AccountOf(int id) const;
  // Opens the accounts when first asked; null with `error` when they cannot be.
  AccountService* Accounts(std::string& error);
  const Positions& positions() const { return positions_; }
  // A position the host gave a bot: areas of every mode, as for a player.
  void BotPlaced(int id, Point at, bool onFoot);
  // Bots.
  int AddBot(const std::string& owner, const std::string& name);
  bool Follow(int id, std::vector<Point> path, float speed, bool loop);
  bool StopBot(int id);
  bool BotArrived(int id) const;
  // Runs `act(server, id)` for a bot; the server's report of it fires no event.
  template <typename Act>
  bool BotAction(int id, Act&& act) {
    if (actions_ == nullptr) return false;
    const int outer = stepping_;
    stepping_ = id;
    const bool done = act(*actions_, id);
    stepping_ = outer;
    return done;
  }
  // Every command of every loaded mode, by mode then word.
  std::vector<std::pair<const ModeSlot*, const ModeRuntime::Command*>> AllCommands() const;
  // Runs `action` for a rename asked by a mode, firing `rename` when the
  // server did not call Named meanwhile.
  bool Rename(int id, const std::string& name, std::string* given);

 private:
  struct HostPlayer {
    std::string account;
    std::string heldName;  // waiting for /login; empty when none
    std::int64_t holdUntilMs = -1;
    bool named = false;
  };
  struct BotWalk {
    std::string owner;  // the mode that added it; empty when none
    BotPath path;
    bool walking = false;
    bool onFoot = true;
    std::int64_t lastStepMs = 0;
    std::int64_t nextStepMs = 0;
    std::uint64_t orders = 0;  // counts follow / stop / move_to: a step's handlers may give new ones
  };

  void LoadAll(std::ostream* out);
  void AddSlot(const std::string& name);
  bool Reload(ModeSlot& slot, std::ostream* out);
  void Start(ModeSlot& slot);
  // `stop`; then, with `removeBots`, the bots the mode added go.
  void Stop(ModeSlot& slot, bool removeBots);
  void WriteScripts(std::ostream& out) const;
  void PositionTaken(int id, Point at);
  void CheckNameHold(int id);
  void RunNameHolds(std::int64_t now);
  void StepBots(std::int64_t now);
  bool AccountCommand(int id, const std::string& word, const std::string& line, std::size_t restAt);
  bool AccountsInUse() const;
  template <typename Each>
  void ForRunning(Each&& each);

  HostSettings settings_;
  AccountOpener opener_;
  server::ServerActions* actions_ = nullptr;
  std::vector<std::unique_ptr<ModeSlot>> slots_;  // by name
  std::map<int, HostPlayer> players_;
  Positions positions_;
  std::map<int, BotWalk> bots_;
  std::unique_ptr<AccountService> accounts_;
  std::string accountsError_;
  int stepping_ = -1;  // the bot whose step the host is sending
  std::vector<int> namedDuring_;  // Named calls seen while a rename runs
  bool shutDown_ = false;
};

// Writes a player's place into its table: the fields x, y, z and the table
// `position` (the same three).
void SetPosition(sol::table& player, float x, float y, float z);
// Whether the player's client took the extension's "screen" feature (a
// player table's field `screen`).
bool TookScreen(const server::PlayerView& view);

template <typename... Args>
void ModeRuntime::EmitPlayer(const std::string& event, int id, Args&&... args) {
  sol::table table;  // a reference of its own: a handler may make the player leave
  mode_->forEachHandler(event, [&](const Mode::Handler& handler) {
    if (handler.perSecond > 0 && !Admit(handler, id)) return true;
    if (!StillHere(id, table)) return false;
    Failed(mode_->call(handler.name, handler.function, table, args...));
    return true;
  });
}

}  // namespace orv::scripting
