// Game modes the benchmarks write at run time, as a main.lua each: what a
// mode that keeps track of where players go costs per move.
//
// Threading: pure functions.
#pragma once

#include <string>

namespace orv::bench {

// main.lua of a mode whose move handler does a little work per move, as a
// mode that follows its players would (the distance walked and the newest
// position, in player.data). `handlerOptions`: on()'s third argument, Lua
// text ("{per_second = 1}"); empty: none, the handler takes every move.
inline std::string MoveTakingMode(const std::string& handlerOptions) {
  return R"lua(
local function take(player, x, y, z, on_foot)
  local data = player.data
  local dx, dy = x - (data.x or x), y - (data.y or y)
  data.distance = (data.distance or 0) + math.sqrt(dx * dx + dy * dy)
  data.x, data.y, data.z, data.on_foot = x, y, z, on_foot
  data.moves = (data.moves or 0) + 1
end
on("move", take)lua" +
         (handlerOptions.empty() ? std::string() : ", " + handlerOptions) + ")\n";
}

}  // namespace orv::bench
