// The game's own script-thread records, mirrored byte for byte (32-bit x86,
// little-endian, 4-byte pointers). The game reads these fields and calls the
// five virtual slots by position, so nothing here may move.
//
// Slot 0 is the game's single deleting destructor taking a flags word; g++
// would give a C++ virtual destructor two slots, so slot 0 is spelt out as
// Destroy(flags) and the classes have no virtual destructor. Slots 0 to 4 use
// the game's member convention (VANTOR_THISCALL).
//
// Threading: none of these types locks; see the classes derived from them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vantor/api.h"

namespace GameTypes {

enum eThreadState : uint32_t {
  ThreadStateRunning = 0,  // after Reset; a thread in this state is run
  ThreadStateKilled = 2,   // killed, no longer run
};

struct scrThreadContext {
  uint32_t ThreadId;      // 0x00 0: the table entry holds no running thread
  uint32_t ScriptHash;    // 0x04 name hash of the script
  eThreadState State;     // 0x08
  uint32_t m_Words0C[6];  // 0x0C opaque; cleared by Reset
  uint32_t m_Words24[8];  // 0x24 opaque; only ever copied
  uint32_t m_Words44[4];  // 0x44 opaque; cleared by Reset
};
static_assert(sizeof(scrThreadContext) == 84, "game layout");
static_assert(offsetof(scrThreadContext, ThreadId) == 0x00, "game layout");
static_assert(offsetof(scrThreadContext, ScriptHash) == 0x04, "game layout");
static_assert(offsetof(scrThreadContext, State) == 0x08, "game layout");
static_assert(offsetof(scrThreadContext, m_Words0C) == 0x0C, "game layout");
static_assert(offsetof(scrThreadContext, m_Words24) == 0x24, "game layout");
static_assert(offsetof(scrThreadContext, m_Words44) == 0x44, "game layout");

// Bit 0 of slot 0's flags: free the object's memory after destroying it.
constexpr uint32_t kDestroyFreesMemory = 1;

class VANTOR_API scrThread {
 public:
  scrThread();                                  // sets the virtual table pointer only
  scrThread(const scrThread& other);            // copies every field; own table pointer
  scrThread& operator=(const scrThread& other); // copies every field; keeps the table pointer

  // slot 0: destroys the object; bit 0 of flags also frees its memory.
  virtual void VANTOR_THISCALL Destroy(uint32_t flags);
  // slot 1: start state for the script with this hash.
  virtual eThreadState VANTOR_THISCALL Reset(uint32_t scriptHash, void* args, uint32_t argCount) = 0;
  // slot 2: the thread's own work once; the game's tick routine calls it.
  virtual eThreadState VANTOR_THISCALL Run(uint32_t value) = 0;
  // slot 3: the scheduler's entry for each listed thread.
  virtual eThreadState VANTOR_THISCALL Tick(uint32_t value) = 0;
  // slot 4: ends the thread.
  virtual void VANTOR_THISCALL Kill() = 0;

  scrThreadContext* GetContext();

 protected:
  ~scrThread();  // not virtual: slot 0 is Destroy

 public:
  scrThreadContext m_Context;    // 0x04
  uint32_t m_Words58[5];         // 0x58 opaque; only ever copied
  const char* m_pszExitMessage;  // 0x6C why the thread ended
};

class VANTOR_API GtaThread : public scrThread {
 public:
  GtaThread();
  GtaThread(const GtaThread& other);
  GtaThread& operator=(const GtaThread& other);

 protected:
  ~GtaThread();

 public:
  char m_szOpaque70[24];  // 0x70 opaque character field
  uint32_t m_Words88[3];  // 0x88 opaque
  uint8_t m_Bytes94[9];   // 0x94 opaque one-byte fields
  uint8_t m_bResetFlag;   // 0x9D set to 1 by Reset
  uint8_t m_Bytes9E[7];   // 0x9E opaque one-byte fields
  uint8_t m_Padding[3];   // 0xA5 padding, never copied
  uint32_t m_WordsA8[2];  // 0xA8 opaque
};

VANTOR_LAYOUT_CHECKS_BEGIN
static_assert(sizeof(scrThread) == 112, "game layout");
static_assert(offsetof(scrThread, m_Context) == 0x04, "game layout");
static_assert(offsetof(scrThread, m_Words58) == 0x58, "game layout");
static_assert(offsetof(scrThread, m_pszExitMessage) == 0x6C, "game layout");
static_assert(sizeof(GtaThread) == 176, "game layout");
static_assert(offsetof(GtaThread, m_szOpaque70) == 0x70, "game layout");
static_assert(offsetof(GtaThread, m_Words88) == 0x88, "game layout");
static_assert(offsetof(GtaThread, m_Bytes94) == 0x94, "game layout");
static_assert(offsetof(GtaThread, m_bResetFlag) == 0x9D, "game layout");
static_assert(offsetof(GtaThread, m_Bytes9E) == 0x9E, "game layout");
static_assert(offsetof(GtaThread, m_WordsA8) == 0xA8, "game layout");
VANTOR_LAYOUT_CHECKS_END

}  // namespace GameTypes

// The game's table of script threads. Owned by the game.
struct GameThreadTable {
  GameTypes::GtaThread** m_pThreads;  // 0x00 entries; each points to a thread object
  uint16_t m_nCount;                  // 0x04 number of entries
};
static_assert(offsetof(GameThreadTable, m_pThreads) == 0x00, "game layout");
static_assert(offsetof(GameThreadTable, m_nCount) == 0x04, "game layout");
