/*
 * Turns orvgame's command line into a GameRun. Text options and the version write straight into
 * the run, while each number option goes through AddNumber into a Numbers copy that NumbersOf
 * seeds from the run's defaults. ParseGameRun parses, then checks the numbers against each other
 * and narrows them into the run's int and uint32 fields. AddNumber rejects text outside an
 * option's range with a message naming both bounds. GameRunUsage builds the same options over a
 * throwaway run, so its help matches what is parsed.
 */
#include "gamehost/orvgame_options.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <sstream>

#include "gamehost/game_places.h"
#include "gamehost/world_natives.h"

namespace gamehost {
namespace {

namespace cli = orv::cli;

// Each bound is the high end handed to AddNumber; a value past it is refused, never clamped.
constexpr long kMaxFrames = 10000000;
constexpr long kMaxMs = 600000;
// Itself a multiple of kDisplacementAlign, so the largest accepted value also passes the alignment
// check in ParseGameRun.
constexpr long kMaxDisplacement = 0x3FFF0000;
constexpr long kDisplacementAlign = 0x1000;  // the image moves by whole pages
constexpr long kMaxPlayerId = 31;
constexpr long kMaxDistance = 100000;         // world units
// The low bound of --table-size is 1; --running-threads shares this high bound but is checked
// against the table size only after parsing.
constexpr long kMaxTableSize = 0xFFFF;

// A number as C writes it (decimal, 0x hexadecimal, a sign), within [low, high]:
// addresses and sizes of the game read best in hexadecimal.
bool ParseLong(const std::string& text, long low, long high, long* value) {
  // Refused here because strtol would read empty text as 0 with end at the terminator.
  if (text.empty()) return false;
  char* end = nullptr;
  // Cleared first so only an ERANGE from this call counts; base 0 also takes a leading 0 as octal,
  // so "010" reads as 8.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 0);
  // end must reach the terminator, so "16ms" is refused; on any failure *value is left untouched.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// "1.0.1, 1.0.2, ... or unknown", every version that has a row.
std::string VersionChoices(bool markDefault) {
  std::string text;
  for (const GameVersionRow& row : kGameVersionRows) {
    // A separator only before the second and later names, giving "1.0.1, 1.0.2".
    text += text.empty() ? "" : ", ";
    text += row.name;
    // A default-constructed HostOptions supplies the version to mark.
    if (markDefault && VersionOf(row) == HostOptions{}.version) text += " (default)";
  }
  return text + " or unknown";
}

bool ParseVersion(const std::string& text, GameVersion* version) {
  for (const GameVersionRow& row : kGameVersionRows) {
    if (text == row.name) {
      *version = VersionOf(row);
      return true;
    }
  }
  // "unknown" has no row but is still accepted, as GameVersion::Unknown.
  if (text != "unknown") return false;
  *version = GameVersion::Unknown;
  return true;
}

// "X,Y,Z" in world units.
bool ParsePoint(const std::string& text, Vec3* point) {
  std::istringstream in(text);
  // The commas are read as single characters and checked afterwards; >> skips blanks, so "1, 2, 3"
  // passes while "1,2;3" fails on the second.
  char comma1 = 0, comma2 = 0;
  Vec3 p;
  if (!(in >> p.x >> comma1 >> p.y >> comma2 >> p.z) || comma1 != ',' || comma2 != ',') return false;
  in >> std::ws;
  // Trailing blanks were skipped, so only other leftover text fails, as in "1,2,3,4".
  if (!in.eof()) return false;
  *point = p;
  return true;
}

// Lets --without-native refuse a name the world has no native for instead of storing it.
bool IsWorldNative(const std::string& name) {
  for (const std::string& known : WorldNativeNames()) {
    if (known == name) return true;
  }
  return false;
}

// The numbers as they are read; put into the run, with their cross-checks,
// once the whole line is read.
struct Numbers {
  // All long because ParseLong writes through a long pointer; narrowing waits until every option
  // is read.
  long displacement, frames, endAt, restartAt, frameMs, tableSize, running, triggerAfter, awaitMs, sleepMs,
      playerId, churnLife, onScreen;
};

Numbers NumbersOf(const GameRun& run) {
  // Seeding from the run means an option left off keeps the run's default, since ParseGameRun
  // writes every field back.
  Numbers n;
  n.displacement = static_cast<long>(run.host.displacement);
  n.frames = run.frames;
  n.endAt = run.endScriptsAt;
  n.restartAt = run.restartScriptsAt;
  n.frameMs = static_cast<long>(run.host.frameMs);
  n.tableSize = run.host.tableSize;
  n.running = run.host.runningGameThreads;
  n.triggerAfter = run.host.triggerAfterFrames;
  n.awaitMs = run.awaitLayerMs;
  n.sleepMs = run.frameSleepMs;
  n.playerId = run.world.playerId;
  n.churnLife = static_cast<long>(run.host.churnLifeSteps);
  n.onScreen = static_cast<long>(run.world.onScreenDistance);
  return n;
}

void AddNumber(CLI::App& app, const char* name, const char* valueName, const char* help, long low, long high,
               long* target) {
  // The callback holds the raw target pointer, so the Numbers must outlive the parse; an empty
  // return means accepted, any other text is the error.
  cli::AddValue(app, name, valueName, help, [=](const std::string& value) -> std::string {
    if (ParseLong(value, low, high, target)) return "";
    return "expected a number from " + std::to_string(low) + " to " + std::to_string(high);
  });
}

// run and n are captured by the callbacks and must live until the parse is done.
void AddOptions(CLI::App& app, GameRun* run, Numbers* n) {
  cli::Prepare(app, "");
  cli::AddValue(app, "version", "V", "game version: " + VersionChoices(true),
                [run](const std::string& value) -> std::string {
                  return ParseVersion(value, &run->host.version) ? "" : "expected " + VersionChoices(false);
                });
  AddNumber(app, "displacement", "N", "the image lies at 0x400000 + N (a multiple of 0x1000; default 0)", 0,
            kMaxDisplacement, &n->displacement);
  cli::AddText(app, "plugin", "PATH", "the plug-in to load (default: none)", &run->plugin);
  cli::AddText(app, "dir", "DIR", "the game's current directory, where a plug-in finds mp.ini (default: the caller's)",
               &run->dir);
  AddNumber(app, "frames", "N", "frames to run (default 300); a script's 'end' overrides it", 0, kMaxFrames,
            &n->frames);
  cli::AddText(app, "script", "FILE",
               "the player's input, frame by frame (keys, typing, layout, walking, vehicles, cars, duck, jump, end of "
               "the game's scripts, end of the run); the format is described in gamehost/game_script.h",
               &run->script);
  cli::AddText(app, "record", "FILE",
               "write what the player saw: one JSON object per frame and line (player, characters, cars, blips, "
               "texts, prints, world switches)",
               &run->record);
  AddNumber(app, "player-id", "N", "the local player's id and index, 0..31 (default 0)", 0, kMaxPlayerId,
            &n->playerId);
  cli::AddValue(app, "start", "X,Y,Z", "where the local character stands at the start (default 880,-590,14)",
                [run](const std::string& value) -> std::string {
                  return ParsePoint(value, &run->world.start) ? "" : "expected X,Y,Z";
                });
  AddNumber(app, "on-screen-distance", "D", "a character is on screen within D units of the local one (default 60)",
            0, kMaxDistance, &n->onScreen);
  // Each name is checked as it arrives and an unknown one throws CLI::ValidationError; TakeAll
  // keeps every repeat rather than only the last.
  app.add_option_function<std::vector<std::string>>(
         "--without-native",
         [run](const std::vector<std::string>& names) {
           for (const std::string& name : names) {
             if (!IsWorldNative(name)) {
               throw CLI::ValidationError("--without-native " + name, "expected a native of the world");
             }
             run->world.missingNatives.insert(name);
           }
         },
         "the game lacks this native of the world (repeatable)")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // -1 means never: RunGame compares it with frame numbers that start at 1, so it never matches.
  AddNumber(app, "end-scripts-at", "F", "before frame F the game ends all scripts (default: never)", -1, kMaxFrames,
            &n->endAt);
  AddNumber(app, "restart-scripts-at", "F", "before frame F the game starts its scripts again (default: never)", -1,
            kMaxFrames, &n->restartAt);
  // Clears only gate1, leaving gate2 and gate3 at their defaults, while --gate-refuse sets all
  // three; excludes keeps the two flags apart.
  app.add_flag_callback("--gate-allow", [run] { run->host.gate1 = false; },
                        "the gate natives allow the layer's threads (default)");
  app.add_flag_callback("--gate-refuse",
                        [run] {
                          run->host.gate1 = true;
                          run->host.gate2 = false;
                          run->host.gate3 = 0;
                        },
                        "the gate natives refuse them")
      ->excludes("--gate-allow");
  AddNumber(app, "frame-ms", "MS", "game clock per frame (default 16)", 0, kMaxMs, &n->frameMs);
  AddNumber(app, "frame-sleep-ms", "MS", "real time slept after each frame (default 2; 16 plays in real time)", 0,
            kMaxMs, &n->sleepMs);
  // At least one entry, so the table is never empty.
  AddNumber(app, "table-size", "N", "entries of the game's thread table (default 16)", 1, kMaxTableSize,
            &n->tableSize);
  AddNumber(app, "running-threads", "N", "the game's own scripts running from the start (default 4)", 0,
            kMaxTableSize, &n->running);
  // -1 is the only value below zero allowed, meaning the trigger scripts never start.
  AddNumber(app, "trigger-after", "FRAMES", "the trigger scripts start after this many frames (default 2; -1 never)",
            -1, kMaxFrames, &n->triggerAfter);
  // 0 is allowed and turns the hold off entirely.
  AddNumber(app, "await-layer-ms", "MS",
            "once the trigger scripts run, hold the frames until the layer has asked for its hooking pass, at "
            "most MS (default 5000); the pass then runs in the next frame. 0: never hold, the game starts and "
            "ends its scripts while the layer's installer works",
            0, kMaxMs, &n->awaitMs);
  AddNumber(app, "churn-life", "STEPS",
            "each frame the game starts a script that ends itself after STEPS steps (default 0: none)", 0,
            kMaxFrames, &n->churnLife);
  // Plain flags bind the run's bools directly, with no Numbers step.
  app.add_flag("--exit-with-plugin", run->exitWithPlugin,
               "at the run's end (its last frame, or SIGTERM or SIGINT) exit with the plug-in still loaded, "
               "as a game whose window is closed, instead of unloading it first");
  app.add_flag("--end-scripts-on-pass", run->endScriptsOnPass,
               "end all scripts the moment the layer has asked for its first hooking pass, and start them "
               "again a few frames later");
}

constexpr char kDescription[] =
    "The game stand-in: lays out a game version, loads a plug-in as the game's loader does,\n"
    "runs frames of a small game world, plays the player from a script and records what the\n"
    "player saw.";

// Wraps a cross-check's message as an Error outcome with the same shape cli::Parse returns.
cli::Result Fail(std::string error) { return {cli::Outcome::Error, std::move(error)}; }

}  // namespace

cli::Result ParseGameRun(int argc, const char* const* argv, GameRun* run) {
  // Seeded before parsing so options left off carry the run's defaults through the write-back
  // below.
  Numbers n = NumbersOf(*run);
  CLI::App app(kDescription, "orvgame");
  AddOptions(app, run, &n);
  const cli::Result parsed = cli::Parse(app, argc, argv);
  // Any outcome other than Run returns before the copy, so the run's number fields keep their
  // defaults, though text options may already be set.
  if (parsed.outcome != cli::Outcome::Run) return parsed;
  // Needs both values, so it waits for the whole line: --table-size 7 --running-threads 8 fails
  // here although each alone is in range.
  if (n.running > n.tableSize) return Fail("--running-threads exceeds --table-size");
  // 0x10000 passes, 0x10800 fails, as 0x800 is left over.
  if (n.displacement % kDisplacementAlign != 0) return Fail("--displacement must be a multiple of 0x1000");
  run->host.displacement = static_cast<std::uint32_t>(n.displacement);
  run->frames = static_cast<int>(n.frames);
  run->endScriptsAt = static_cast<int>(n.endAt);
  run->restartScriptsAt = static_cast<int>(n.restartAt);
  run->host.frameMs = static_cast<std::uint32_t>(n.frameMs);
  run->host.tableSize = static_cast<int>(n.tableSize);
  run->host.runningGameThreads = static_cast<int>(n.running);
  run->host.triggerAfterFrames = static_cast<int>(n.triggerAfter);
  run->awaitLayerMs = static_cast<int>(n.awaitMs);
  run->frameSleepMs = static_cast<int>(n.sleepMs);
  run->host.churnLifeSteps = static_cast<std::uint32_t>(n.churnLife);
  // The player's id and index always get the same number.
  run->world.playerId = run->world.playerIndex = static_cast<int>(n.playerId);
  run->world.onScreenDistance = static_cast<float>(n.onScreen);
  return parsed;
}

std::string GameRunUsage() {
  // A throwaway run whose options are built but never parsed, so the help lists exactly what
  // ParseGameRun accepts.
  GameRun unused;
  Numbers n = NumbersOf(unused);
  CLI::App app(kDescription, "orvgame");
  AddOptions(app, &unused, &n);
  return app.help();
}

}  // namespace gamehost
