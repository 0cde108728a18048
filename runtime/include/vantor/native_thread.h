// The base of every custom script thread that the layer puts into the game's
// scheduler. The object starts with the game's thread layout and its slots 0
// to 4 are the game's, so a hooked thread sits in the game's thread table in
// place of one of the game's own.
//
// Threading: Tick, Run and Kill are called by the game on its main thread;
// hooking, with Reset and Start, runs there too, between two scripts' steps.
// Hooking makes the thread ready first (its fields, its id, Reset), then puts
// it into the table entry with one pointer store, and only then calls Start,
// once the entry is the thread's. A destroyed thread is dropped from the
// layer's registry (its destructor waits for a hooking pass in progress).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vantor/api.h"
#include "vantor/game_types.h"

class VANTOR_API NativeThread : public GameTypes::GtaThread {
 public:
  static constexpr size_t kNameSize = 24;  // at most 23 characters

  NativeThread();
  // Copies every field but the hook: a copy is never hooked (it holds no table
  // entry), and an assignment keeps the target's own entry, replaced object
  // and thread id, so two objects never claim one entry.
  NativeThread(const NativeThread& other);
  NativeThread& operator=(const NativeThread& other);
  // Unhooks a thread that is still hooked (with a Warn line) and drops it
  // from the layer's registry, so a plug-in may unload its threads.
  ~NativeThread();

  // Runs ~NativeThread (not a subclass's destructor: there is no virtual
  // destructor, see game_types.h) and frees the memory when bit 0 is set.
  void VANTOR_THISCALL Destroy(uint32_t flags) override;                                                       // slot 0
 protected:
  GameTypes::eThreadState VANTOR_THISCALL Reset(uint32_t scriptHash, void* args, uint32_t argCount) override;  // slot 1
  GameTypes::eThreadState VANTOR_THISCALL Run(uint32_t value) override;                                        // slot 2
  GameTypes::eThreadState VANTOR_THISCALL Tick(uint32_t value) override;                                       // slot 3
 public:
  void VANTOR_THISCALL Kill() override;                                                                        // slot 4
  virtual void RunTick() = 0;                                                                                  // slot 5
  virtual void Start();                                                                                        // slot 6

  // Copies at most 23 characters of name; longer names are cut, a null name
  // is ignored. Call before the thread is hooked: the name is hashed then.
  void SetName(const char* name);
  // Out of line, as every member of an exported class, so that a plug-in of
  // any compiler finds each one in the layer.
  const char* GetName() const;
  bool IsHooked() const;

 protected:
  // Makes the object ready to be stored into table entry `index`: records
  // the replaced object, index and id, then runs Reset and Start. The caller
  // stores it into the entry afterwards.
  void InitializeHook(GameTypes::GtaThread* replaced, int index, unsigned threadId);
  // NativeThread's own unhook steps (also used by the destructor): the
  // "Thread killed" line, the replaced object back into its entry, killed state.
  void UnhookAndMarkKilled();

  // One scheduler step of this thread: makes it the game's active thread and
  // the layer's running step; EndStep puts back what BeginStep found. Game's
  // main thread only.
  struct StepFrame {
    GameTypes::scrThread* savedActive;
    NativeThread* savedRunning;
  };
  StepFrame BeginStep();
  static void EndStep(const StepFrame& frame);

  GameTypes::GtaThread* m_pReplacedThread;  // the game's object that held the entry; null unhooked
  int32_t m_nThreadIndex;                   // hooked entry, -1 unhooked
  char m_szName[kNameSize];

 private:
  static constexpr int32_t kNotHooked = -1;

  // The layer's own thread whose step is running on the game's main thread
  // (null between steps). The game's active-thread variable may name an
  // object of the game's, which carries none of the layer's type information;
  // comparing it with this pointer tells the layer's objects apart without
  // looking inside the object.
  static NativeThread* s_pRunningStep;

  friend class VantorController;
  friend class ScriptingHelpers;
};
// The layer's own fields follow the game part at 0xB0.
static_assert(sizeof(NativeThread) == sizeof(GameTypes::GtaThread) + 4 + 4 + NativeThread::kNameSize, "layout");
