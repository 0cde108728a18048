// The script loop of the plug-in, one iteration at a time: tidy up after the
// network ended multiplayer mode and show a waiting status line, dispatch the
// pending events, draw the chat box and the player list, poll the chat keys
// while typing, then the chain of key tests (F1 starts multiplayer mode, the
// chat key opens the line, pending input takes a sample and starts a send
// pass). The fiber thread runs it with its Wait between iterations.
//
// A join makes its character over as many iterations as the model takes to
// load, at most kCreatesPerIteration characters per iteration; events after a
// join wait for it, and the loop goes on drawing meanwhile.
//
// Threading: the game's main thread (the script fiber) only. Failures: F1
// does not start multiplayer mode when the game lacks a native the mode
// needs (one ERROR line naming it, and the reason on screen) or "mp.ini"
// could not be read (the reason on screen); other missing natives are skipped
// by the bindings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/chat.h"
#include "client/client_state.h"
#include "client/config.h"
#include "client/event_queue.h"
#include "client/remote_players.h"

namespace orv::client {

constexpr std::uint32_t kLoopWaitMs = 10;

// What the loop asks of the network; Session is the real one.
class NetworkControl {
 public:
  virtual ~NetworkControl() = default;
  virtual void Start() = 0;
  virtual bool Started() const = 0;
  virtual void StartSendPass() = 0;
  virtual void Finish() = 0;
};

// The loop's view of the keyboard. It never waits itself: the fiber waits
// between iterations.
struct LoopHooks {
  KeyStateFn keyState;
  std::function<bool()> inputPending;
  std::function<CharTable()> charTable;
};

class ClientLoop {
 public:
  ClientLoop(ClientState& state, EventQueue& events, RemotePlayers& players, ChatHistory& chat,
             NetworkControl& network, LoopHooks hooks);

  // Before the first iteration: reads the configuration file (a file not read
  // in full is said on screen), clears accepted.
  void Begin(const char* configPath);
  void Iteration();
  // After the last iteration: a started network says goodbye and stops.
  void End();
  // For measurements: called with each event just before it is applied.
  void SetDispatchObserver(std::function<void(const PendingEvent&)> observer);

 private:
  void TidyAfterModeEnd();
  void ShowNotice();
  void DispatchEvents();
  bool MayStart();
  void Draw();
  void PollChatOrGiveControl();
  void RunKeyChain();
  void StartMultiplayer();
  void OpenChatLine();
  void TakeSample();
  int ChatState();

  ClientState& state_;
  EventQueue& events_;
  RemotePlayers& players_;
  ChatHistory& chat_;
  NetworkControl& network_;
  LoopHooks hooks_;
  std::function<void(const PendingEvent&)> dispatchObserver_;
  Join join_;
  ConfigResult config_ = ConfigResult::Read;
  std::string configPath_;
};

// The local player's index and character, looked up afresh each time.
std::int32_t LocalPlayerIndex();
std::int32_t LocalCharacter();
// The game world switches for multiplayer: trains, boats, pickup arrows,
// planes, the ped areas, emergency services, resprays.
void SetWorldForMultiplayer();

}  // namespace orv::client
