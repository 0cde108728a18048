// The base of every custom script thread that the layer puts into the game's
// scheduler. The object starts with the game's thread layout and its slots 0
// to 4 are the game's, so a hooked thread sits in the game's thread table in
// place of one of the game's own.
//
// Threading: Tick, Run and Kill are called by the game on its main thread;
// Reset and Start run on the installer thread while hooking. No locks: the
// design relies on the order of the writes into the table entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vantor/api.h"
#include "vantor/game_types.h"

class VANTOR_API NativeThread : public GameTypes::GtaThread {
 public:
  static constexpr std::size_t kNameSize = 24;  // at most 23 characters

  NativeThread();
  NativeThread(const NativeThread& other);
  NativeThread& operator=(const NativeThread& other);
  // Unhooks a thread that is still hooked (with a Warn line).
  ~NativeThread();

  void ORV_THISCALL Destroy(std::uint32_t flags) override;                                           // slot 0
 protected:
  GameTypes::eThreadState ORV_THISCALL Reset(std::uint32_t scriptHash, void* args, std::uint32_t argCount) override;  // slot 1
  GameTypes::eThreadState ORV_THISCALL Run(std::uint32_t value) override;                            // slot 2
  GameTypes::eThreadState ORV_THISCALL Tick(std::uint32_t value) override;                           // slot 3
 public:
  void ORV_THISCALL Kill() override;                                                                  // slot 4
  virtual void RunTick() = 0;                                                                         // slot 5
  virtual void Start();                                                                               // slot 6

  // Copies at most 23 characters of name; longer names are cut.
  void SetName(const char* name);
  const char* GetName() const { return m_szName; }
  bool IsHooked() const { return m_nThreadIndex != -1; }

 protected:
  // Turns the object, already stored in table entry `index`, into a running
  // game thread: records the replaced object, id and index, then Reset and Start.
  void InitializeHook(GameTypes::GtaThread* replaced, int index, unsigned threadId);
  // NativeThread's own unhook steps (also used by the destructor).
  void UnhookAndMarkKilled();

  GameTypes::GtaThread* m_pReplacedThread;  // the game's object that held the entry; null unhooked
  std::int32_t m_nThreadIndex;              // hooked entry, -1 unhooked
  char m_szName[kNameSize];

  friend class VantorController;
};
// The layer's own fields follow the game part at 0xB0.
static_assert(sizeof(NativeThread) == sizeof(GameTypes::GtaThread) + 4 + 4 + NativeThread::kNameSize, "layout");
