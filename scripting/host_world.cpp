// A mode's places and times: areas and their enter / exit events, timers, and
// the bot methods of its player tables.
#include <cmath>
#include <stdexcept>
#include <utility>

#include "scripting/host_internal.h"

namespace orv::scripting {
namespace {

// Rejects NaN and infinities before narrowing to float, with `what` naming the argument in the
// message, so a bad value from a mode fails as a Lua error rather than reaching the world.
float Coordinate(double value, const char* what) {
  if (!std::isfinite(value)) throw std::invalid_argument(std::string(what) + " must be a finite number");
  return static_cast<float>(value);
}

// Zero is accepted and NaN fails the finiteness test first; for example area.sphere with radius -1
// throws "area.sphere: the radius must be >= 0".
float Radius(double value, const char* what) {
  if (!std::isfinite(value) || value < 0) throw std::invalid_argument(std::string(what) + ": the radius must be >= 0");
  return static_cast<float>(value);
}

// {x, y, z} or {x = , y = , z = }.
Point PointOf(const sol::object& item, std::size_t index) {
  // The index is the point's 1-based position in the Lua path, so every error here names the point
  // the mode wrote.
  const std::string where = "follow: point " + std::to_string(index);
  if (item.get_type() != sol::type::table) throw std::invalid_argument(where + " is not a table {x, y, z}");
  const sol::table point = item.as<sol::table>();
  const auto coordinate = [&](int position, const char* key) {
    sol::object value = point.raw_get<sol::object>(position);
    // The array slot is tried first and the named key only when that slot is not a number, so {1,
    // 2, 3, x = 9} gives x = 1.
    if (value.get_type() != sol::type::number) value = point.raw_get<sol::object>(key);
    if (value.get_type() != sol::type::number) throw std::invalid_argument(where + " has no number " + key);
    return Coordinate(value.as<double>(), (where + " " + key).c_str());
  };
  // Braced initializers evaluate left to right, so a point missing several coordinates reports the
  // first of x, y, z that is absent.
  return Point{coordinate(1, "x"), coordinate(2, "y"), coordinate(3, "z")};
}

}  // namespace

// ---- areas

sol::table ModeRuntime::AreaTable(std::int64_t id, const AreaShape& shape) {
  sol::state_view lua = mode_->sandbox().lua();
  // The table carries only id and kind, and its methods come through the shared metatable set
  // next.
  sol::table table = lua.create_table_with("id", id, "kind", AreaKindName(shape.kind));
  table[sol::metatable_key] = areaMeta_;
  // Kept by id so Deliver can hand enter and exit handlers this same table rather than a new one.
  areaTables_[id] = table;
  // Marks that areas need settling against current positions; SettleAreas clears the flag.
  settlePending_ = true;
  return table;
}

void ModeRuntime::BindAreas(sol::state_view lua) {
  sol::table methods = lua.create_table();
  areaMeta_ = lua.create_table();
  areaMeta_["__index"] = methods;
  // Reads "id" raw, so a plain table without its own numeric id is refused instead of picking
  // anything up through __index.
  const auto areaId = [](const sol::table& self) {
    const sol::object id = self.raw_get<sol::object>("id");
    if (id.get_type() != sol::type::number) throw std::invalid_argument("not an area (a table from area.*)");
    return id.as<std::int64_t>();
  };
  // A player with no known position is never inside, and Covers is not asked.
  methods.set_function("contains", [this, areaId](const sol::table& self, const sol::table& player) {
    const int id = PlayerIdOf(player);
    const auto at = host_.positions().find(id);
    return at != host_.positions().end() && areas_.Covers(areaId(self), id, at->second);
  });
  // Player may yield null for an id, and such members are skipped, so the list indices stay dense
  // from 1.
  methods.set_function("players", [this, areaId](const sol::table& self, sol::this_state state) {
    sol::table list = sol::state_view(state).create_table();
    int index = 1;
    for (int id : areas_.Members(areaId(self))) {
      if (const sol::table* player = Player(id, true)) list.raw_set(index++, *player);
    }
    return list;
  });
  // Nothing is sent when the server actions are absent or the area is empty; the sender defaults
  // to an empty string.
  methods.set_function("send", [this, areaId](const sol::table& self, const std::string& text,
                                              sol::optional<std::string> from) {
    const std::vector<int> ids = areas_.Members(areaId(self));
    if (host_.actions() != nullptr && !ids.empty()) host_.actions()->SendChatTo(ids, text, from.value_or(""));
  });
  // Returns false for an unknown area. The Lua table is dropped only after Deliver, because
  // Deliver skips any change whose area has no table, and the exit events would otherwise be lost.
  methods.set_function("remove", [this, areaId](const sol::table& self) {
    const std::int64_t id = areaId(self);
    std::vector<AreaChange> changes;
    if (!areas_.Remove(id, changes)) return false;
    Deliver(changes);
    areaTables_.erase(id);
    return true;
  });

  sol::table area = lua.create_table();
  area.set_function("sphere", [this](double x, double y, double z, double radius) {
    const AreaShape shape = SphereShape({Coordinate(x, "area.sphere: x"), Coordinate(y, "area.sphere: y"),
                                         Coordinate(z, "area.sphere: z")},
                                        Radius(radius, "area.sphere"));
    return AreaTable(areas_.Add(shape), shape);
  });
  area.set_function("box", [this](double x1, double y1, double z1, double x2, double y2, double z2) {
    const AreaShape shape = BoxShape({Coordinate(x1, "area.box: x1"), Coordinate(y1, "area.box: y1"),
                                      Coordinate(z1, "area.box: z1")},
                                     {Coordinate(x2, "area.box: x2"), Coordinate(y2, "area.box: y2"),
                                      Coordinate(z2, "area.box: z2")});
    return AreaTable(areas_.Add(shape), shape);
  });
  // If the followed player has no position yet, centered stays false and center is left unset.
  area.set_function("around", [this](const sol::table& player, double radius) {
    AreaShape shape = AroundShape(PlayerIdOf(player), Radius(radius, "area.around"));
    const auto at = host_.positions().find(shape.followed);
    shape.centered = at != host_.positions().end();
    if (shape.centered) shape.center = at->second;
    return AreaTable(areas_.Add(shape), shape);
  });
  lua["area"] = area;
}

// Hands each recorded change to the mode as an enter or exit event, carrying the area's Lua table.
void ModeRuntime::Deliver(const std::vector<AreaChange>& changes) {
  for (const AreaChange& change : changes) {
    // An earlier handler may have moved things on since: only what still holds is told.
    if (areas_.Inside(change.area, change.player) != change.entered) continue;
    const auto table = areaTables_.find(change.area);
    // Areas whose Lua table is gone produce no event.
    if (table == areaTables_.end()) continue;
    const sol::table area = table->second;
    EmitPlayer(change.entered ? kEventEnter : kEventExit, change.player, area);
  }
}

void ModeRuntime::PositionTaken(int id, Point at) {
  // A table a mode keeps (its bot, say) follows the position between events.
  const auto known = players_.find(id);
  if (known != players_.end()) {
    SetPosition(known->second.table, at.x, at.y, at.z);
    known->second.table.raw_set("has_position", true);
  }
  std::vector<AreaChange> changes;
  areas_.Moved(id, at, host_.positions(), changes);
  // Deliver is skipped when the move crossed no boundary.
  if (!changes.empty()) Deliver(changes);
}

// Exit events are delivered before any tables are dropped, so handlers still receive the area
// tables.
void ModeRuntime::PlayerLeaving(int id) {
  std::vector<AreaChange> changes;
  areas_.Left(id, changes);
  Deliver(changes);
  for (const AreaChange& change : changes) {
    if (!areas_.Exists(change.area)) areaTables_.erase(change.area);
  }
  // Sweeps every kept table, which also catches areas that ended here without a change being
  // recorded for them.
  for (auto entry = areaTables_.begin(); entry != areaTables_.end();) {
    // erase returns the following iterator, which keeps the loop valid while it removes entries.
    entry = areas_.Exists(entry->first) ? std::next(entry) : areaTables_.erase(entry);
  }
}

void ModeRuntime::SettleAreas() {
  // The flag is cleared before settling.
  settlePending_ = false;
  std::vector<AreaChange> changes;
  areas_.Settle(host_.positions(), changes);
  Deliver(changes);
}

// ---- timers

void ModeRuntime::BindTimers(sol::state_view lua) {
  // Schedules the timer at Now() + ms and stores the function under the returned id; an interval
  // of 0 marks a timer that runs once.
  const auto add = [this](std::int64_t ms, const sol::protected_function& function, std::int64_t interval) {
    const std::int64_t id = timers_.Add(host_.Now() + ms, interval);
    timerFunctions_[id] = function;
    return id;
  };
  // A delay of 0 is allowed, and the function is then due at the current time.
  lua.set_function("after", [add](std::int64_t ms, const sol::protected_function& function) {
    if (ms < 0 || ms > kMaxTimerMs) {
      throw std::invalid_argument("after: the delay must be 0 to " + std::to_string(kMaxTimerMs) + " ms");
    }
    return add(ms, function, 0);
  });
  // The interval is used as the first delay too, so every(500, f) first runs at now + 500 and then
  // at every further 500 ms.
  lua.set_function("every", [add](std::int64_t ms, const sol::protected_function& function) {
    if (ms < kMinEveryMs || ms > kMaxTimerMs) {
      throw std::invalid_argument("every: the interval must be " + std::to_string(kMinEveryMs) + " to " +
                                  std::to_string(kMaxTimerMs) + " ms");
    }
    return add(ms, function, ms);
  });
  // The function is erased whatever the result, and the result of Cancel is returned to the mode.
  lua.set_function("cancel", [this](std::int64_t id) {
    timerFunctions_.erase(id);
    return timers_.Cancel(id);
  });
  lua.set_function("now", [this] { return host_.Now(); });
}

void ModeRuntime::RunTimers(std::int64_t nowMs) {
  for (std::int64_t id : timers_.Due(nowMs)) {
    if (!timers_.Pending(id)) continue;  // cancelled by an earlier timer
    const auto found = timerFunctions_.find(id);
    if (found == timerFunctions_.end()) continue;
    // A copy is taken, so erasing the map entry below does not drop the function that is about to
    // be called.
    const sol::protected_function function = found->second;
    // When the timer is not pending after Ran, it ran for the last time, and its function is
    // discarded.
    timers_.Ran(id, nowMs);
    if (!timers_.Pending(id)) timerFunctions_.erase(id);
    // The call is labelled with the timer id and where the function was defined, so a failure
    // report points at the mode's source.
    Failed(mode_->call("timer " + std::to_string(id) + " (" + DefinedAt(function) + ")", function));
  }
}

// ---- bots

void ModeRuntime::BindBots(sol::table methods) {
  // Throws when there are no server actions, the player is unknown, or the player is not a bot;
  // `call` names the method in the message.
  const auto bot = [this](const sol::table& self, const char* call) {
    const int id = PlayerIdOf(self);
    server::PlayerView view;
    if (host_.actions() == nullptr || !host_.actions()->Player(id, &view)) {
      throw std::invalid_argument(std::string(call) + ": no such player");
    }
    if (!view.bot) throw std::invalid_argument(std::string(call) + ": " + view.name + " is not a bot");
    return id;
  };
  methods.set_function("move_to", [this, bot](const sol::table& self, double x, double y, double z,
                                              sol::optional<bool> onFoot) {
    const int id = bot(self, "move_to");
    // Stops the bot, then places it at the point; onFoot defaults to true.
    host_.StopBot(id);
    host_.BotPlaced(id, {Coordinate(x, "move_to: x"), Coordinate(y, "move_to: y"), Coordinate(z, "move_to: z")},
                    onFoot.value_or(true));
  });
  methods.set_function("follow", [this, bot](const sol::table& self, const sol::table& path, double speed,
                                             sol::optional<bool> loop) {
    const int id = bot(self, "follow");
    // Speed is checked before the path is read, so a bad speed is reported even when the path is
    // also bad.
    if (!std::isfinite(speed) || speed <= 0) throw std::invalid_argument("follow: the speed must be a number above 0");
    const std::size_t count = path.size();
    // size() is the Lua length of the path; an empty path or one with more than kMaxPathPoints
    // points is refused before any point is parsed.
    if (count == 0 || count > kMaxPathPoints) {
      throw std::invalid_argument("follow: a path has 1 to " + std::to_string(kMaxPathPoints) + " points");
    }
    std::vector<Point> points;
    points.reserve(count);
    // Points are read in order from 1 to count, so PointOf's message gives the same position the
    // mode used.
    for (std::size_t i = 1; i <= count; ++i) points.push_back(PointOf(path.raw_get<sol::object>(i), i));
    // Looping defaults to false.
    host_.Follow(id, std::move(points), static_cast<float>(speed), loop.value_or(false));
  });
  methods.set_function("stop", [this, bot](const sol::table& self) { host_.StopBot(bot(self, "stop")); });
  methods.set_function("arrived", [this, bot](const sol::table& self) { return host_.BotArrived(bot(self, "arrived")); });
  methods.set_function("duck", [this, bot](const sol::table& self, bool ducking) {
    // ducking is captured by reference, which works because BotAction runs the callback within
    // this call.
    return host_.BotAction(bot(self, "duck"), [&](server::ServerActions& server, int id) { return server.BotDuck(id, ducking); });
  });
  methods.set_function("jump", [this, bot](const sol::table& self) {
    return host_.BotAction(bot(self, "jump"), [](server::ServerActions& server, int id) { return server.BotJump(id); });
  });
  methods.set_function("remove", [this, bot](const sol::table& self) {
    const int id = bot(self, "remove");
    return host_.actions()->RemoveBot(id);
  });
}

}  // namespace orv::scripting
