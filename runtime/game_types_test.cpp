#include "vantor/game_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <cstddef>

namespace {

using GameTypes::eThreadState;
using GameTypes::GtaThread;

constexpr std::size_t kPaddingOffset = 0xA5;
constexpr std::size_t kPaddingSize = 3;

// The smallest concrete thread: the game's slots 1 to 4 do nothing.
template <int kTag>
class PlainThread : public GtaThread {
 public:
  PlainThread() = default;
  explicit PlainThread(const GtaThread& other) : GtaThread(other) {}
  ~PlainThread() = default;

  eThreadState VANTOR_THISCALL Reset(std::uint32_t, void*, std::uint32_t) override { return GameTypes::ThreadStateRunning; }
  eThreadState VANTOR_THISCALL Run(std::uint32_t) override { return GameTypes::ThreadStateRunning; }
  eThreadState VANTOR_THISCALL Tick(std::uint32_t) override { return GameTypes::ThreadStateRunning; }
  void VANTOR_THISCALL Kill() override {}
};
using ThreadA = PlainThread<1>;
using ThreadB = PlainThread<2>;

unsigned char* Bytes(void* object) { return static_cast<unsigned char*>(object); }
std::uintptr_t TablePointer(const void* object) { return *static_cast<const std::uintptr_t*>(object); }

// Every byte after the table pointer gets a value of its own.
void FillPattern(GtaThread& thread, unsigned char seed) {
  for (std::size_t i = sizeof(void*); i < sizeof(GtaThread); ++i) Bytes(&thread)[i] = static_cast<unsigned char>(seed + i);
}

// The game's data of two threads: everything after the table pointer but the padding.
void ExpectSameGameData(void* a, void* b) {
  for (std::size_t i = sizeof(void*); i < sizeof(GtaThread); ++i) {
    if (i >= kPaddingOffset && i < kPaddingOffset + kPaddingSize) continue;
    ASSERT_EQ(Bytes(a)[i], Bytes(b)[i]) << "offset 0x" << std::hex << i;
  }
}

TEST(GameTypes, CopyConstructionCopiesGameDataAndTakesOwnTable) {
  ThreadB source;
  FillPattern(source, 0x10);
  ThreadA reference;

  // (A new object's padding is indeterminate; the assignment test below
  // shows that the padding is left alone.)
  ThreadA copy(static_cast<const GtaThread&>(source));
  ExpectSameGameData(&copy, &source);
  EXPECT_EQ(TablePointer(&copy), TablePointer(&reference));
  EXPECT_NE(TablePointer(&copy), TablePointer(&source));
  EXPECT_EQ(copy.m_pszExitMessage, source.m_pszExitMessage);  // the pointer, not the text
}

TEST(GameTypes, AssignmentCopiesGameDataAndKeepsTargetTable) {
  ThreadB source;
  FillPattern(source, 0x20);
  ThreadA target;
  FillPattern(target, 0x90);
  const std::uintptr_t ownTable = TablePointer(&target);
  unsigned char padding[kPaddingSize];
  std::memcpy(padding, Bytes(&target) + kPaddingOffset, kPaddingSize);

  static_cast<GtaThread&>(target) = source;
  ExpectSameGameData(&target, &source);
  EXPECT_EQ(TablePointer(&target), ownTable);
  EXPECT_EQ(std::memcmp(Bytes(&target) + kPaddingOffset, padding, kPaddingSize), 0);

  // A base-class assignment copies the base's part only.
  ThreadA other;
  FillPattern(other, 0x40);
  static_cast<GameTypes::scrThread&>(other) = source;
  EXPECT_EQ(std::memcmp(Bytes(&other) + 4, Bytes(&source) + 4, sizeof(GameTypes::scrThread) - 4), 0);
  EXPECT_NE(std::memcmp(Bytes(&other) + 0x70, Bytes(&source) + 0x70, sizeof(GtaThread) - 0x70), 0);
}

TEST(GameTypes, ContextIsFourBytesIn) {
  ThreadA thread;
  EXPECT_EQ(reinterpret_cast<unsigned char*>(thread.GetContext()), Bytes(&thread) + 4);
}

// What slot 0 hands to the global delete (see the replacement below).
void* g_pWatchedMemory = nullptr;
int g_nWatchedFrees = 0;

// Slot 0 as the game calls it: thiscall with a flags word. Bit 0 frees the
// memory; without it the memory is left alone (here: a buffer that was never
// allocated).
TEST(GameTypes, SlotZeroDestroysAndFreesOnlyWithBitZero) {
  using DestroyFn = void(VANTOR_THISCALL*)(void*, std::uint32_t);
  alignas(ThreadA) unsigned char storage[sizeof(ThreadA)];
  auto* onStack = new (storage) ThreadA();
  g_pWatchedMemory = onStack;
  g_nWatchedFrees = 0;
  reinterpret_cast<DestroyFn>((*reinterpret_cast<void***>(onStack))[0])(onStack, 0);
  EXPECT_EQ(g_nWatchedFrees, 0);

  GtaThread* onHeap = new ThreadA();
  g_pWatchedMemory = onHeap;
  reinterpret_cast<DestroyFn>((*reinterpret_cast<void***>(onHeap))[0])(onHeap, GameTypes::kDestroyFreesMemory);
  EXPECT_EQ(g_nWatchedFrees, 1);

  // Other bits alone do not free either.
  auto* again = new (storage) ThreadA();
  g_pWatchedMemory = again;
  reinterpret_cast<DestroyFn>((*reinterpret_cast<void***>(again))[0])(again, 0xFFFFFFFEu);
  EXPECT_EQ(g_nWatchedFrees, 1);
  g_pWatchedMemory = nullptr;
}

}  // namespace

// The test program's global allocation, counting frees of one watched block.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
namespace {
void CountedFree(void* p) {
  if (p != nullptr && p == g_pWatchedMemory) ++g_nWatchedFrees;
  std::free(p);
}
}  // namespace
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
