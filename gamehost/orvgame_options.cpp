#include "gamehost/orvgame_options.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "gamehost/world_natives.h"

namespace gamehost {
namespace {

constexpr long kMaxFrames = 10000000;
constexpr long kMaxMs = 600000;
constexpr long kDisplacementAlign = 0x1000;  // the image moves by whole pages
constexpr long kMaxPlayerId = 31;
constexpr long kMaxDistance = 100000;         // world units

bool ParseLong(const char* text, long low, long high, long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 0);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

bool ParseVersion(const char* text, GameVersion* version) {
  static const struct {
    const char* name;
    GameVersion version;
  } kVersions[] = {{"1.0.1", GameVersion::V101}, {"1.0.2", GameVersion::V102}, {"1.0.3", GameVersion::V103},
                   {"1.0.4", GameVersion::V104}, {"unknown", GameVersion::Unknown}};
  for (const auto& v : kVersions) {
    if (std::strcmp(text, v.name) == 0) {
      *version = v.version;
      return true;
    }
  }
  return false;
}

// Options that take a number: where it goes and its range.
struct NumberOption {
  const char* name;
  long low, high;
  long* target;
};

// Options that take a text: where it goes.
struct TextOption {
  const char* name;
  std::string* target;
};

template <std::size_t N>
const TextOption* FindTextOption(const TextOption (&options)[N], const char* name) {
  for (const TextOption& t : options) {
    if (std::strcmp(name, t.name) == 0) return &t;
  }
  return nullptr;
}

template <std::size_t N>
const NumberOption* FindNumberOption(const NumberOption (&options)[N], const char* name) {
  for (const NumberOption& n : options) {
    if (std::strcmp(name, n.name) == 0) return &n;
  }
  return nullptr;
}

// "X,Y,Z" in world units.
bool ParsePoint(const char* text, Vec3* point) {
  if (text == nullptr) return false;
  std::istringstream in(text);
  char comma1 = 0, comma2 = 0;
  Vec3 p;
  if (!(in >> p.x >> comma1 >> p.y >> comma2 >> p.z) || comma1 != ',' || comma2 != ',') return false;
  in >> std::ws;
  if (!in.eof()) return false;
  *point = p;
  return true;
}

bool IsWorldNative(const char* name) {
  if (name == nullptr) return false;
  for (const std::string& known : WorldNativeNames()) {
    if (known == name) return true;
  }
  return false;
}

}  // namespace

bool ParseGameRun(int argc, const char* const* argv, GameRun* run, std::string* error) {
  long displacement = run->host.displacement, frames = run->frames, endAt = run->endScriptsAt,
       restartAt = run->restartScriptsAt, frameMs = run->host.frameMs, tableSize = run->host.tableSize,
       running = run->host.runningGameThreads, triggerAfter = run->host.triggerAfterFrames,
       awaitMs = run->awaitLayerMs, sleepMs = run->frameSleepMs, playerId = run->world.playerId,
       churnLife = run->host.churnLifeSteps,
       onScreen = static_cast<long>(run->world.onScreenDistance);
  const NumberOption numbers[] = {
      {"--displacement", 0, 0x3FFF0000, &displacement}, {"--frames", 0, kMaxFrames, &frames},
      {"--end-scripts-at", -1, kMaxFrames, &endAt},     {"--restart-scripts-at", -1, kMaxFrames, &restartAt},
      {"--frame-ms", 0, kMaxMs, &frameMs},              {"--table-size", 1, 0xFFFF, &tableSize},
      {"--running-threads", 0, 0xFFFF, &running},       {"--trigger-after", -1, kMaxFrames, &triggerAfter},
      {"--await-layer-ms", 0, kMaxMs, &awaitMs},        {"--frame-sleep-ms", 0, kMaxMs, &sleepMs},
      {"--churn-life", 0, kMaxFrames, &churnLife},
      {"--player-id", 0, kMaxPlayerId, &playerId},      {"--on-screen-distance", 0, kMaxDistance, &onScreen},
  };
  const TextOption texts[] = {{"--script", &run->script}, {"--record", &run->record}, {"--dir", &run->dir}};
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(option, "--gate-allow") == 0) {
      run->host.gate1 = false;
      continue;
    }
    if (std::strcmp(option, "--end-scripts-on-pass") == 0) {
      run->endScriptsOnPass = true;
      continue;
    }
    if (std::strcmp(option, "--gate-refuse") == 0) {
      run->host.gate1 = true;
      run->host.gate2 = false;
      run->host.gate3 = 0;
      continue;
    }
    bool known = true, ok = false;
    const NumberOption* number = FindNumberOption(numbers, option);
    if (std::strcmp(option, "--version") == 0) {
      ok = value != nullptr && ParseVersion(value, &run->host.version);
    } else if (std::strcmp(option, "--plugin") == 0) {
      ok = value != nullptr && *value != '\0';
      if (ok) run->plugin = value;
    } else if (number != nullptr) {
      ok = ParseLong(value, number->low, number->high, number->target);
    } else if (std::strcmp(option, "--start") == 0) {
      ok = ParsePoint(value, &run->world.start);
    } else if (std::strcmp(option, "--without-native") == 0) {
      ok = IsWorldNative(value);
      if (ok) run->world.missingNatives.insert(value);
    } else if (const TextOption* text = FindTextOption(texts, option)) {
      ok = value != nullptr && *value != '\0';
      if (ok) *text->target = value;
    } else {
      known = false;
    }
    if (!known || !ok) {
      *error = known ? std::string("bad value for ") + option : std::string("unknown option ") + option;
      return false;
    }
    ++i;
  }
  if (running > tableSize) {
    *error = "--running-threads exceeds --table-size";
    return false;
  }
  if (displacement % kDisplacementAlign != 0) {
    *error = "--displacement must be a multiple of 0x1000";
    return false;
  }
  run->host.displacement = static_cast<std::uint32_t>(displacement);
  run->frames = static_cast<int>(frames);
  run->endScriptsAt = static_cast<int>(endAt);
  run->restartScriptsAt = static_cast<int>(restartAt);
  run->host.frameMs = static_cast<std::uint32_t>(frameMs);
  run->host.tableSize = static_cast<int>(tableSize);
  run->host.runningGameThreads = static_cast<int>(running);
  run->host.triggerAfterFrames = static_cast<int>(triggerAfter);
  run->awaitLayerMs = static_cast<int>(awaitMs);
  run->frameSleepMs = static_cast<int>(sleepMs);
  run->host.churnLifeSteps = static_cast<std::uint32_t>(churnLife);
  run->world.playerId = run->world.playerIndex = static_cast<int>(playerId);
  run->world.onScreenDistance = static_cast<float>(onScreen);
  return true;
}

