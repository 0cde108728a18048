#include "runtime/game_versions.h"

#include <cstddef>
#include <utility>

namespace vantor {

namespace {

// The row of a version, found while compiling (a version without a row does
// not compile).
template <Game::eVersion V>
constexpr const GameVersionRow& kRow = *RowOf(V);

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

// One binding object per row, never created or destroyed at run time.
template <Game::eVersion V>
GameVersionBinding<V> g_Binding;

template <std::size_t... I>
IGame* BindingAt(std::size_t index, std::index_sequence<I...>) {
  static IGame* const kBindings[] = {&g_Binding<kGameVersionRows[I].version>...};
  return kBindings[index];
}

}  // namespace

IGame* BindingOf(Game::eVersion version) {
  for (std::size_t i = 0; i < kGameVersionCount; ++i) {
    if (kGameVersionRows[i].version == version) return BindingAt(i, std::make_index_sequence<kGameVersionCount>{});
  }
  return nullptr;
}

template <Game::eVersion V>
bool GameVersionBinding<V>::CheckVersion() {
  return *At<const std::uint32_t>(kRow<V>.signaturePlace) == kRow<V>.signatureValue;
}

template <Game::eVersion V>
GameTypes::scrThread* GameVersionBinding<V>::GetActiveThread() {
  return *At<GameTypes::scrThread*>(kRow<V>.activeThread);
}

template <Game::eVersion V>
void GameVersionBinding<V>::SetActiveThread(GameTypes::scrThread* thread) {
  *At<GameTypes::scrThread*>(kRow<V>.activeThread) = thread;
}

template <Game::eVersion V>
void* GameVersionBinding<V>::FindNative(unsigned hash) {
  return reinterpret_cast<void*>(CallWithEsi(RealAddress(kRow<V>.findNative), hash));
}

template <Game::eVersion V>
GameThreadTable* GameVersionBinding<V>::GetThreadTable() {
  return At<GameThreadTable>(kRow<V>.threadTable);
}

template <Game::eVersion V>
unsigned GameVersionBinding<V>::NewThreadId() {
  std::uint32_t* counter = At<std::uint32_t>(kRow<V>.threadIdCounter);
  // One locked increment: the game's main thread counts here too while the
  // installer hooks, and a lost update would hand out one id twice.
  const std::uint32_t before = __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
  return kRow<V>.threadIdResult == ThreadIdResult::kNewValue ? before + 1 : before;
}

template <Game::eVersion V>
void GameVersionBinding<V>::IncrementThreadCount() {
  std::uint32_t* counter = At<std::uint32_t>(kRow<V>.threadCount);
  __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
}

template <Game::eVersion V>
unsigned GameVersionBinding<V>::TickThread(GameTypes::GtaThread* thread, unsigned value) {
  return CallThiscall1(RealAddress(kRow<V>.tickThread), thread, value);
}

template <Game::eVersion V>
unsigned GameVersionBinding<V>::InvokeThreadMethod(GameTypes::GtaThread* thread) {
  return CallThiscall0(RealAddress(kRow<V>.threadMethod), thread);
}

template <Game::eVersion V>
void* GameVersionBinding<V>::ResolveGlobal(unsigned index) {
  const std::uintptr_t block = *At<const std::uintptr_t>(kRow<V>.globalsPointer);
  return reinterpret_cast<void*>(block + static_cast<std::uintptr_t>(index) * 4u);
}

template <Game::eVersion V>
unsigned GameVersionBinding<V>::HashString(const char* text) {
  return CallWithEax(RealAddress(kRow<V>.hashString), reinterpret_cast<std::uintptr_t>(text));
}

}  // namespace vantor
