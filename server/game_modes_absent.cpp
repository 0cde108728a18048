// A build of orvaned without the script host (scripting/ is not built for it).
#include "server/game_modes_start.h"

namespace orv::server {

bool GameModesBuiltIn() { return false; }

std::unique_ptr<GameModes> StartGameModes(const ServerSettings&, std::ostream&) { return nullptr; }

}  // namespace orv::server
