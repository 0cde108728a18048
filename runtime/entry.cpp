// The layer's load and unload hooks.
#include <cstdio>
#include <cstring>
#include <cstddef>

#include "platform/module_entry.h"
#include "platform/platform.h"
#include "runtime/game_version_rows.h"
#include "runtime/internal/loggers.h"
#include "runtime/internal/shutdown.h"
#include "vantor/game.h"
#include "vantor/log.h"
#include "vantor/vantor_manager.h"

namespace {

constexpr char kNoticeTitle[] = "ORVANE";
constexpr std::size_t kNoticeBytes = 256;

// Names every version the layer knows, so the player can tell what to get.
void UnsupportedGameText(char (&text)[kNoticeBytes]) {
  std::snprintf(text, sizeof text, "This version of Grand Theft Auto IV is not supported: multiplayer is off. "
                                   "Supported versions:");
  for (std::size_t i = 0; i < vantor::kGameVersionCount; ++i) {
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, "%s %s", i == 0 ? "" : ",", vantor::kGameVersionRows[i].name);
  }
}

}  // namespace

// Loggers first, so that the version detection's lines reach them. A game the
// layer does not recognise must not take the game down, nor go unnoticed by
// the player: the reason is logged, the player is told once in a notice
// (there are no natives to draw with: the native lookup is a place of the
// version), and the layer stays loaded but uninitialised, where
// RegisterThread does nothing. It stays loaded on Windows too, where the
// notice's thread runs the layer's code after this entry has returned. Any
// other failure to start is logged and fails the attach, which on Windows
// fails the load and on POSIX leaves the layer inert in the same way.
extern "C" bool orv_module_attach() {
  vantor::InstallLoggers();
  try {
    VantorManager::Initialize();
  } catch (char* reason) {
    Log::Error("%s", reason);
    if (Game::GetInstance() != nullptr) return false;
    char text[kNoticeBytes];
    UnsupportedGameText(text);
    if (!orv::platform::ShowNotice(kNoticeTitle, text)) Log::Warn("The player could not be told so on screen");
    return true;
  } catch (...) {
    Log::Error("The layer could not be initialised");
    return false;
  }
  return true;
}

// Also reached on Windows after a failed attach: nothing to shut down then.
extern "C" void orv_module_detach() { vantor::ShutdownFromModuleEntry(); }
