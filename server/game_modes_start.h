// orvaned's game modes: the script host (scripting/, Lua) that runs them,
// kept out of main.cpp so the server's own code needs no Lua to build.
//
// Threading: the server's loop thread.
#pragma once

#include <memory>
#include <ostream>

#include "server/game_modes.h"
#include "server/server.h"

namespace orv::server {

// The game modes of settings.scriptsFolder, with their data in
// settings.dataFolder and their lines on `console` (a mode that fails to load
// is one line there and is left out); null when scriptsFolder is empty.
// The caller attaches them to its Server and makes them go before it.
std::unique_ptr<GameModes> StartGameModes(const ServerSettings& settings, std::ostream& console);

}  // namespace orv::server
