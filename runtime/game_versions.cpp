#include "runtime/game_versions.h"

namespace vantor {

namespace {

constexpr GamePlaces kPlaces101 = {
    0x0048AB80, 0x5334EC83,  // signature: 83 EC 34 53
    0x015B5AA0, 0x00616D40, 0x017304B8, 0x015B5A9C, 0x015B5A94,
    0x00A23220, 0x00A232A0, 0x015B5A88, 0x00616E10, ThreadIdResult::kNewValue,
};
constexpr GamePlaces kPlaces102 = {
    0x0048A790, 0x5334EC83,  // signature: 83 EC 34 53
    0x015AD8CC, 0x006165F0, 0x01728318, 0x015AD8C8, 0x015AD8C0,
    0x00A205B0, 0x00A20630, 0x015AD8B4, 0x006166C0, ThreadIdResult::kOldValue,
};
constexpr GamePlaces kPlaces103 = {
    0x0048A790, 0x0FF35824,  // signature: 24 58 F3 0F
    0x01620520, 0x00619FA0, 0x0179B030, 0x0162051C, 0x01620514,
    0x00A2BCD0, 0x00A2BD50, 0x01620508, 0x0061A070, ThreadIdResult::kOldValue,
};
constexpr GamePlaces kPlaces104 = {
    0x0048A790, 0x908B018B,  // signature: 8B 01 8B 90
    0x016257C0, 0x0061A100, 0x017A02B8, 0x016257BC, 0x016257B4,
    0x00A2C4C0, 0x00A2C540, 0x016257A8, 0x0061A1D0, ThreadIdResult::kOldValue,
};

constexpr std::uint32_t kSecondCounterOffset = 8;  // bytes below the thread-id counter
static_assert(kPlaces101.threadIdCounter - kPlaces101.threadCount == kSecondCounterOffset);
static_assert(kPlaces102.threadIdCounter - kPlaces102.threadCount == kSecondCounterOffset);
static_assert(kPlaces103.threadIdCounter - kPlaces103.threadCount == kSecondCounterOffset);
static_assert(kPlaces104.threadIdCounter - kPlaces104.threadCount == kSecondCounterOffset);

// The real place of a game address, computed on every use.
template <typename T>
T* At(std::uint32_t gameAddress) {
  return reinterpret_cast<T*>(RealAddress(gameAddress));
}

// The calls below run the game's own code with its register conventions. The
// game's routines may change EAX, ECX, EDX and the flags and keep EBX, ESI,
// EDI and EBP. EDI holds the caller's stack pointer across the call while the
// stack is aligned to 16 bytes: the compiler keeps no alignment for a call it
// cannot see, and code behind an entry may assume the platform's own.

// Native lookup: hash in ESI, entry in EAX.
std::uint32_t CallWithEsi(std::uintptr_t routine, std::uint32_t esi) {
  std::uint32_t result;
  asm volatile(
      "movl %%esp, %%edi\n\t"
      "andl $-16, %%esp\n\t"
      "call *%%eax\n\t"
      "movl %%edi, %%esp"
      : "=a"(result), "+S"(esi)
      : "0"(routine)
      : "ecx", "edx", "edi", "cc", "memory");
  return result;
}

// Name hash: argument and result in EAX.
std::uint32_t CallWithEax(std::uintptr_t routine, std::uintptr_t eax) {
  std::uint32_t result;
  asm volatile(
      "movl %%esp, %%edi\n\t"
      "andl $-16, %%esp\n\t"
      "call *%%ecx\n\t"
      "movl %%edi, %%esp"
      : "=a"(result), "+c"(routine)
      : "0"(eax)
      : "edx", "edi", "cc", "memory");
  return result;
}

// Member routine with one stack argument (the callee removes it).
std::uint32_t CallThiscall1(std::uintptr_t routine, void* self, std::uint32_t argument) {
  std::uint32_t result;
  asm volatile(
      "movl %%esp, %%edi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $12, %%esp\n\t"
      "pushl %%edx\n\t"
      "call *%%eax\n\t"
      "movl %%edi, %%esp"
      : "=a"(result), "+c"(self), "+d"(argument)
      : "0"(routine)
      : "edi", "cc", "memory");
  return result;
}

// Member routine without arguments.
std::uint32_t CallThiscall0(std::uintptr_t routine, void* self) {
  std::uint32_t result;
  asm volatile(
      "movl %%esp, %%edi\n\t"
      "andl $-16, %%esp\n\t"
      "call *%%eax\n\t"
      "movl %%edi, %%esp"
      : "=a"(result), "+c"(self)
      : "0"(routine)
      : "edx", "edi", "cc", "memory");
  return result;
}

GameVersion101 g_Version101;
GameVersion102 g_Version102;
GameVersion103 g_Version103;
GameVersion104 g_Version104;

}  // namespace

const GamePlaces* PlacesOf(Game::eVersion version) {
  switch (version) {
    case Game::Version101: return &kPlaces101;
    case Game::Version102: return &kPlaces102;
    case Game::Version103: return &kPlaces103;
    case Game::Version104: return &kPlaces104;
    default: return nullptr;
  }
}

IGame* BindingOf(Game::eVersion version) {
  switch (version) {
    case Game::Version101: return &g_Version101;
    case Game::Version102: return &g_Version102;
    case Game::Version103: return &g_Version103;
    case Game::Version104: return &g_Version104;
    default: return nullptr;
  }
}

template <Game::eVersion V>
bool GameVersionBinding<V>::CheckVersion() {
  return *At<const std::uint32_t>(PlacesOf(V)->signaturePlace) == PlacesOf(V)->signatureValue;
}

template <Game::eVersion V>
GameTypes::scrThread* GameVersionBinding<V>::GetActiveThread() {
  return *At<GameTypes::scrThread*>(PlacesOf(V)->activeThread);
}

template <Game::eVersion V>
void GameVersionBinding<V>::SetActiveThread(GameTypes::scrThread* thread) {
  *At<GameTypes::scrThread*>(PlacesOf(V)->activeThread) = thread;
}

template <Game::eVersion V>
void* GameVersionBinding<V>::FindNative(unsigned hash) {
  return reinterpret_cast<void*>(CallWithEsi(RealAddress(PlacesOf(V)->findNative), hash));
}

template <Game::eVersion V>
GameThreadTable* GameVersionBinding<V>::GetThreadTable() {
  return At<GameThreadTable>(PlacesOf(V)->threadTable);
}

template <Game::eVersion V>
unsigned GameVersionBinding<V>::NewThreadId() {
  std::uint32_t* counter = At<std::uint32_t>(PlacesOf(V)->threadIdCounter);
  // One locked increment: the game's main thread counts here too while the
  // installer hooks, and a lost update would hand out one id twice.
  const std::uint32_t before = __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
  return PlacesOf(V)->threadIdResult == ThreadIdResult::kNewValue ? before + 1 : before;
}

template <Game::eVersion V>
void GameVersionBinding<V>::IncrementThreadCount() {
  std::uint32_t* counter = At<std::uint32_t>(PlacesOf(V)->threadCount);
  __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
}

template <Game::eVersion V>
unsigned GameVersionBinding<V>::TickThread(GameTypes::GtaThread* thread, unsigned value) {
  return CallThiscall1(RealAddress(PlacesOf(V)->tickThread), thread, value);
}

template <Game::eVersion V>
unsigned GameVersionBinding<V>::InvokeThreadMethod(GameTypes::GtaThread* thread) {
  return CallThiscall0(RealAddress(PlacesOf(V)->threadMethod), thread);
}

template <Game::eVersion V>
void* GameVersionBinding<V>::ResolveGlobal(unsigned index) {
  const std::uintptr_t block = *At<const std::uintptr_t>(PlacesOf(V)->globalsPointer);
  return reinterpret_cast<void*>(block + static_cast<std::uintptr_t>(index) * 4u);
}

template <Game::eVersion V>
unsigned GameVersionBinding<V>::HashString(const char* text) {
  return CallWithEax(RealAddress(PlacesOf(V)->hashString), reinterpret_cast<std::uintptr_t>(text));
}

template class GameVersionBinding<Game::Version101>;
template class GameVersionBinding<Game::Version102>;
template class GameVersionBinding<Game::Version103>;
template class GameVersionBinding<Game::Version104>;

}  // namespace vantor
