// The game stand-in: plays the part of the game process for the in-game layer
// and the client plug-in in tests. It maps an image region that the layer sees
// as the game's executable (at 0x400000 plus a chosen displacement) holding,
// at the places of the chosen version, the signature word, the active-thread
// variable, the thread-id counter and the second counter 8 bytes below it, the
// script globals pointer, the thread table record, and small machine-code
// entries with the game's register conventions for the name hash, the native
// lookup, the thread tick routine and the thread method. It runs the game's
// scheduler, its own script threads and two trigger scripts, offers natives by
// name hash, keeps a game clock, and loads plug-ins as the outside loader does.
//
// One GameHost exists at a time (Current()); it publishes its image region and
// clock through platform/host_exports.h, which the host program exports
// (ENABLE_EXPORTS). A second GameHost, an image address already taken or
// options that cannot be laid out abort the program with a message on stderr.
//
// The game starts a script as the game does: into the lowest entry whose
// object looks free (ThreadId 0), whatever object that is, by calling its slot
// 1 (Reset) and then giving it a fresh id from the thread-id counter (1.0.1
// hands out the counter's new value, the later versions its old one; each
// start also counts the second counter). The scheduler calls slot 3 (Tick) on
// every entry with a non-zero id and slot 4 (Kill) on one whose Tick answered
// "killed"; it names only the game's own threads in the active-thread variable
// and leaves it on the last one run, so it never points into a plug-in's
// memory. Each frame it checks that every script it started is still in its
// entry with its id and script hash, and that every object of its own that runs
// a script (non-zero id) is in its entry (else the script is counted lost, once;
// also when the game ends all scripts), and that no two live entries share an
// id (else a clash is counted).
//
// Threading: Frame, EndAllScripts, StartScripts and StartScript belong to one
// thread, the game's main thread (the one that made the GameHost); the layer's installer thread may read and write the
// region meanwhile, as it does in the game. SetGateResults, GateLookups,
// ForeignThreadCount, Now, the notices and the natives registry may be used
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vantor/game_types.h"
#include "vantor/native_call_context.h"

namespace gamehost {

// A game version by the layer's Game::eVersion value: every version row of the
// layer is one (gamehost/game_places.h), named here or not. V101 also carries,
// at 1.0.2-1.0.4's signature place, a word that reads as 1.0.3 (the first
// place must win); V102-V104 carry plain code at 1.0.1's place. Unknown lays
// out 1.0.4's places with plain code at both signature places, so the game
// runs but no version is recognised.
enum class GameVersion : std::uint32_t { Unknown = 0, V101 = 1, V102 = 2, V103 = 3, V104 = 4 };

constexpr std::uint32_t kTriggerScriptHashA = 0x27EB33D7;
constexpr std::uint32_t kTriggerScriptHashB = 0x78F7EE62;
constexpr std::uint32_t kGateNative1 = 0x1D8FEF54;  // bool: false allows
constexpr std::uint32_t kGateNative2 = 0x6D76C5C9;  // bool: true allows
constexpr std::uint32_t kGateNative3 = 0x542F6097;  // int: 8 or 16 allows
// The argument the scheduler passes to every thread's Tick.
constexpr std::uint32_t kSchedulerTickValue = 100000;

struct HostOptions {
  GameVersion version = GameVersion::V104;
  std::uint32_t displacement = 0;     // image region at 0x400000 + displacement
  int tableSize = 16;                 // entries of the thread table
  int runningGameThreads = 4;         // own threads running from the start (lowest entries)
  int triggerAfterFrames = 2;         // the trigger scripts start after this many frames; -1 never
  bool gate1 = false, gate2 = false;  // results of the gate natives
  std::uint32_t gate3 = 0;
  bool gateNativesPresent = true;     // false: the lookup knows none of them
  std::uint32_t frameMs = 16;         // the game clock advances this much per frame
  std::uint32_t clockStartMs = 1000;  // the game clock's value before the first frame
  std::uint32_t churnLifeSteps = 0;   // each frame the game starts a script that ends itself
                                      // after this many steps; 0: no such scripts
};

// A notice the system put up over the game (a message box), as the in-game
// modules show one through platform::ShowNotice.
struct HostNotice {
  std::string title, text;
};

class GameHost {
 public:
  // Maps the image region and lays out the game; aborts with a message when
  // the region cannot be mapped at its address.
  explicit GameHost(const HostOptions& options);
  ~GameHost();  // unmaps; Current() becomes null
  GameHost(const GameHost&) = delete;
  GameHost& operator=(const GameHost&) = delete;

