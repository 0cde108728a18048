// A custom script thread whose body runs on a fiber of its own and can wait
// across game frames. Everything runs cooperatively on the game's main thread:
// Run switches to the body when its wake-up time has passed, and the body
// switches back when it waits, ends, or asks to end.
#pragma once

#include <cstdint>

#include "vantor/native_thread.h"

class VANTOR_API NativeFiberThread : public NativeThread {
 public:
  NativeFiberThread();
  NativeFiberThread(const NativeFiberThread& other);
  NativeFiberThread& operator=(const NativeFiberThread& other);
  ~NativeFiberThread();

 protected:
  GameTypes::eThreadState ORV_THISCALL Reset(std::uint32_t scriptHash, void* args, std::uint32_t argCount) override;  // slot 1
  GameTypes::eThreadState ORV_THISCALL Run(std::uint32_t value) override;                            // slot 2
 public:
  void ORV_THISCALL Kill() override;                                                                  // slot 4
 private:
  void RunTick() override;                                                                            // slot 5, empty
 protected:
  virtual void ScriptBody() = 0;                                                                      // slot 7

  // Only on the script fiber: suspends the body for at least `milliseconds`.
  void Wait(std::uint32_t milliseconds);
  // Only on the script fiber: ends the body at once.
  void TerminateThisScript();
  bool IsThreadAlive() const;

 private:
  static void ORV_FIBER_CALL FiberStart(void* thread);
  bool CreateScriptFiber();

  bool m_bKillRequested;
  void* m_pPrimaryFiber;
  void* m_pScriptFiber;
  std::uint32_t m_nWakeUpTime;

  friend class ScriptingHelpers;
};
