// One played game: the world and the keyboard beside the host, the script
// that plays the player, and the record of what the player saw. Each frame
// runs in this order: the last frame's texts, prints and key-downs are gone;
// the script's actions of this frame; the world's step over the frame's game
// time (input waits while the player's steering moves the character); the
// game's scheduler (the plug-ins' scripts call the natives); what the frame
// shows, for a script held by an await (game_script.h); in the run's
// last frame, the world's check of what the plug-ins left in it (World::
// EndRun); the record line.
//
// Threading: the thread that runs the frames, the game's main thread.
// Failures: OpenRecord reports a file that cannot be written; a record line
// that cannot be written ends the recording with a message on stderr.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "gamehost/game_script.h"
#include "gamehost/input.h"
#include "gamehost/world.h"

namespace gamehost {

class GameHost;

class GameSession {
 public:
  // frameMs: the game time of one frame (the host's frameMs). Plays the
  // script's frame-0 actions at once.
  GameSession(GameHost& host, std::uint32_t frameMs, const WorldOptions& options, const GameScript& script);
  ~GameSession();
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // Writes one line per frame from now on, flushed at once so that readers
  // can follow the file as it grows. False, with *error, when it cannot be
  // created.
  bool OpenRecord(const std::string& path, std::string* error);
  // lastOfRun: the run ends after this frame, so its record line carries what
  // a caller left in the world.
  void RunFrame(bool lastOfRun = false);
  World& world() { return m_World; }
  Input& input() { return m_Input; }

 private:
  GameHost& m_Host;
  std::uint32_t m_nFrameMs;
  Input m_Input;
  World m_World;
  GameScript m_Script;
  ScriptPlayer m_Player;
  std::FILE* m_pRecord = nullptr;
};

}  // namespace gamehost