  static GameHost* Current();

  std::uintptr_t ImageBase() const;                 // 0x400000 + displacement
  void* At(std::uint32_t gameAddress) const;        // game address -> pointer into the region; null outside
  GameThreadTable* ThreadTable() const;
  GameTypes::scrThread* ActiveThread() const;       // the active-thread variable
  std::uint32_t ThreadIdCounter() const;
  std::uint32_t SecondCounter() const;
  void SetThreadIdCounter(std::uint32_t value);
  void* GlobalsBlock() const;                       // what the globals pointer points to

  // One scheduler step: advances the clock by frameMs, checks the scripts it
  // started, starts the trigger scripts when their frame has come (and a
  // short-lived script when churnLifeSteps asks for one), then calls slot 3
  // (Tick) through the raw virtual table on every entry whose thread has a
  // non-zero ThreadId, and slot 4 (Kill) where Tick answered "killed"; last it
  // checks for shared ids.
  void Frame();
  // Starts a script with that hash into the lowest entry that looks free, as
  // above; a script in one of the game's own objects ends itself after
  // lifeSteps steps (0: never). False when no entry looks free. Main thread.
  bool StartScript(std::uint32_t scriptHash, std::uint32_t lifeSteps = 0);
  // Scripts the game started that later were no longer in their entry with
  // their id and hash (another object took the entry, or their id or hash was
  // overwritten): each such script silently never runs again.
  int LostScripts() const;
  // Frames in which two live entries shared a thread id.
  int IdClashes() const;
  // As when the game loads a new game: slot 4 (Kill) on every listed thread.
  // Nothing starts again, trigger scripts included, until StartScripts.
  void EndAllScripts();
  // Starts the game's own scripts again; the trigger scripts follow after
  // triggerAfterFrames further frames.
  void StartScripts();
  int FrameCount() const;

  std::uint32_t Now() const;                        // the game clock
  void SetClock(std::uint32_t ms);                  // e.g. just below 2^32

  // The name hash the game uses (the routine behind the hash entry): the
  // one-at-a-time hash over the text with ASCII letters lower-cased.
  static std::uint32_t Hash(const char* text);
  // Natives by name hash; a later registration replaces an earlier one, a null
  // handler removes the native. The gate natives are registered at
  // construction (unless gateNativesPresent is false) and, like the game's
  // handlers, write their result through the context's result pointer.
  void RegisterNative(std::uint32_t hash, NativeHandler handler);
  void RegisterNative(const char* name, NativeHandler handler);
  // Calls of the thread method routine so far (the layer never calls it).
  int ThreadMethodCalls() const;

  // Loads a plug-in as the outside loader does (dlopen); null and *error
  // filled on failure. Unload runs the plug-in's (and its dependencies') detach.
  void* LoadPlugin(const std::string& path, std::string* error);
  void UnloadPlugin(void* handle);

  // Takes a notice (orv_host_show_notice, any thread); TakeNotices hands the
  // ones shown since the last call to the frame's record, in order.
  void ShowNotice(const std::string& title, const std::string& text);
  std::vector<HostNotice> TakeNotices();

  // Changes what the gate natives answer from now on (any thread).
  void SetGateResults(bool gate1, bool gate2, std::uint32_t gate3);
  // Lookups of the three gate natives so far (found or not): a hooking pass
  // of the layer has begun when this grows.
  int GateLookups() const;
  // Lookups of any native so far (found or not). A plug-in looks a native up
  // at each call (vantor/native_call.h), so this counts the natives it called.
  std::int64_t NativeLookups() const;
  // The game's own object of table entry `index` (whatever the entry holds
  // now); null for an index outside the table.
  GameTypes::GtaThread* OwnThread(int index) const;
  // Entries that hold an object other than the game's own (the layer's threads).
  int ForeignThreadCount() const;
  bool TriggerScriptsRunning() const;
  // The game's own objects that run through a virtual table other than their
  // class's (the layer hands its pass to the game's thread that way).
  int ForeignVirtualTables() const;

 private:
  struct Impl;
  void LayOutImage();
  void StartTriggerScripts();
  std::uint32_t NextThreadId();
  void CheckStartedScripts();
  void CheckIdClashes();
  static void GateNative1(NativeCallContext* context);
  static void GateNative2(NativeCallContext* context);
  static void GateNative3(NativeCallContext* context);

  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace gamehost
