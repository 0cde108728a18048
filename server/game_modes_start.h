// orvaned's game modes: the script host that runs them, when this build has
// one. The host lives in scripting/ (Lua), which not every build of the
// server includes; a build without it says so instead of starting.
//
// Threading: the server's loop thread.
#pragma once

#include <memory>
#include <ostream>

#include "server/game_modes.h"
#include "server/server.h"

namespace orv::server {

// True when this build of orvaned can run game modes (--scripts).
bool GameModesBuiltIn();

// The game modes of settings.scriptsFolder, with their data in
// settings.dataFolder and their lines on `console` (a mode that fails to load
// is one line there and is left out); null when scriptsFolder is empty or
// this build has none. The caller attaches them to its Server and makes them
// go before it.
std::unique_ptr<GameModes> StartGameModes(const ServerSettings& settings, std::ostream& console);

}  // namespace orv::server
