// The game's own script thread class, as the stand-in plays it: the game's
// 176-byte object layout with the five virtual slots in the game's order and
// convention (thiscall), so the layer can read it, copy it and stand in its
// place in the thread table. It does not derive from the layer's mirror types:
// the game does not contain the layer.
//
// Threading: the game's main thread runs its slots; the layer's installer
// thread only reads ThreadId and swaps table entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"
#include "vantor/game_types.h"

namespace gamehost {

class HostThread final {
 public:
  HostThread();

  virtual void ORV_THISCALL Destroy(std::uint32_t flags);  // slot 0; bit 0 frees the memory
  virtual GameTypes::eThreadState ORV_THISCALL Reset(std::uint32_t scriptHash, void* args,
                                                     std::uint32_t argCount);  // slot 1
  // slot 2: counts steps; a script with a life ends itself (state killed)
  // once it has run that many steps.
  virtual GameTypes::eThreadState ORV_THISCALL Run(std::uint32_t value);
  virtual GameTypes::eThreadState ORV_THISCALL Tick(std::uint32_t value);       // slot 3: the tick routine
  virtual void ORV_THISCALL Kill();                                             // slot 4

  std::uint32_t Steps() const { return m_nSteps; }
  std::uint32_t LastTickValue() const { return m_nLastTickValue; }

  GameTypes::scrThreadContext m_Context;  // 0x04 id, script hash, state, opaque words
  std::uint32_t m_Words58[5];             // 0x58 the game's own
  const char* m_pszExitMessage;           // 0x6C why the thread ended
  char m_szOpaque70[24];                  // 0x70 the game's own
  std::uint32_t m_nLifeSteps;             // 0x88 steps until the script ends itself; 0: no end (opaque to the layer)
  std::uint32_t m_Words8C[2];             // 0x8C the game's own
  std::uint8_t m_Bytes94[9];              // 0x94 the game's own
  std::uint8_t m_bResetFlag;              // 0x9D set by Reset
  std::uint8_t m_Bytes9E[7];              // 0x9E the game's own
  std::uint8_t m_Padding[3];              // 0xA5
  std::uint32_t m_nSteps;                 // 0xA8 steps run (an opaque word to the layer)
  std::uint32_t m_nLastTickValue;         // 0xAC argument of the last Tick (opaque to the layer)

 private:
  ~HostThread() = default;  // through Destroy only, as the game does
};

ORV_LAYOUT_CHECKS_BEGIN
static_assert(sizeof(HostThread) == sizeof(GameTypes::GtaThread), "game layout");
static_assert(offsetof(HostThread, m_Context) == offsetof(GameTypes::GtaThread, m_Context), "game layout");
static_assert(offsetof(HostThread, m_Words58) == offsetof(GameTypes::GtaThread, m_Words58), "game layout");
static_assert(offsetof(HostThread, m_pszExitMessage) == offsetof(GameTypes::GtaThread, m_pszExitMessage), "game layout");
static_assert(offsetof(HostThread, m_szOpaque70) == offsetof(GameTypes::GtaThread, m_szOpaque70), "game layout");
static_assert(offsetof(HostThread, m_nLifeSteps) == offsetof(GameTypes::GtaThread, m_Words88), "game layout");
static_assert(offsetof(HostThread, m_Bytes94) == offsetof(GameTypes::GtaThread, m_Bytes94), "game layout");
static_assert(offsetof(HostThread, m_bResetFlag) == offsetof(GameTypes::GtaThread, m_bResetFlag), "game layout");
static_assert(offsetof(HostThread, m_Bytes9E) == offsetof(GameTypes::GtaThread, m_Bytes9E), "game layout");
static_assert(offsetof(HostThread, m_nSteps) == offsetof(GameTypes::GtaThread, m_WordsA8), "game layout");
ORV_LAYOUT_CHECKS_END

// The context of whatever thread object a table entry points to.
inline GameTypes::scrThreadContext* ContextOf(void* thread) {
  return reinterpret_cast<GameTypes::scrThreadContext*>(static_cast<char*>(thread) + 4);
}

// Calls slot 1 (Reset), 3 (Tick) or 4 (Kill) through the object's raw virtual
// table, as the game does with whatever object a table entry holds.
std::uint32_t CallResetSlot(void* thread, std::uint32_t scriptHash);
std::uint32_t CallTickSlot(void* thread, std::uint32_t value);
void CallKillSlot(void* thread);

}  // namespace gamehost
