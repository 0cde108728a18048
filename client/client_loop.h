// The script loop of the plug-in, one iteration at a time: dispatch every
// pending event, draw the chat box and the player list, poll the chat keys
// while typing, then the chain of key tests (F1 starts multiplayer mode, the
// chat key opens the line, pending input takes a sample and starts a send
// pass). The fiber thread runs it with its Wait between iterations.
//
// Threading: the game's main thread (the script fiber) only. Failures: none of
// its own; missing natives are skipped by the bindings.
#pragma once

#include <cstdint>
#include <functional>

#include "client/chat.h"
#include "client/client_state.h"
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

// The loop's view of the keyboard and the fiber.
struct LoopHooks {
  WaitFn wait;
  KeyStateFn keyState;
  std::function<bool()> inputPending;
  std::function<CharTable()> charTable;
};

class ClientLoop {
 public:
  ClientLoop(ClientState& state, EventQueue& events, RemotePlayers& players, ChatHistory& chat,
             NetworkControl& network, LoopHooks hooks);

  // Before the first iteration: reads the configuration file, clears accepted.
  void Begin(const char* configPath);
  void Iteration();
  // After the last iteration: a started network says goodbye and stops.
  void End();
  // For measurements: called with each event just before it is applied.
  void SetDispatchObserver(std::function<void(const PendingEvent&)> observer);

 private:
  void DispatchEvents();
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
};

// The local player's index and character, looked up afresh each time.
std::int32_t LocalPlayerIndex();
std::int32_t LocalCharacter();
// The game world switches for multiplayer: trains, boats, pickup arrows,
// planes, the ped areas, emergency services, resprays.
void SetWorldForMultiplayer();

}  // namespace orv::client
