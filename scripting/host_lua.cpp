// A mode's Lua state as the host keeps it: loading, the player tables and the
// globals about players, chat, commands, stored data and accounts. Areas,
// timers and bots are in host_world.cpp.
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "scripting/host_internal.h"

namespace orv::scripting {
namespace {

// Read from the mode's own folder; a mode without this file gets an empty `settings` table instead
// of an error.
constexpr const char* kSettingsFile = "settings.lua";
constexpr const char* kTeleportAnswer = "a client that follows the protocol cannot be told to move its own character";

// Only space and tab split a command's arguments, so any other whitespace stays inside an
// argument.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ASCII letters only; every other byte is kept as is, so names with non-ASCII letters are matched
// byte for byte.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// 1 to kMaxCommandChars letters of either case, digits, '_' or '-'; the `command` global lowers
// the word after this check.
bool ValidCommandWord(const std::string& word) {
  if (word.empty() || word.size() > kMaxCommandChars) return false;
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A Lua value as a stored one; `place` names it in the error.
store::Value ToStored(const sol::object& value, const std::string& place) {
  // Booleans are stored as the integers 1 and 0, and FromStored has no boolean case, so a stored
  // true reads back as the number 1.
  switch (value.get_type()) {
    case sol::type::lua_nil:
    case sol::type::none: return store::Value{};
    case sol::type::boolean: return store::Value{static_cast<std::int64_t>(value.as<bool>() ? 1 : 0)};
    case sol::type::number: {
      // The value is pushed to ask Lua for its number subtype: 3 is stored as an int64, 3.0 as a
      // double.
      lua_State* L = value.lua_state();
      value.push();
      // Read before the pop and returned by branch: a variant chosen in a
      // conditional expression trips g++'s maybe-uninitialized at -O3.
      const bool integer = lua_isinteger(L, -1) != 0;
      const lua_Integer whole = lua_tointeger(L, -1);
      const lua_Number real = lua_tonumber(L, -1);
      // Pops what push() added, so the Lua stack is as it was before the call.
      lua_pop(L, 1);
      if (integer) return store::Value{static_cast<std::int64_t>(whole)};
      return store::Value{static_cast<double>(real)};
    }
    case sol::type::string: return store::Value{value.as<std::string>()};
    // Tables, functions and the like raise, for example "db:exec: value 2 is a table; only nil,
    // booleans, numbers and strings can be stored".
    default:
      throw std::invalid_argument(place + " is a " + sol::type_name(value.lua_state(), value.get_type()) +
                                  "; only nil, booleans, numbers and strings can be stored");
  }
}

// A blob becomes a Lua string of its raw bytes; any other alternative of the value becomes nil.
sol::object FromStored(sol::state_view lua, const store::Value& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return sol::make_object(lua, *integer);
  if (const auto* real = std::get_if<double>(&value)) return sol::make_object(lua, *real);
  if (const auto* text = std::get_if<std::string>(&value)) return sol::make_object(lua, *text);
  if (const auto* blob = std::get_if<store::Blob>(&value)) {
    return sol::make_object(lua, std::string(blob->begin(), blob->end()));
  }
  return sol::make_object(lua, sol::lua_nil);
}

}  // namespace

// nil, "why": the answer of a call that cannot do what it was asked.
sol::variadic_results Refusal(sol::state_view lua, const std::string& why) {
  // Two results, so a script can write `local p, why = add_bot(name)` and test p.
  sol::variadic_results answer;
  answer.push_back(sol::make_object(lua, sol::lua_nil));
  answer.push_back(sol::make_object(lua, why));
  return answer;
}

// The id of a player table passed as `self` (or as an argument).
int PlayerIdOf(const sol::table& player) {
  // raw_get, so an `id` that only a metatable's __index could supply does not count; a table
  // without a numeric id raises.
  const sol::object id = player.raw_get<sol::object>("id");
  if (id.get_type() != sol::type::number) throw std::invalid_argument("not a player (a table from players() or an event)");
  return id.as<int>();
}

ModeRuntime::ModeRuntime(ScriptHost& host, ModeSlot& slot) : host_(host), slot_(slot) {}

ModeRuntime::~ModeRuntime() = default;

const std::string& ModeRuntime::name() const { return slot_.name; }

// The sandbox options come from the host's settings, with console lines routed through ConsoleLine
// under this mode's name. The steps run in order and stop at the first error: open, limit events,
// bind the API, settings.lua, then main.lua.
std::string ModeRuntime::Load() {
  SandboxOptions options = host_.settings().sandbox;
  ScriptHost* host = &host_;
  const std::string modeName = slot_.name;
  options.console = [host, modeName](const std::string& line) { host->ConsoleLine(modeName, line); };
  ModeLoad opened = Mode::open(host_.settings().modesFolder, slot_.name, std::move(options));
  if (opened.mode == nullptr) return opened.error;
  mode_ = std::move(opened.mode);
  // After this, on() refuses any event name outside kEvents.
  mode_->limitEvents(kEvents);
  // The globals are bound before settings.lua runs, so both scripts can call them.
  BindApi();
  std::string error = RunSettings();
  if (error.empty()) error = mode_->runMain();
  return error;
}

std::string ModeRuntime::RunSettings() {
  sol::state_view lua = mode_->sandbox().lua();
  std::error_code missing;
  // A failure to check the file counts as no file (the error_code keeps it from throwing).
  if (!std::filesystem::exists(mode_->sandbox().folder() / kSettingsFile, missing)) {
    lua["settings"] = lua.create_table();
    return {};
  }
  const CallResult ran = mode_->sandbox().runFile(kSettingsFile, kSettingsFile);
  if (!ran.ok) return ran.error;
  // Returning nothing or nil gives an empty table; any other non-table value, for example 5, fails
  // the load with "<mode>: settings.lua must return a table".
  if (ran.value.lua_state() == nullptr || ran.value.get_type() == sol::type::lua_nil) {
    lua["settings"] = lua.create_table();
  } else if (ran.value.get_type() == sol::type::table) {
    lua["settings"] = ran.value;
  } else {
    return slot_.name + ": " + kSettingsFile + " must return a table";
  }
  return {};
}

// BindPlayerMethods makes playerMeta_, which Player() sets as the metatable of every player table
// it creates.
void ModeRuntime::BindApi() {
  sol::state_view lua = mode_->sandbox().lua();
  BindPlayers(lua);
  BindPlayerMethods(lua);
  BindChat(lua);
  BindAreas(lua);
  BindTimers(lua);
  BindDatabase(lua);
  BindAccounts(lua);
}

// ---- players

// The same place twice, as the fields x, y, z and as the table `position`
// (kept, not made anew, so a refresh allocates nothing).
void SetPosition(sol::table& player, float x, float y, float z) {
  // raw_set bypasses the metatable; the `position` table was made once when the player's table was
  // created, and it is refilled here.
  player.raw_set("x", x, "y", y, "z", z);
  sol::table position = player.raw_get<sol::table>("position");
  position.raw_set("x", x, "y", y, "z", z);
}

// With `refresh` false, a known player's cached table is returned without asking the server.
// Otherwise the server is asked; an id it does not know gives nullptr, even when a table is
// cached. `data` survives refreshes, since only the server's fields are rewritten.
sol::table* ModeRuntime::Player(int id, bool refresh) {
  auto found = players_.find(id);
  if (found != players_.end() && !refresh) return &found->second.table;
  server::PlayerView view;
  if (host_.actions() == nullptr || !host_.actions()->Player(id, &view)) return nullptr;
  if (found == players_.end()) {
    sol::state_view lua = mode_->sandbox().lua();
    PlayerEntry entry;
    entry.table = lua.create_table();
    // `data` is the script's own per-player storage, kept until Forget drops the entry.
    entry.table.raw_set("id", id, "data", lua.create_table(), "position", lua.create_table());
    entry.table[sol::metatable_key] = playerMeta_;
    found = players_.emplace(id, std::move(entry)).first;
  }
  sol::table& table = found->second.table;
  table.raw_set("name", view.name, "address", view.address, "bot", view.bot, "on_foot", view.onFoot, "ducking",
                view.ducking, "has_position", view.hasPosition, "connected_ms", view.connectedAtMs, "ping_ms",
                view.roundTripMs, "screen", TookScreen(view));
  SetPosition(table, view.x, view.y, view.z);
  const std::string account = host_.AccountOf(id);
  // nil rather than an empty string, so `if p.account then` is false for a player who is not
  // logged in.
  if (account.empty()) {
    table.raw_set("account", sol::lua_nil);
  } else {
    table.raw_set("account", account);
  }
  return &found->second.table;
}

// nil for an unknown id; find_player passes -1 to get this nil answer.
sol::object ModeRuntime::PlayerObject(int id) {
  const sol::table* table = Player(id, true);
  if (table == nullptr) return sol::make_object(mode_->sandbox().lua(), sol::lua_nil);
  return *table;
}

// The area changes from Left are used only to drop the cached table of each area that no longer
// exists afterwards.
void ModeRuntime::Forget(int id) {
  std::vector<AreaChange> gone;
  areas_.Left(id, gone);
  for (const AreaChange& change : gone) {
    if (!areas_.Exists(change.area)) areaTables_.erase(change.area);
  }
  players_.erase(id);
}

// A per-player, per-handler rate, counted in microseconds: perSecond 4 gives an interval of
// 250000. The first call is admitted and sets next = now + interval. Later calls before next are
// refused. A call late by less than an interval advances next by one interval; a later call
// restarts from now. For example, with next at 1000000, a call at 1100000 sets next to 1250000,
// and a call at 1400000 sets it to 1650000.
bool ModeRuntime::Admit(const Mode::Handler& handler, int id) {
  if (Player(id, false) == nullptr) return false;
  // Player() just found or created this entry, so operator[] does not add a new one here.
  auto& calls = players_[id].nextCall;
  constexpr double kMicrosPerSecond = 1e6;
  const std::int64_t interval = std::llround(kMicrosPerSecond / handler.perSecond);
  const std::int64_t now = host_.Now() * 1000;
  // A linear search: the vector holds one pair per handler admitted at least once for this player.
  for (auto& [handlerId, next] : calls) {
    if (handlerId != handler.id) continue;
    if (now < next) return false;
    // Keeps the rhythm through small delays; a long pause starts a new one.
    next = (now - next < interval ? next : now) + interval;
    return true;
  }
  calls.emplace_back(handler.id, now + interval);
  return true;
}

void ModeRuntime::Failed(const CallResult& result) {
  if (!result.ok) host_.HandlerError(slot_, result.error);
}

// The handlers get no arguments; each is called whatever the others did, and only failures are
// reported.
void ModeRuntime::EmitPlain(const std::string& event) {
  mode_->forEachHandler(event, [&](const Mode::Handler& handler) {
    Failed(mode_->call(handler.name, handler.function));
    return true;
  });
}

void ModeRuntime::BindPlayers(sol::state_view lua) {
  // Only named players, refreshed, as the sequence 1..n in the server's order; empty before the
  // server is attached.
  lua.set_function("players", [this](sol::this_state state) {
    sol::state_view view(state);
    sol::table list = view.create_table();
    if (host_.actions() == nullptr) return list;
    int index = 1;
    for (const server::PlayerView& player : host_.actions()->Players()) {
      if (!player.named) continue;
      if (const sol::table* table = Player(player.id, true)) list.raw_set(index++, *table);
    }
    return list;
  });
  lua.set_function("player", [this](int id) { return PlayerObject(id); });
  // Case-insensitive. An exact name wins at once; otherwise only a unique prefix matches. With Bob
  // and Bobby: "bob" gives Bob, "bobb" gives Bobby, "bo" matches two names and gives nil. Empty
  // text gives nil.
  lua.set_function("find_player", [this](const std::string& text) {
    if (host_.actions() == nullptr || text.empty()) return PlayerObject(-1);
    const std::string wanted = Lower(text);
    int prefixed = -1;
    int prefixCount = 0;
    for (const server::PlayerView& player : host_.actions()->Players()) {
      if (!player.named) continue;
      const std::string name = Lower(player.name);
      if (name == wanted) return PlayerObject(player.id);
      // A name shorter than `wanted` compares unequal, so it is never counted as a prefix.
      if (name.compare(0, wanted.size(), wanted) == 0) {
        prefixed = player.id;
        ++prefixCount;
      }
    }
    return PlayerObject(prefixCount == 1 ? prefixed : -1);
  });
  lua.set_function("max_players", [this] { return host_.actions() != nullptr ? host_.actions()->MaxPlayers() : 0; });
  lua.set_function("add_bot", [this](const std::string& name, sol::this_state state) {
    if (host_.actions() == nullptr) return Refusal(state, "the server is not ready (add bots from \"start\")");
    // The bot is recorded under this mode's name as its owner; on a failure the script gets nil
    // and a reason instead of a table.
    const int id = host_.AddBot(slot_.name, name);
    if (id < 0) return Refusal(state, "the server is full");
    sol::variadic_results answer;
    answer.push_back(PlayerObject(id));
    return answer;
  });
}

void ModeRuntime::BindPlayerMethods(sol::state_view lua) {
  sol::table methods = lua.create_table();
  playerMeta_ = lua.create_table();
  playerMeta_["__index"] = methods;
  // Names the mode in the server's record of each kick and ban it does.
  const std::string by = "mode " + slot_.name;
  methods.set_function("send", [this](const sol::table& self, const std::string& text, sol::optional<std::string> from) {
    return host_.actions() != nullptr && host_.actions()->SendChat(PlayerIdOf(self), text, from.value_or(""));
  });
  methods.set_function("kick", [this, by](const sol::table& self, sol::optional<std::string> reason) {
    return host_.actions() != nullptr && host_.actions()->Kick(PlayerIdOf(self), reason.value_or(""), by);
  });
  methods.set_function("ban", [this, by](const sol::table& self, sol::optional<std::string> reason) {
    return host_.actions() != nullptr && host_.actions()->Ban(PlayerIdOf(self), reason.value_or(""), by);
  });
  // Returns the name the player actually got, which the server may have changed, or nil and "no
  // such player".
  methods.set_function("rename", [this](const sol::table& self, const std::string& name, sol::this_state state) {
    std::string given;
    if (!host_.Rename(PlayerIdOf(self), name, &given)) return Refusal(state, "no such player");
    sol::variadic_results answer;
    answer.push_back(sol::make_object(state, given));
    return answer;
  });
  methods.set_function("teleport", [](const sol::table& self, double, double, double, sol::this_state state) {
    // Called only so that a non-player `self` still raises; a valid player is always refused.
    PlayerIdOf(self);
    return Refusal(state, kTeleportAnswer);
  });
  BindBots(methods);
  BindScreen(methods);
}

// ---- chat and commands

bool ModeRuntime::StillHere(int id, sol::table& table) {
  // Only the first call refreshes the table; later calls just check that Forget has not dropped
  // the player, so a handler's leave stops the rest.
  if (table.valid()) return players_.count(id) != 0;
  const sol::table* found = Player(id, true);
  if (found == nullptr) return false;
  table = *found;
  return true;
}

// Handlers run in order, each seeing the text as the previous ones left it. Returning false stops
// both the handlers and the relay; returning a string replaces the text; an error or any other
// value leaves the text as it is. When the player leaves midway, the loop ends but relay stays
// true.
bool ModeRuntime::Chat(int id, std::string& text) {
  bool relay = true;
  sol::table table;
  mode_->forEachHandler(kEventChat, [&](const Mode::Handler& handler) {
    if (!StillHere(id, table)) return false;
    const CallResult result = mode_->call(handler.name, handler.function, table, text);
    if (!result.ok) {
      Failed(result);
      return true;
    }
    // A result with no Lua state is treated as nil.
    const sol::type kind = result.value.lua_state() != nullptr ? result.value.get_type() : sol::type::lua_nil;
    if (kind == sol::type::boolean && !result.value.as<bool>()) {
      relay = false;
      return false;
    }
    if (kind == sol::type::string) text = result.value.as<std::string>();
    return true;
  });
  return relay;
}

bool ModeRuntime::RunCommand(const std::string& word, int id, const std::string& rest) {
  const auto found = commands_.find(word);
  if (found == commands_.end()) return false;
  // A copy, so the function stays alive if the call registers the same word again.
  const Command command = found->second;  // the command may register itself again
  const sol::table* player = Player(id, true);
  // The command exists, so true is returned, although nothing runs for a player the server does
  // not know.
  if (player == nullptr) return true;
  const sol::table table = *player;
  sol::state_view lua = mode_->sandbox().lua();
  sol::table args = lua.create_table();
  int index = 1;
  // Splits `rest` on spaces and tabs, dropping empty words: "  give  Bob 5" gives {"give", "Bob",
  // "5"}. The raw rest is also passed as the third argument.
  for (std::size_t at = 0; at < rest.size();) {
    while (at < rest.size() && IsBlank(rest[at])) ++at;
    std::size_t end = at;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    if (end > at) args.raw_set(index++, rest.substr(at, end - at));
    at = end;
  }
  // The call's name in error lines shows the /word and where its function was defined.
  Failed(mode_->call("command \"/" + command.word + "\" (" + DefinedAt(command.function) + ")", command.function,
                     table, args, rest));
  return true;
}

void ModeRuntime::BindChat(sol::state_view lua) {
  lua.set_function("broadcast", [this](const std::string& text, sol::optional<std::string> from) {
    if (host_.actions() != nullptr) host_.actions()->SendChatToAll(text, from.value_or(""));
  });
  // Items are walked 1..#list, and all are checked before anything is sent, so a non-player item
  // at any index raises and nobody gets the text.
  lua.set_function("send_to", [this](const sol::table& list, const std::string& text, sol::optional<std::string> from) {
    std::vector<int> ids;
    for (std::size_t i = 1; i <= list.size(); ++i) {
      const sol::object item = list.raw_get<sol::object>(i);
      if (item.get_type() != sol::type::table) throw std::invalid_argument("send_to: item " + std::to_string(i) + " is not a player");
      ids.push_back(PlayerIdOf(item.as<sol::table>()));
    }
    if (host_.actions() != nullptr) host_.actions()->SendChatTo(ids, text, from.value_or(""));
  });
  lua.set_function("log", [this](const std::string& text) {
    // The text goes both to the server's record, prefixed with the mode, and to the console.
    if (host_.actions() != nullptr) host_.actions()->Record("mode " + slot_.name + ": " + text);
    host_.ConsoleLine(slot_.name, text);
  });
  lua.set_function("command", [this](const std::string& word, const sol::protected_function& function,
                                     sol::optional<std::string> help) {
    if (!ValidCommandWord(word)) {
      throw std::invalid_argument("command: '" + word + "' is not a command word (letters, digits, _ and -, at most " +
                                  std::to_string(kMaxCommandChars) + ")");
    }
    // Stored under the lower-case word, so registering "Kick" after "kick" replaces it.
    const std::string lower = Lower(word);
    commands_[lower] = Command{lower, help.value_or(""), function};
  });
  // Lists the commands of every loaded mode, not only this one, each row carrying its mode's name.
  lua.set_function("commands", [this](sol::this_state state) {
    sol::state_view view(state);
    sol::table list = view.create_table();
    int index = 1;
    for (const auto& [slot, command] : host_.AllCommands()) {
      list.raw_set(index++, view.create_table_with("name", command->word, "help", command->help, "mode", slot->name));
    }
    return list;
  });
}

// ---- stored data

void ModeRuntime::BindDatabase(sol::state_view lua) {
  // The database belongs to the slot and outlives reloads; while it is missing, every db call
  // raises with the slot's stored open error.
  const auto database = [this]() -> store::Database& {
    if (slot_.database == nullptr) throw std::runtime_error(slot_.databaseError);
    return *slot_.database;
  };
  const auto values = [](const char* call, const sol::variadic_args& args) {
    std::vector<store::Value> stored;
    int index = 1;
    for (const sol::object value : args) {
      stored.push_back(ToStored(value, std::string(call) + ": value " + std::to_string(index++)));
    }
    return stored;
  };
  // At most `most` rows, each a table keyed by column name; the two size hints only preallocate
  // space.
  const auto rows = [this, database, values](const char* call, const std::string& sql, const sol::variadic_args& args,
                                             std::size_t most) {
    const store::RowsOutcome got = database().RowsValues(sql, values(call, args));
    if (!got.ok()) throw std::runtime_error(got.error);
    sol::state_view view = mode_->sandbox().lua();
    sol::table list = view.create_table(static_cast<int>(std::min(got.rows.size(), most)), 0);
    for (std::size_t r = 0; r < got.rows.size() && r < most; ++r) {
      sol::table row = view.create_table(0, static_cast<int>(got.columns.size()));
      for (std::size_t c = 0; c < got.columns.size(); ++c) row.raw_set(got.columns[c], FromStored(view, got.rows[r][c]));
      list.raw_set(r + 1, row);
    }
    return list;
  };
  sol::table db = lua.create_table();
  // The first parameter is the db table that colon syntax passes, which is ignored; the call
  // returns the statement's change count.
  db.set_function("exec", [database, values](const sol::table&, const std::string& sql, sol::variadic_args args) {
    const store::Outcome done = database().ExecValues(sql, values("db:exec", args));
    if (!done.ok()) throw std::runtime_error(done.error);
    return done.changes;
  });
  db.set_function("rows", [rows](const sol::table&, const std::string& sql, sol::variadic_args args) {
    return rows("db:rows", sql, args, store::kMaxRows);
  });
  // nil when the query returns no rows.
  db.set_function("first", [this, rows](const sol::table&, const std::string& sql, sol::variadic_args args) {
    const sol::table list = rows("db:first", sql, args, 1);
    sol::object first = list.raw_get<sol::object>(1);
    return first.valid() ? first : sol::make_object(mode_->sandbox().lua(), sol::lua_nil);
  });
  lua["db"] = db;
}

// ---- accounts

void ModeRuntime::BindAccounts(sol::state_view lua) {
  sol::table accounts = lua.create_table();
  // Opens the host's account service on first use and marks this mode as using accounts; raises
  // when the service cannot be opened.
  accounts.set_function("use", [this] {
    std::string error;
    if (host_.Accounts(error) == nullptr) throw std::runtime_error("accounts.use: " + error);
    usesAccounts_ = true;
  });
  accounts.set_function("exists", [this](const std::string& name) {
    std::string error;
    AccountService* service = host_.Accounts(error);
    // Raises rather than answering false, so an account store that cannot be opened is not taken
    // to mean the account does not exist.
    if (service == nullptr) throw std::runtime_error("accounts.exists: " + error);
    return service->Exists(name);
  });
  lua["accounts"] = accounts;
}

}  // namespace orv::scripting
