// The script host: every game mode of the modes folder, each in a Lua state
// of its own (scripting/mode.h), driven by the server through GameModes and
// acting on it through ServerActions (server/game_modes.h). Modes hear every
// event in the order of their folders' names. Where the Lua API the modes
// see (docs/scripting.md) leaves a choice open, the host decides as follows:
//
//   - Loading: main.lua runs when the host starts, before the server is
//     ready; `start` (then `join` for every named player) comes in Attach.
//     Until then players() is empty, now() is 0, chat goes nowhere and
//     add_bot refuses; timers set in main.lua count from Attach.
//   - settings.lua runs before main.lua; a settings.lua that fails, or
//     returns something other than a table, fails the mode's load.
//   - players() lists named players (bots included), by id; player(id) also
//     gives one that has not named itself yet. A player's fields are
//     refreshed before each event about that player and by players(),
//     player(), find_player() and a:players(); a table a mode keeps follows
//     the player's position between events too (x, y, z, has_position).
//   - Console lines go to ServerActions::ConsoleLine once attached, to
//     HostSettings::console before; log(text) is also a console line.
//   - add_bot(name) -> the bot's player table, or nil, "why" (server full, not
//     ready). The bot methods work on any bot. A mode's own bots are removed
//     when it is reloaded: its fresh state would add them again from `start`.
//   - A bot's steps (follow, move_to) fire enter / exit but not `move`, and
//     its ducks and jumps no `duck` / `jump` (those events are for what
//     clients send). A step that walks through points of the path places
//     the bot at each of them first (a move each), so that a fast bot or a
//     late step still enters an area at a point (a checkpoint).
//     p:move_to places the bot at once and ends its path.
//     p:arrived() is true while the bot has no path to walk (it ended, was
//     stopped, or none was given).
//   - `reload MODE` also loads a mode whose folder is new since the start.
//   - per_second: a handler is called for a player when at least 1/N s of
//     the server's clock passed since the time it was last due, so at most N
//     calls in any second.
//   - Areas start empty and are filled at the next RunTimed from everyone's
//     newest position, so those already inside enter too. `exit` comes
//     before `leave` when a player leaves. An area.around of a player who
//     leaves is removed (exits for those inside). a:contains(p) answers from
//     p's newest position (geometry); a:players() from enter / exit.
//   - Chat: a handler that fails counts as passing the line. Commands: a word
//     is 1..kMaxCommandChars of letters, digits, '_' and '-'; registering it
//     again in the same mode replaces it; `rest` is the text after the word
//     and the blanks after it.
//   - Timers: after(0 <= ms <= kMaxTimerMs), every(kMinEveryMs <= ms <=
//     kMaxTimerMs); see timers.h for late runs.
//   - db values: nil, booleans (as 0/1), integers, floats and strings; a
//     column that holds a blob comes back as a string.
//   - Accounts: accounts.use() raises when the accounts' database cannot be
//     opened (a mode that counts on accounts should not run without them).
//     A login holds for the player's stay, across renames. After the hold a
//     player is renamed to kGuestName (the server numbers it). /register and
//     /login are the host's while any mode uses accounts, whatever a mode
//     registered under those words.
//   - Handler error lines: a few a second per mode on the server's clock
//     (net/line_throttle.h), then one line counts those held back.
//
// Threading: the server's loop thread only (GameModes' contract).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "scripting/sandbox.h"
#include "server/game_modes.h"

namespace orv::scripting {

struct HostSettings {
  std::string modesFolder;          // --scripts DIR (a folder per mode)
  std::string dataFolder;           // --data DIR (databases); created when absent
  std::ostream* console = nullptr;  // the server's console (lines are tagged "[MODE] ")
  SandboxOptions sandbox;           // limits; the defaults are the server's
};

// Loads every mode in settings.modesFolder (sorted by folder name); a mode that
// fails to load is one console line and is skipped. Never null.
std::unique_ptr<server::GameModes> StartScriptHost(const HostSettings& settings);

}  // namespace orv::scripting
