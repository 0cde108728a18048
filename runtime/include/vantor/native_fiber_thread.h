// A custom script thread whose body runs on a fiber of its own and can wait
// across game frames. Everything runs cooperatively on the game's main thread:
// Run switches to the body when its wake-up time has passed, and the body
// switches back when it waits, ends, or asks to end.
#pragma once

#include <stdint.h>

#include "vantor/native_thread.h"

class VANTOR_API NativeFiberThread : public NativeThread {
 public:
  // Longest wait: wake-up times are compared across the tick count's wrap,
  // which holds for distances below 2^31 ms (about 24.8 days).
  static constexpr uint32_t kMaxWaitMs = 0x7FFFFFFF;

  NativeFiberThread();
  // Fibers belong to one object: a copy starts without fibers or kill
  // request, and an assignment keeps the target's own fiber state.
  NativeFiberThread(const NativeFiberThread& other);
  NativeFiberThread& operator=(const NativeFiberThread& other);
  // Deletes the script fiber unless it is the one running (the body's stack
  // is abandoned, not unwound), then unhooks a still-hooked thread.
  ~NativeFiberThread();

  // Runs ~NativeFiberThread and frees the memory when bit 0 is set.
  void VANTOR_THISCALL Destroy(uint32_t flags) override;                                                       // slot 0

 protected:
  GameTypes::eThreadState VANTOR_THISCALL Reset(uint32_t scriptHash, void* args, uint32_t argCount) override;  // slot 1
  GameTypes::eThreadState VANTOR_THISCALL Run(uint32_t value) override;                                        // slot 2
 public:
  void VANTOR_THISCALL Kill() override;                                                                        // slot 4
 private:
  void RunTick() override;                                                                                     // slot 5, empty
 protected:
  virtual void ScriptBody() = 0;                                                                               // slot 7

  // Only on the script fiber: suspends the body for at least `milliseconds`
  // (at most kMaxWaitMs); it continues in the first Run whose tick count has
  // passed the wake-up time.
  void Wait(uint32_t milliseconds);
  // Only on the script fiber: ends the body at once.
  void TerminateThisScript();
  bool IsThreadAlive() const;

 private:
  static void VANTOR_FIBER_CALL FiberStart(void* thread);
  // Run's first step: takes the primary fiber and creates the script fiber;
  // false (after the Fatal line and Kill) when either fails.
  bool SetUpFibers();
  // A new script fiber, due to start in the next look at the clock; false
  // when the operating system gives none.
  bool CreateScriptFiber();
  void DeleteScriptFiber();
  bool OnScriptFiber() const;
  bool WakeUpTimePassed() const;

  // The fiber thread whose step is running on the game's main thread (null
  // between steps). ScriptingHelpers finds the running fiber thread through
  // it rather than through the C++ run-time type, which a plug-in built by
  // another compiler does not carry in the layer's form.
  static NativeFiberThread* s_pRunningFiberStep;

  bool m_bKillRequested;
  void* m_pPrimaryFiber;
  void* m_pScriptFiber;
  uint32_t m_nWakeUpTime;

  friend class ScriptingHelpers;
};
