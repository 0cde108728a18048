// The per-version bindings to the game: the IGame objects that reach the
// game's variables, records and routines at the places of a version's row
// (runtime/game_version_rows.h). Every row gets its binding object.
//
// Places are game addresses (the executable at 0x400000); every operation
// adds Game::m_nBaseAddress afresh on each call. No operation checks its
// arguments or locks; the counters are bumped with one locked increment each.
#pragma once

#include <cstdint>

#include "runtime/game_version_rows.h"
#include "vantor/game.h"

namespace vantor {

// Where a game address lies in this process: the place plus the load
// displacement as it stands now.
inline std::uintptr_t RealAddress(std::uint32_t gameAddress) {
  return static_cast<std::uintptr_t>(gameAddress + Game::m_nBaseAddress);
}

// The binding object of a version that has a row; null for any other value.
IGame* BindingOf(Game::eVersion version);

// One version's binding. Holds no data: the places come from the version's row.
template <Game::eVersion kVersion>
class GameVersionBinding final : public IGame {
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

}  // namespace vantor
