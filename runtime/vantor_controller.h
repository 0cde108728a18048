// The manager's controller (internal to the layer): the thread registry, the
// installer thread that hooks the registered threads once the game runs its
// trigger scripts, and the watch thread that brings the installer back when
// the game kills it.
//
// Threading: construction, destruction and AddThread run on the loader's
// thread; the installer thread walks the registry and writes the game's thread
// table; the game's main thread calls StartInstallerThread through the watch
// thread's Kill. The registry and the installer's state each have a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "vantor/native_thread.h"

// Slot 0 is a single destructor entry taking a flags word, as for the
// thread types (game_types.h), so the table has the same order under every
// compiler; the destructor itself is not virtual.
class IVantorController {
 public:
  // slot 0: runs the destructor of the object's own class; bit 0 of flags
  // (GameTypes::kDestroyFreesMemory) also frees its memory.
  virtual void Destroy(std::uint32_t flags);
  virtual void StartInstallerThread() = 0;               // slot 1
  virtual void AddThread(NativeThread* thread) = 0;      // slot 2

 protected:
  ~IVantorController() = default;
};

// Always hooked, does nothing per step; when the game kills it, it asks its
// owner for a new installer thread. Owned by the controller.
class NativeWatchThread final : public NativeThread {
 public:
  static constexpr const char* kName = "VantorWatchThread";

  explicit NativeWatchThread(IVantorController* owner);

  // NativeThread's unhook steps, then the owner's StartInstallerThread.
  void ORV_THISCALL Kill() override;

 private:
  void RunTick() override;

  IVantorController* m_pOwner;
};

class VantorController final : public IVantorController {
 public:
  static constexpr std::uint32_t kInstallerPollMs = 100;  // between two looks at the thread table
  static constexpr std::uint32_t kTriggerScriptA = 0x27EB33D7;
  static constexpr std::uint32_t kTriggerScriptB = 0x78F7EE62;
  static constexpr std::uint32_t kGateNative1 = 0x1D8FEF54;  // bool; false allows
  static constexpr std::uint32_t kGateNative2 = 0x6D76C5C9;  // bool; true allows
  static constexpr std::uint32_t kGateNative3 = 0x542F6097;  // int; 8 or 16 allow
  static constexpr std::uint32_t kGateAllowA = 8;
  static constexpr std::uint32_t kGateAllowB = 16;

  // Creates the watch thread as the registry's first entry and starts the
  // installer thread. Requires the game binding (Game::Initialize). pollMs is
  // the installer's interval; only tests pass another than kInstallerPollMs.
  explicit VantorController(std::uint32_t pollMs = kInstallerPollMs);
  // Stops the installer thread (signal, then join; a pass in progress ends
  // first) and destroys the watch thread, unhooking it if it is hooked.
  // Registered threads are left alone.
  ~VantorController();
  void Destroy(std::uint32_t flags) override;
  VantorController(const VantorController&) = delete;
  VantorController& operator=(const VantorController&) = delete;

  // Starts an installer thread unless one runs; a request that reaches a
  // running installer after it began its pass makes it wait for the trigger
  // scripts and pass once more. Nothing after shutdown has begun.
  void StartInstallerThread() override;
  // Appends to the registry; the next pass hooks it. Null is ignored.
  void AddThread(NativeThread* thread) override;

  // One hooking pass: every registered thread (watch thread first) when the
  // gate allows, else the watch thread alone. Threads still hooked are skipped.
  void HookingPass();
  // Hooks one thread into the lowest free entry of the game's thread table;
  // logs an Error line when there is none.
  static void HookThread(NativeThread* thread);
  // The gate: asks the game's three gate natives.
  static bool CustomThreadsAllowed();

  NativeWatchThread* WatchThread() const { return m_pWatchThread; }
  std::vector<NativeThread*> Threads() const;  // a copy of the registry
  bool InstallerActive() const;                // an installer waits or passes

 private:
  static void InstallerThreadProc(void* controller);
  // Polls until the game runs a trigger script; false when stopped meanwhile.
  bool WaitForTriggerScript();
  static bool TriggerScriptRunning(const GameThreadTable* table);
  // After a pass: true when a restart was requested meanwhile (and not stopped).
  bool ShouldPassAgain();

  std::uint32_t m_nPollMs;
  std::vector<NativeThread*> m_Threads;       // registry, watch thread first; pointers only
  NativeWatchThread* m_pWatchThread;          // owned
  orv::platform::Mutex* m_pRegistryLock;      // guards m_Threads
  orv::platform::Mutex* m_pInstallerLock;     // guards the three fields below
  orv::platform::Thread m_hInstallerThread;   // last installer started; joined before the next
  bool m_bInstallerActive;                    // it has not yet decided to end
  bool m_bRestartRequested;                   // a watch kill reached it during its pass
  bool m_bStopping;                           // shutdown has begun
  orv::platform::Signal* m_pStopSignal;       // wakes the installer's wait at shutdown
};
