/*
 * Plays the game's part in-process: it reserves the game's image region at the preferred base plus
 * a displacement, writes the words the game's places hold (signature, decoy, globals pointer,
 * thread id counter, thread table) and machine-code entries for the game's register-convention
 * routines, and fills the table with its own HostThread objects. Each Frame advances the clock,
 * notes scripts that were lost or displaced, starts trigger and churn scripts as the options ask,
 * ticks every occupied entry and counts duplicate ids. Only one GameHost exists at a time; it is
 * published in g_pCurrent, which the exported C functions at the end read.
 */
#include "gamehost/game_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "gamehost/game_entries.h"
#include "gamehost/game_places.h"
#include "gamehost/host_thread.h"
#include "gamehost/native_registry.h"
#include "platform/host_exports.h"
#include "platform/host_os.h"

namespace gamehost {
namespace {

// The one live host; the constructor claims it with compare_exchange_strong, so a second
// construction finds it taken and aborts.
std::atomic<GameHost*> g_pCurrent{nullptr};

constexpr std::size_t kGlobalsWords = 0x4000;      // 64 KiB of script globals
// Upper bound for HostOptions::displacement, checked in ValidateOptions.
constexpr std::uint32_t kMaxDisplacement = 0x40000000;
// Hashed in Frame to start a short-lived script each frame when churnLifeSteps is non-zero.
constexpr char kChurnScriptName[] = "hostchurn";
constexpr std::uint32_t kBoolTrue = 1;
// Where the counter stands before the first start: 1.0.1 hands out the value
// after its increment, the later versions the value before it, and either way
// the first id is 1 (an id of 0 marks a free entry).
constexpr std::uint32_t kFirstIdNewValue = 0;
constexpr std::uint32_t kFirstIdOldValue = 1;


// Acquire load pairs with the release store of the id in StartScript, so a non-zero id is seen
// only after the reset that preceded it.
std::uint32_t IdOf(void* thread) { return __atomic_load_n(&ContextOf(thread)->ThreadId, __ATOMIC_ACQUIRE); }

[[noreturn]] void Die(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes "gamehost: " and the formatted message to stderr, then aborts; it never returns.
void Die(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("gamehost: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

std::uint32_t AddressOf(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }
void* PointerOf(std::uint32_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

std::uintptr_t PageSize() { return orv::platform::MemoryPageSize(); }

// tableSize must fit the table's 16-bit count (cast in LayOutImage), and displacement must keep
// the image at a page boundary: with 4 KiB pages, 0x10000 passes and 0x10800 aborts.
void ValidateOptions(const HostOptions& o) {
  if (o.tableSize < 1 || o.tableSize > 0xFFFF) Die("table size %d is outside 1..65535", o.tableSize);
  if (o.runningGameThreads < 0 || o.runningGameThreads > o.tableSize)
    Die("%d running threads do not fit a table of %d", o.runningGameThreads, o.tableSize);
  if (o.displacement % PageSize() != 0 || o.displacement >= kMaxDisplacement)
    Die("displacement 0x%x is not a page multiple below 0x%x", o.displacement, kMaxDisplacement);
}

// Reserves the image region at exactly `base`; a region anywhere else would
// move every place of the game, so a taken address is fatal.
std::uint8_t* MapImageRegion(std::uintptr_t base) {
  std::uintptr_t where = 0;
  void* got = orv::platform::ReserveMemoryAt(base, kImageRegionBytes, &where);
  if (got != nullptr) return static_cast<std::uint8_t*>(got);
  Die("the image region 0x%lx..0x%lx is taken (mapped at 0x%lx instead)", static_cast<unsigned long>(base),
      static_cast<unsigned long>(base + kImageRegionBytes), static_cast<unsigned long>(where));
}

// Targets of the machine-code entries (C convention, called from the entries).
std::uint32_t HashTarget(void*, std::uint32_t text) {
  return GameHost::Hash(static_cast<const char*>(PointerOf(text)));
}
// The registry's handler as a 32-bit address, which the lookup entry returns in EAX; when the
// registry holds none for the hash, the game side sees a null result.
std::uint32_t LookupTarget(void* registry, std::uint32_t hash) {
  return AddressOf(reinterpret_cast<const void*>(static_cast<NativeRegistry*>(registry)->Find(hash)));
}
std::uint32_t TickTarget(void*, std::uint32_t thread, std::uint32_t value) {
  return RunThreadStep(PointerOf(thread), value);
}
// Counts each call in the host's atomic counter and returns the thread's id.
std::uint32_t MethodTarget(void* calls, std::uint32_t thread) {
  ++*static_cast<std::atomic<int>*>(calls);
  return ContextOf(PointerOf(thread))->ThreadId;
}

// Truncated to 32 bits, so it wraps like a game tick count.
std::uint32_t MonotonicMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

// A script the game started: the object and what the game gave it.
struct StartedScript {
  void* object = nullptr;  // null: the game started none in this entry, or it has ended
  std::uint32_t id = 0;
  std::uint32_t scriptHash = 0;
};

struct GameHost::Impl {
  HostOptions options;
  const VersionPlaces* places = nullptr;
  std::uint8_t* region = nullptr;
  // Allocated in LayOutImage and destroyed in the destructor; index i is the object originally put
  // in entry i.
  std::vector<HostThread*> own;                        // the game's object of each entry
  std::vector<StartedScript> started;                  // per entry; main thread only
  // Keeps CheckStartedScripts from counting the same lost id again on every frame.
  std::vector<std::uint32_t> lostIds;                  // per entry: the id last counted lost
  // Taken from the first object's vtable pointer; ForeignVirtualTables compares each object's
  // current pointer with it.
  void* ownTable = nullptr;                            // the virtual table of the game's own objects
  // Backing array of the thread table; its entries may be overwritten from outside the host, hence
  // the atomic reads in Entry.
  std::unique_ptr<GameTypes::GtaThread*[]> entries;    // the table's array
  std::vector<std::uint32_t> globals;
  NativeRegistry natives;
  std::atomic<std::uint32_t> clock{0};
  std::atomic<int> threadMethodCalls{0};
  std::atomic<int> lostScripts{0};
  std::atomic<int> idClashes{0};
  std::atomic<bool> gate1{false}, gate2{false};
  std::atomic<std::uint32_t> gate3{0};
  std::mutex noticesLock;
  std::vector<HostNotice> notices;  // under noticesLock
  int frameCount = 0;
  int scriptsStartFrame = 0;
  bool scriptsRunning = false;
  bool triggersStarted = false;

  // Where a game address lies in the region; the place must be inside it.
  std::uint8_t* Byte(std::uint32_t place) const { return region + (place - kPreferredBase); }
  std::uint32_t* Word(std::uint32_t place) const { return reinterpret_cast<std::uint32_t*>(Byte(place)); }
  void* Entry(int index) const { return __atomic_load_n(&entries[index], __ATOMIC_ACQUIRE); }
};

// The options are checked before the host claims g_pCurrent; the region is mapped before
// LayOutImage writes into it, and scripts start last because they need the thread table.
GameHost::GameHost(const HostOptions& options) : m_pImpl(new Impl) {
  ValidateOptions(options);
  GameHost* none = nullptr;
  if (!g_pCurrent.compare_exchange_strong(none, this)) Die("only one GameHost may exist at a time");
  Impl& s = *m_pImpl;
  s.options = options;
  s.places = &PlacesOf(options.version);
  s.clock = options.clockStartMs;
  s.gate1 = options.gate1;
  s.gate2 = options.gate2;
  s.gate3 = options.gate3;
  s.globals.assign(kGlobalsWords, 0);
  s.region = MapImageRegion(ImageBase());
  LayOutImage();
  if (options.gateNativesPresent) {
    RegisterNative(kGateNative1, &GateNative1);
    RegisterNative(kGateNative2, &GateNative2);
    RegisterNative(kGateNative3, &GateNative3);
  }
  StartScripts();
}

// Current is cleared first so the exports stop using this host; each own thread is destroyed
// before the region holding the table goes away.
GameHost::~GameHost() {
  g_pCurrent = nullptr;
  for (HostThread* thread : m_pImpl->own) thread->Destroy(1);
  orv::platform::ReleaseMemory(m_pImpl->region, kImageRegionBytes);
}

// The id counter starts at 0 or 1 depending on how the version hands out ids, so the first id is 1
// either way.
void GameHost::LayOutImage() {
  Impl& s = *m_pImpl;
  const VersionPlaces& p = *s.places;
  *s.Word(p.signature.place) = p.signature.value;
  *s.Word(p.decoy.place) = p.decoy.value;
  *s.Word(p.row->globalsPointer) = AddressOf(s.globals.data());

  *s.Word(p.row->threadIdCounter) = HandsOutNewValue(p) ? kFirstIdNewValue : kFirstIdOldValue;

  const int count = s.options.tableSize;
  s.started.assign(count, StartedScript());
  s.lostIds.assign(count, 0);
  s.entries.reset(new GameTypes::GtaThread*[count]);
  for (int i = 0; i < count; ++i) {
    s.own.push_back(new HostThread);
    s.entries[i] = reinterpret_cast<GameTypes::GtaThread*>(s.own.back());
  }
  // Every HostThread shares one virtual table, so the first object's pointer stands for all of
  // them.
  s.ownTable = *reinterpret_cast<void* const*>(s.own.front());
  GameThreadTable* table = ThreadTable();
  table->m_pThreads = s.entries.get();
  // Safe narrowing: ValidateOptions limits tableSize to 65535.
  table->m_nCount = static_cast<std::uint16_t>(count);

  struct Routine {
    std::uint32_t place;
    EntryKind kind;
    void* target;
    void* context;
  } routines[] = {
      {p.row->hashString, EntryKind::HashText, reinterpret_cast<void*>(&HashTarget), this},
      {p.row->findNative, EntryKind::LookupNative, reinterpret_cast<void*>(&LookupTarget), &s.natives},
      {p.row->tickThread, EntryKind::TickThread, reinterpret_cast<void*>(&TickTarget), nullptr},
      {p.row->threadMethod, EntryKind::ThreadMethod, reinterpret_cast<void*>(&MethodTarget), &s.threadMethodCalls},
  };
  // Every entry is written before any page turns executable: entries may share a page.
  for (const Routine& r : routines) WriteEntry(s.Byte(r.place), r.kind, r.target, r.context);
  // A page made executable may no longer be writable, which is why this runs only after all four
  // entries are written.
  for (const Routine& r : routines) {
    if (!orv::platform::MakeExecutable(s.Byte(r.place), kMaxEntryBytes))
      Die("cannot make the code at game address 0x%x executable", r.place);
  }
}

GameHost* GameHost::Current() { return g_pCurrent.load(); }

std::uintptr_t GameHost::ImageBase() const { return kPreferredBase + m_pImpl->options.displacement; }

// Unsigned subtraction: an address below kPreferredBase is rejected by the first test; one at or
// beyond the region's end by the second; both give null.
void* GameHost::At(std::uint32_t gameAddress) const {
  if (gameAddress < kPreferredBase || gameAddress - kPreferredBase >= kImageRegionBytes) return nullptr;
  return m_pImpl->Byte(gameAddress);
}

GameThreadTable* GameHost::ThreadTable() const {
  return static_cast<GameThreadTable*>(At(m_pImpl->places->row->threadTable));
}

GameTypes::scrThread* GameHost::ActiveThread() const {
  std::uint32_t value = __atomic_load_n(m_pImpl->Word(m_pImpl->places->row->activeThread), __ATOMIC_ACQUIRE);
  return static_cast<GameTypes::scrThread*>(PointerOf(value));
}

std::uint32_t GameHost::ThreadIdCounter() const { return *m_pImpl->Word(m_pImpl->places->row->threadIdCounter); }
// The word at the threadCount place, which StartScript raises by one for every script it starts.
std::uint32_t GameHost::SecondCounter() const { return *m_pImpl->Word(m_pImpl->places->row->threadCount); }
void GameHost::SetThreadIdCounter(std::uint32_t value) { *m_pImpl->Word(m_pImpl->places->row->threadIdCounter) = value; }
void* GameHost::GlobalsBlock() const { return m_pImpl->globals.data(); }

// Lost scripts are checked before ticking, so a script a tick ends this frame is not counted lost.
// Triggers start once triggerAfterFrames frames have passed since StartScripts: with 3 and scripts
// started at frame 0, they start in the frame that makes frameCount 3; a negative value never
// starts them.
void GameHost::Frame() {
  Impl& s = *m_pImpl;
  s.clock += s.options.frameMs;
  ++s.frameCount;
  CheckStartedScripts();
  if (s.scriptsRunning && !s.triggersStarted && s.options.triggerAfterFrames >= 0 &&
      s.frameCount - s.scriptsStartFrame >= s.options.triggerAfterFrames) {
    StartTriggerScripts();
  }
  if (s.scriptsRunning && s.options.churnLifeSteps != 0) StartScript(Hash(kChurnScriptName), s.options.churnLifeSteps);
  std::uint32_t* active = s.Word(s.places->row->activeThread);
  const int count = ThreadTable()->m_nCount;
  // Bounded by both counts: the table's count may have been changed from outside the host, and
  // only own.size() entries were allocated.
  for (int i = 0; i < count && i < static_cast<int>(s.own.size()); ++i) {
    void* thread = s.Entry(i);
    if (thread == nullptr || IdOf(thread) == 0) continue;
    // Names only the game's own threads; it stays on the last one run.
    if (thread == s.own[i]) __atomic_store_n(active, AddressOf(thread), __ATOMIC_RELEASE);
    // A tick that reports Killed makes the host call the kill slot, which frees the entry by
    // clearing its id; the id is checked again since the tick may already have cleared it.
    if (CallTickSlot(thread, kSchedulerTickValue) != GameTypes::ThreadStateKilled) continue;
    // The thread says it has ended: the game ends it, which frees its entry.
    if (IdOf(thread) != 0) CallKillSlot(thread);
    if (s.started[i].object == thread) s.started[i] = StartedScript();
  }
  CheckIdClashes();
}

// First pass looks at the host's own objects: one still running a script while its entry points
// elsewhere is lost. Second pass looks at what StartScript recorded: a change of entry, id or
// script hash means the script was lost. Each loss increments lostScripts and clears the record.
void GameHost::CheckStartedScripts() {
  Impl& s = *m_pImpl;
  // From the table itself: a game object that runs a script (non-zero id)
  // while its entry holds something else is never run again. Counted once
  // per id.
  for (int i = 0; i < static_cast<int>(s.own.size()); ++i) {
    const std::uint32_t id = IdOf(s.own[i]);
    if (id == 0 || s.Entry(i) == s.own[i] || s.lostIds[i] == id) continue;
    s.lostIds[i] = id;
    ++s.lostScripts;
    if (s.started[i].object == s.own[i]) s.started[i] = StartedScript();
  }
  for (int i = 0; i < static_cast<int>(s.started.size()); ++i) {
    StartedScript& script = s.started[i];
    if (script.object == nullptr) continue;
    const GameTypes::scrThreadContext* context = ContextOf(script.object);
    if (s.Entry(i) == script.object && IdOf(script.object) == script.id && context->ScriptHash == script.scriptHash)
      continue;
    ++s.lostScripts;
    script = StartedScript();
  }
}

// Collects the non-zero ids of the occupied entries, sorts them and looks for neighbours that are
// equal: ids {3, 5, 3} sort to {3, 3, 5} and add one clash. However many duplicates there are, a
// call adds at most one.
void GameHost::CheckIdClashes() {
  Impl& s = *m_pImpl;
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < ThreadTable()->m_nCount && i < static_cast<int>(s.own.size()); ++i) {
    void* thread = s.Entry(i);
    if (thread == nullptr) continue;
    const std::uint32_t id = IdOf(thread);
    if (id != 0) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) ++s.idClashes;
}

// After this no entry runs a script, so Frame starts no churn script and no trigger script until
// StartScripts runs again.
void GameHost::EndAllScripts() {
  Impl& s = *m_pImpl;
  CheckStartedScripts();  // what was lost until now, before the list is forgotten
  for (int i = 0; i < static_cast<int>(s.own.size()); ++i) {
    void* thread = s.Entry(i);
    if (thread != nullptr && IdOf(thread) != 0) CallKillSlot(thread);
  }
  s.started.assign(s.started.size(), StartedScript());
  s.scriptsRunning = false;
  s.triggersStarted = false;
}

// Scripts are named hostscript0, hostscript1 and so on; a triggerAfterFrames of 0 starts the
// trigger scripts immediately instead of in a later Frame.
void GameHost::StartScripts() {
  Impl& s = *m_pImpl;
  char name[32];
  for (int i = 0; i < s.options.runningGameThreads; ++i) {
    std::snprintf(name, sizeof name, "hostscript%d", i);
    StartScript(Hash(name));
  }
  s.scriptsRunning = true;
  s.triggersStarted = false;
  s.scriptsStartFrame = s.frameCount;
  if (s.options.triggerAfterFrames == 0) StartTriggerScripts();
}

// Takes the first entry whose id is 0, resets it for the script, sets its life only on the host's
// own objects, and returns false when every entry up to the smaller of the two counts is occupied.
bool GameHost::StartScript(std::uint32_t scriptHash, std::uint32_t lifeSteps) {
  Impl& s = *m_pImpl;
  const int count = std::min<int>(ThreadTable()->m_nCount, static_cast<int>(s.own.size()));
  for (int i = 0; i < count; ++i) {
    void* thread = s.Entry(i);
    if (thread == nullptr || IdOf(thread) != 0) continue;
    CallResetSlot(thread, scriptHash);
    if (thread == s.own[i]) s.own[i]->m_nLifeSteps = lifeSteps;
    ++*s.Word(s.places->row->threadCount);
    const std::uint32_t id = NextThreadId();
    // The id goes last: a non-zero id is what makes the entry a running thread.
    __atomic_store_n(&ContextOf(thread)->ThreadId, id, __ATOMIC_RELEASE);
    s.started[i] = {thread, id, scriptHash};
    return true;
  }
  return false;
}

// Example: a version that hands out the new value starts the counter at 0, fetch_add returns 0 and
// the id is 1; the others start at 1 and hand out 1 directly.
std::uint32_t GameHost::NextThreadId() {
  std::uint32_t* counter = m_pImpl->Word(m_pImpl->places->row->threadIdCounter);
  const std::uint32_t before = __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
  return HandsOutNewValue(*m_pImpl->places) ? before + 1 : before;
}

// triggersStarted is set whether or not either start found a free entry, so Frame does not try
// again.
void GameHost::StartTriggerScripts() {
  StartScript(kTriggerScriptHashA);
  StartScript(kTriggerScriptHashB);
  m_pImpl->triggersStarted = true;
}

int GameHost::FrameCount() const { return m_pImpl->frameCount; }
std::uint32_t GameHost::Now() const { return m_pImpl->clock.load(); }
void GameHost::SetClock(std::uint32_t ms) { m_pImpl->clock = ms; }

// ASCII letters are folded to lower case, so "SOME_NATIVE" and "some_native" hash alike; an empty
// text hashes to 0, because the loop never runs and 0 stays 0 through the final mixing.
std::uint32_t GameHost::Hash(const char* text) {
  // One-at-a-time over the lower-cased text: names match whatever their case.
  std::uint32_t h = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    unsigned char ch = static_cast<unsigned char>(*c);
    h += (ch >= 'A' && ch <= 'Z') ? ch + ('a' - 'A') : ch;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

void GameHost::RegisterNative(std::uint32_t hash, NativeHandler handler) { m_pImpl->natives.Register(hash, handler); }
void GameHost::RegisterNative(const char* name, NativeHandler handler) { RegisterNative(Hash(name), handler); }
int GameHost::ThreadMethodCalls() const { return m_pImpl->threadMethodCalls.load(); }
int GameHost::LostScripts() const { return m_pImpl->lostScripts.load(); }
int GameHost::IdClashes() const { return m_pImpl->idClashes.load(); }

void* GameHost::LoadPlugin(const std::string& path, std::string* error) {
  return orv::platform::LoadModule(path, error);
}

void GameHost::UnloadPlugin(void* handle) { orv::platform::UnloadModule(handle); }

void GameHost::SetGateResults(bool gate1, bool gate2, std::uint32_t gate3) {
  m_pImpl->gate1 = gate1;
  m_pImpl->gate2 = gate2;
  m_pImpl->gate3 = gate3;
}

int GameHost::GateLookups() const { return m_pImpl->natives.GateLookups(); }
std::int64_t GameHost::NativeLookups() const { return m_pImpl->natives.Lookups(); }

// Null for an index outside the host's own objects.
GameTypes::GtaThread* GameHost::OwnThread(int index) const {
  if (index < 0 || index >= static_cast<int>(m_pImpl->own.size())) return nullptr;
  return reinterpret_cast<GameTypes::GtaThread*>(m_pImpl->own[index]);
}

// An entry counts as foreign when it no longer holds the host's object for that index, a null
// entry included.
int GameHost::ForeignThreadCount() const {
  int foreign = 0;
  for (int i = 0; i < static_cast<int>(m_pImpl->own.size()); ++i) foreign += m_pImpl->Entry(i) != m_pImpl->own[i];
  return foreign;
}

int GameHost::ForeignVirtualTables() const {
  Impl& s = *m_pImpl;
  if (s.own.empty()) return 0;
  auto tableOf = [](const HostThread* t) { return __atomic_load_n(reinterpret_cast<void* const*>(t), __ATOMIC_ACQUIRE); };
  void* const ownTable = s.ownTable;
  int foreign = 0;
  for (const HostThread* thread : s.own) foreign += tableOf(thread) != ownTable;
  return foreign;
}

// Looks at the host's own objects only, and only at those that have a non-zero id.
bool GameHost::TriggerScriptsRunning() const {
  for (HostThread* thread : m_pImpl->own) {
    std::uint32_t hash = thread->m_Context.ScriptHash;
    if (thread->m_Context.ThreadId != 0 && (hash == kTriggerScriptHashA || hash == kTriggerScriptHashB)) return true;
  }
  return false;
}

// The gate natives write their result into slot 0 through the context's
// result pointer, as the game's handlers do.
void GameHost::GateNative1(NativeCallContext* context) {
  GameHost* host = Current();
  *static_cast<std::uint32_t*>(context->result) = host != nullptr && host->m_pImpl->gate1 ? kBoolTrue : 0;
}
void GameHost::GateNative2(NativeCallContext* context) {
  GameHost* host = Current();
  *static_cast<std::uint32_t*>(context->result) = host != nullptr && host->m_pImpl->gate2 ? kBoolTrue : 0;
}
void GameHost::GateNative3(NativeCallContext* context) {
  GameHost* host = Current();
  *static_cast<std::uint32_t*>(context->result) = host != nullptr ? host->m_pImpl->gate3.load() : 0;
}

void GameHost::ShowNotice(const std::string& title, const std::string& text) {
  std::lock_guard<std::mutex> hold(m_pImpl->noticesLock);
  m_pImpl->notices.push_back({title, text});
}

// The swap hands over every pending notice and leaves the list empty, both under the lock, so a
// notice shown concurrently is either taken now or in the next call.
std::vector<HostNotice> GameHost::TakeNotices() {
  std::lock_guard<std::mutex> hold(m_pImpl->noticesLock);
  std::vector<HostNotice> taken;
  taken.swap(m_pImpl->notices);
  return taken;
}

}  // namespace gamehost

// Published here, beside the constructor, so that any program that creates a
// GameHost also carries them (a host program must export them: ENABLE_EXPORTS).
// Without a host there is no image region (0) and the tick count is the
// system's monotonic clock.
extern "C" ORV_HOST_EXPORT std::uintptr_t orv_host_image_base() {
  gamehost::GameHost* host = gamehost::GameHost::Current();
  return host != nullptr ? host->ImageBase() : 0;
}

extern "C" ORV_HOST_EXPORT std::uint32_t orv_host_tick_count() {
  gamehost::GameHost* host = gamehost::GameHost::Current();
  return host != nullptr ? host->Now() : gamehost::MonotonicMs();
}

// Without a host nobody would see it: not taken.
extern "C" ORV_HOST_EXPORT int orv_host_show_notice(const char* title, const char* text) {
  gamehost::GameHost* host = gamehost::GameHost::Current();
  // Returns 1 when the notice was queued, 0 when there is no host or either text is null.
  if (host == nullptr || title == nullptr || text == nullptr) return 0;
  host->ShowNotice(title, text);
  return 1;
}
