#include "gamehost/orvgame_options.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace gamehost {
namespace {

constexpr long kMaxFrames = 10000000;
constexpr long kMaxMs = 600000;
constexpr long kDisplacementAlign = 0x1000;  // the image moves by whole pages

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

template <std::size_t N>
const NumberOption* FindNumberOption(const NumberOption (&options)[N], const char* name) {
  for (const NumberOption& n : options) {
    if (std::strcmp(name, n.name) == 0) return &n;
  }
  return nullptr;
}

}  // namespace

bool ParseGameRun(int argc, const char* const* argv, GameRun* run, std::string* error) {
  long displacement = run->host.displacement, frames = run->frames, endAt = run->endScriptsAt,
       restartAt = run->restartScriptsAt, frameMs = run->host.frameMs, tableSize = run->host.tableSize,
       running = run->host.runningGameThreads, triggerAfter = run->host.triggerAfterFrames,
       awaitMs = run->awaitLayerMs, sleepMs = run->frameSleepMs, churnLife = run->host.churnLifeSteps;
  const NumberOption numbers[] = {
      {"--displacement", 0, 0x3FFF0000, &displacement}, {"--frames", 0, kMaxFrames, &frames},
      {"--end-scripts-at", -1, kMaxFrames, &endAt},     {"--restart-scripts-at", -1, kMaxFrames, &restartAt},
      {"--frame-ms", 0, kMaxMs, &frameMs},              {"--table-size", 1, 0xFFFF, &tableSize},
      {"--running-threads", 0, 0xFFFF, &running},       {"--trigger-after", -1, kMaxFrames, &triggerAfter},
      {"--await-layer-ms", 0, kMaxMs, &awaitMs},        {"--frame-sleep-ms", 0, kMaxMs, &sleepMs},
      {"--churn-life", 0, kMaxFrames, &churnLife},
  };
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
  return true;
}

const char* GameRunUsage() {
  return "usage: orvgame [--version 1.0.1|1.0.2|1.0.3|1.0.4|unknown] [--displacement N]\n"
         "               [--plugin PATH] [--frames N] [--end-scripts-at F] [--restart-scripts-at F]\n"
         "               [--gate-allow|--gate-refuse] [--frame-ms MS] [--table-size N]\n"
         "               [--running-threads N] [--trigger-after FRAMES] [--await-layer-ms MS]\n"
         "               [--frame-sleep-ms MS] [--churn-life STEPS] [--end-scripts-on-pass]\n";
}

}  // namespace gamehost
