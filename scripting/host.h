// TEMPORARY STAND-IN (branch seam only; dropped at merge for the real script
// host): the declarations orvaned's main builds against.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "scripting/sandbox.h"
#include "server/game_modes.h"

namespace orv::scripting {

struct HostSettings {
  std::string modesFolder;  // --scripts DIR (a folder per mode)
  std::string dataFolder;   // --data DIR (databases); created when absent
  std::ostream* console = nullptr;  // the server's console (lines are tagged "[MODE] ")
  SandboxOptions sandbox;   // limits; the defaults are the server's
};

// Loads every mode in settings.modesFolder. Never null.
std::unique_ptr<server::GameModes> StartScriptHost(const HostSettings& settings);

}  // namespace orv::scripting
