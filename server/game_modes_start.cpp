/*
 * Starts the Lua script host on the settings' scripts folder, handing it the data folder and
 * console; with no scripts folder there are no game modes.
 */
#include "server/game_modes_start.h"

#include "scripting/host.h"

namespace orv::server {

std::unique_ptr<GameModes> StartGameModes(const ServerSettings& settings, std::ostream& console) {
  // Null leaves the server without game modes, so a slash line is relayed as ordinary chat.
  if (settings.scriptsFolder.empty()) return nullptr;
  scripting::HostSettings host;
  host.modesFolder = settings.scriptsFolder;
  host.dataFolder = settings.dataFolder;
  host.console = &console;
  return scripting::StartScriptHost(host);
}

}  // namespace orv::server
