// The manager's controller (internal to the layer): the thread registry, the
// installer thread that hooks the registered threads once the game runs its
// trigger scripts, and the watch thread that brings the installer back when
// the game kills it.
//
// Threading: construction, Stop, destruction, AddThread and RemoveThread run
// on the loader's thread (RemoveThread also wherever a registered thread is
// destroyed); the installer thread waits for the trigger scripts and then
// hands the pass to the game's script thread, which walks the registry and
// writes the game's thread table between two scripts' steps; the game's main
// thread also calls StartInstallerThread through the watch thread's Kill.
// Every guard is a scoped lock. A hooking pass holds the pass lock
// throughout, so Stop and RemoveThread wait for a pass in progress
// (bounded work that never waits for the loader) but never for an installer
// thread to end unless asked to.
//
// Ownership: the controller owns the watch thread; registered threads belong
// to their plug-ins. What the installer thread uses lives in a record shared
// with it, so an installer that outlives a controller stopped without waiting
// touches only that record on its way out.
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
  void VANTOR_THISCALL Kill() override;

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

  enum class StopMode {
    kWaitForInstaller,  // joins the installer thread: never inside the module's entry
    kDoNotWait,         // signals it and lets it end on its own (module entry at unload)
  };

  // Creates the watch thread as the registry's first entry and starts the
  // installer thread. Requires the game binding (Game::Initialize). pollMs is
  // the installer's interval; only tests pass another than kInstallerPollMs.
  // Becomes the controller that a destroyed thread is dropped from.
  explicit VantorController(std::uint32_t pollMs = kInstallerPollMs);
  // Stop(kWaitForInstaller) unless stopped already, then destroys the watch
  // thread, unhooking it if it is hooked. Registered threads are left alone.
  ~VantorController();
  void Destroy(std::uint32_t flags) override;
  VantorController(const VantorController&) = delete;
  VantorController& operator=(const VantorController&) = delete;

  // Ends the installer (a pass in progress ends first; no new pass or
  // installer starts) and destroys the watch thread, unhooking it if it is
  // hooked. Only the first call acts.
  void Stop(StopMode mode);

  // Starts an installer thread unless one runs; a request that reaches a
  // running installer after it began its pass makes it wait for the trigger
  // scripts and pass once more. Never waits for an earlier installer to end.
  // Nothing after Stop.
  void StartInstallerThread() override;
  // Appends to the registry; the next pass hooks it. Null is ignored.
  void AddThread(NativeThread* thread) override;
  // Drops the thread from the registry, after any pass in progress. Must not
  // be reached from inside a pass (a thread's Reset or Start destroying a
  // registered thread), which would wait for itself.
  void RemoveThread(NativeThread* thread);
  // (A thread being destroyed leaves the current controller's registry
  // through vantor::ForgetDestroyedThread, runtime/thread_registry.h.)

  // One hooking pass: every registered thread (watch thread first) when the
  // gate allows, else the watch thread alone. Threads still hooked are
  // skipped; when the watch thread finds no free entry the pass ends there.
  // False when the watch thread found no free entry. The installer runs it on
  // the game's script thread, between two scripts' steps.
  bool HookingPass();
  // Hooks one thread into the lowest free entry of the game's thread table:
  // the thread is made ready (id, Reset) first, then takes the entry with one
  // pointer store, then is told (Start). Must run on the game's script
  // thread, where the game cannot start a script meanwhile. False, with an
  // Error line (at most a few a second), when no entry is free.
  static bool HookThread(NativeThread* thread);
  // The gate: asks the game's three gate natives.
  static bool CustomThreadsAllowed();

  NativeWatchThread* WatchThread() const { return m_pWatchThread; }
  std::vector<NativeThread*> Threads() const;  // a copy of the registry
  bool InstallerActive() const;                // an installer waits or passes

 private:
  struct Shared;

  static void InstallerThreadProc(void* shared);
  // The pass as the game's thread runs it (through the armed script); false
  // while the watch thread waits for room, so the next tick tries again.
  static bool PassOnTheGamesThread(void* shared);
  static void ReleaseShared(Shared* shared);
  // After a pass: true when the installer waits for the trigger scripts once
  // more (a watch kill came meanwhile).
  static bool AnotherRound(Shared& s);
  // Stop without joining: waits, at most kInstallerDoneBoundMs, until no
  // installer thread holds the shared record any more. A woken installer lets
  // go within microseconds; the bound only matters when the process ends and
  // the system has already removed the installer, so it is kept short.
  void AwaitInstallersDone();
  static constexpr std::uint32_t kInstallerDoneBoundMs = 100;
  static constexpr std::uint32_t kInstallerDonePollMs = 1;

  std::vector<NativeThread*> m_Threads;       // registry, watch thread first; pointers only
  NativeWatchThread* m_pWatchThread;          // owned
  orv::platform::Mutex* m_pRegistryLock;      // guards m_Threads
  Shared* m_pShared;                          // what the installer threads use
};
