// The script loop of the plug-in, one pass at a time: Step(now, input) tidies
// up after the network ended multiplayer mode and shows a waiting status
// line, dispatches the pending events, draws the chat box and the player
// list, polls the chat keys while typing, then runs the chain of key tests
// (F1 starts multiplayer mode, the chat key opens the line, pending input
// takes a sample and starts a send pass). The pass's time and input are its
// arguments, and the game is reached only through a GameWorld, so tests step
// the loop pass by pass; the plug-in's fiber thread supplies the game's clock
// and input (GameKeys, ReadGameInput) and waits between passes.
//
// The server's game mode may act on this player's screen (client/
// screen_effects.h): its changes are carried out a few times a second, its
// texts drawn in every pass, a frozen player given no control, and all of it
// undone when the mode ends by any path (F1 again, the network's end, the
// script's end).
//
// A join makes its character over as many passes as the model takes to load,
// at most kCreatesPerIteration characters (and drivers' cars) per pass; events
// after a join wait for it, and the loop goes on drawing meanwhile. F1 asks
// the game whether it has the cars feature: drivers get cars only then.
//
// Threading: the game's main thread (the script fiber) only. Failures: F1
// does not start multiplayer mode when the game lacks a native the mode
// needs (one ERROR line naming it, and the reason on screen), or "mp.ini"
// could not be read or names no server (its first problem on screen); the
// file is read again at such an F1, so one put right since is taken. Other
// missing natives are skipped by the world.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/chat.h"
#include "client/client_state.h"
#include "client/config.h"
#include "client/event_queue.h"
#include "client/game_world.h"
#include "client/keyboard.h"
#include "client/remote_players.h"

namespace orv::client {

constexpr std::uint32_t kLoopWaitMs = 10;

// What the loop asks of the network; Session is the real one.
class NetworkControl {
 public:
  virtual ~NetworkControl() = default;
  // Starts multiplayer mode and shows kStartingText through `world`.
  virtual void Start(GameWorld& world) = 0;
  virtual bool Started() const = 0;
  virtual void StartSendPass() = 0;
  virtual void Finish() = 0;
};

// The player's input as one pass finds it.
struct LoopInput {
  // A pass takes the keys it acts on; the others keep their presses for a
  // later pass. The game's: GameKeys().
  KeyPresses keys;
  // The game's main thread has keyboard or mouse-button input waiting.
  bool inputPending = false;
  // The chat's table for the layout active on the game's main thread.
  CharTable table = CharTable::Latin;
};

// The game's keys: its key-state query, asked about a key as a pass takes it.
KeyPresses GameKeys();
// The rest of the game's input, read for the next pass: pending input and the
// active layout's table.
void ReadGameInput(LoopInput* input);

class ClientLoop {
 public:
  ClientLoop(ClientState& state, EventQueue& events, RemotePlayers& players, ChatHistory& chat,
             NetworkControl& network, GameWorld& world);

  // Before the first pass: reads the configuration file (its first problem,
  // if any, is said on screen), clears accepted.
  void Begin(const char* configPath);
  // One pass at `nowUs` (microseconds of the monotonic clock).
  void Step(std::uint64_t nowUs, LoopInput& input);
  // After the last pass: a started network says goodbye and stops.
  void End();
  // For measurements: called with each event just before it is applied, and
  // the time of its pass.
  void SetDispatchObserver(std::function<void(const PendingEvent&, std::uint64_t nowUs)> observer);

 private:
  void TidyAfterModeEnd();
  void ShowNotice();
  void DispatchEvents(std::uint64_t nowUs);
  bool MayStart();
  void Draw(std::uint64_t nowUs);
  void PollChatOrGiveControl(LoopInput& input);
  void RunKeyChain(LoopInput& input, std::uint64_t nowUs);
  void StartMultiplayer();
  void OpenChatLine();
  void TakeSample(std::uint64_t nowUs);
  int ChatState();

  ClientState& state_;
  EventQueue& events_;
  RemotePlayers& players_;
  ChatHistory& chat_;
  NetworkControl& network_;
  GameWorld& world_;
  std::function<void(const PendingEvent&, std::uint64_t)> dispatchObserver_;
  Join join_;
  ConfigReport config_;
  std::string configPath_;
  ScreenEffects& screen_;
};

}  // namespace orv::client