const char* GameRunUsage() {
  return "usage: orvgame [OPTION]...\n"
         "The game stand-in: lays out a game version, loads a plug-in as the game's loader does,\n"
         "runs frames of a small game world, plays the player from a script and records what the\n"
         "player saw.\n"
         "  --version V             game version: 1.0.1, 1.0.2, 1.0.3, 1.0.4 (default) or unknown\n"
         "  --displacement N        the image lies at 0x400000 + N (a multiple of 0x1000; default 0)\n"
         "  --plugin PATH           the plug-in to load (default: none)\n"
         "  --dir DIR               the game's current directory, where a plug-in finds mp.ini\n"
         "                          (default: the caller's)\n"
         "  --frames N              frames to run (default 300); a script's 'end' overrides it\n"
         "  --script FILE           the player's input, frame by frame (keys, typing, layout, walking,\n"
         "                          vehicles, duck, jump, end of the game's scripts, end of the run);\n"
         "                          the format is described in gamehost/game_script.h\n"
         "  --record FILE           write what the player saw: one JSON object per frame and line\n"
         "                          (player, characters, blips, texts, prints, world switches)\n"
         "  --player-id N           the local player's id and index, 0..31 (default 0)\n"
         "  --start X,Y,Z           where the local character stands at the start\n"
         "                          (default 880,-590,14)\n"
         "  --on-screen-distance D  a character is on screen within D units of the local one\n"
         "                          (default 60)\n"
         "  --without-native NAME   the game lacks this native of the world (repeatable)\n"
         "  --end-scripts-at F      before frame F the game ends all scripts (default: never)\n"
         "  --restart-scripts-at F  before frame F the game starts its scripts again (default: never)\n"
         "  --gate-allow            the gate natives allow the layer's threads (default)\n"
         "  --gate-refuse           the gate natives refuse them\n"
         "  --frame-ms MS           game clock per frame (default 16)\n"
         "  --frame-sleep-ms MS     real time slept after each frame (default 2; 16 plays in real time)\n"
         "  --table-size N          entries of the game's thread table (default 16)\n"
         "  --running-threads N     the game's own scripts running from the start (default 4)\n"
         "  --trigger-after FRAMES  the trigger scripts start after this many frames (default 2;\n"
         "                          -1 never)\n"
         "  --await-layer-ms MS     once the trigger scripts run, hold the frames until the layer has\n"
         "                          asked for its hooking pass, at most MS (default 5000); the pass\n"
         "                          then runs in the next frame. 0: never hold, the game starts and\n"
         "                          ends its scripts while the layer's installer works\n"
         "  --churn-life STEPS      each frame the game starts a script that ends itself after STEPS\n"
         "                          steps (default 0: none)\n"
         "  --end-scripts-on-pass   end all scripts the moment the layer has asked for its first\n"
         "                          hooking pass, and start them again a few frames later\n"
         "  --help                  this text\n";
}

}  // namespace gamehost
