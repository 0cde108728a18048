// The binding to the running game: its load address, its version, and the
// per-version places through which every access to game memory and code goes.
//
// Initialize runs once on the loader's thread before any other use; afterwards
// every operation may be called from the game's main thread and the layer's
// installer thread. Nothing here locks.
#pragma once

#include <stdint.h>

#include "vantor/api.h"
#include "vantor/game_types.h"

// One version's binding; places are computed afresh on every call as the
// game address plus Game::m_nBaseAddress.
class VANTOR_API IGame {
 public:
  virtual bool CheckVersion() = 0;                                          // slot 0
  virtual GameTypes::scrThread* GetActiveThread() = 0;                      // slot 1
  virtual void SetActiveThread(GameTypes::scrThread* thread) = 0;           // slot 2
  virtual void* FindNative(unsigned hash) = 0;                              // slot 3
  virtual GameThreadTable* GetThreadTable() = 0;                            // slot 4
  virtual unsigned NewThreadId() = 0;                                       // slot 5
  virtual void IncrementThreadCount() = 0;                                  // slot 6
  virtual unsigned TickThread(GameTypes::GtaThread* thread, unsigned value) = 0;  // slot 7
  virtual unsigned InvokeThreadMethod(GameTypes::GtaThread* thread) = 0;    // slot 8
  virtual void* ResolveGlobal(unsigned index) = 0;                          // slot 9
  virtual unsigned HashString(const char* text) = 0;                        // slot 10

 protected:
  ~IGame() = default;
};

class VANTOR_API Game {
 public:
  enum eVersion : uint32_t {
    VersionAutoDetect = 0,
    Version101 = 1,
    Version102 = 2,
    Version103 = 3,
    Version104 = 4,
  };
  static constexpr uint32_t kPreferredBase = 0x400000;

  Game() = delete;

  // Binds to the running game. Throws a C string (char*) when the
  // version is not recognised or not one of the values above.
  static void Initialize(eVersion version);
  // Entry of the native with that name, or null when the game has none.
  static void* GetNativeAddress(const char* name);
  // Address of script global number `index` (4-byte words); unchecked.
  static void* GetGlobalAddress(unsigned index);
  static eVersion GetVersion();
  static unsigned GetBase();  // load displacement, not the address
  static IGame* GetInstance();

  static uint32_t m_nBaseAddress;  // actual load address - kPreferredBase
  static eVersion m_Version;
  static IGame* m_pInstance;
};
