// The per-version bindings to the game: where each of the game's variables,
// records and routines sits in versions 1.0.1 to 1.0.4, and the IGame objects
// that reach them.
//
// Places are game addresses (the executable at 0x400000); every operation
// adds Game::m_nBaseAddress afresh on each call. No operation checks its
// arguments or locks; the counters are bumped with one locked increment each.
#pragma once

#include <cstdint>

#include "vantor/game.h"

namespace vantor {

// How a version's NewThreadId answers.
enum class ThreadIdResult : std::uint8_t {
  kNewValue,  // the counter after the increment
  kOldValue,  // the counter before the increment
};

struct GamePlaces {
  std::uint32_t signaturePlace;   // 4-byte word in the game's code
  std::uint32_t signatureValue;   // that word in this version
  std::uint32_t activeThread;     // variable: the script thread being run
  std::uint32_t findNative;       // routine: hash in ESI -> entry in EAX
  std::uint32_t threadTable;      // record GameThreadTable
  std::uint32_t threadIdCounter;  // variable: last thread id handed out
  std::uint32_t threadCount;      // variable: the second counter, 8 bytes below
  std::uint32_t tickThread;       // routine: thiscall (thread, value)
  std::uint32_t threadMethod;     // routine: thiscall (thread)
  std::uint32_t globalsPointer;   // variable: address of the script globals block
  std::uint32_t hashString;       // routine: text in EAX -> hash in EAX
  ThreadIdResult threadIdResult;
};

// Where a game address lies in this process: the place plus the load
// displacement as it stands now.
inline std::uintptr_t RealAddress(std::uint32_t gameAddress) {
  return static_cast<std::uintptr_t>(gameAddress + Game::m_nBaseAddress);
}

// Places of Version101 .. Version104; null for any other value.
const GamePlaces* PlacesOf(Game::eVersion version);
// The binding object of Version101 .. Version104; null for any other value.
IGame* BindingOf(Game::eVersion version);

// One version's binding. Holds no data: the places come from the table.
template <Game::eVersion kVersion>
class GameVersionBinding : public IGame {
 public:
  bool CheckVersion() override;
  GameTypes::scrThread* GetActiveThread() override;
  void SetActiveThread(GameTypes::scrThread* thread) override;
  void* FindNative(unsigned hash) override;
  GameThreadTable* GetThreadTable() override;
  unsigned NewThreadId() override;
  void IncrementThreadCount() override;
  unsigned TickThread(GameTypes::GtaThread* thread, unsigned value) override;
  unsigned InvokeThreadMethod(GameTypes::GtaThread* thread) override;
  void* ResolveGlobal(unsigned index) override;
  unsigned HashString(const char* text) override;
};

class GameVersion101 final : public GameVersionBinding<Game::Version101> {};
class GameVersion102 final : public GameVersionBinding<Game::Version102> {};
class GameVersion103 final : public GameVersionBinding<Game::Version103> {};
class GameVersion104 final : public GameVersionBinding<Game::Version104> {};

}  // namespace vantor
