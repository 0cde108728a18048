/*
 * Writes small x86 routines that let the game's register conventions reach C++ functions, and runs
 * a game thread's own step through its virtual table. WriteEntry emits a frame that aligns ESP to
 * 16; EmitArguments pushes the kind's register or stack values, and the context is pushed last so
 * that it becomes the target's first argument. EAX is loaded with the target and called, then
 * leave and ret (ret 4 for TickThread) return the target's result in EAX.
 */
#include "gamehost/game_entries.h"

#include <cstring>

#include "platform/export.h"
#include "vantor/game_types.h"

namespace gamehost {
namespace {

constexpr std::uint8_t kPushEbp[] = {0x55};
constexpr std::uint8_t kMovEbpEsp[] = {0x89, 0xE5};
constexpr std::uint8_t kAndEsp16[] = {0x83, 0xE4, 0xF0};  // and esp, -16
constexpr std::uint8_t kSubEsp[] = {0x83, 0xEC};           // followed by ib: sub esp, ib
constexpr std::uint8_t kPushEax = 0x50;
constexpr std::uint8_t kPushEcx = 0x51;
constexpr std::uint8_t kPushEsi = 0x56;
constexpr std::uint8_t kPushArg1[] = {0xFF, 0x75, 0x08};  // push dword [ebp+8]
constexpr std::uint8_t kPushImm32 = 0x68;
constexpr std::uint8_t kMovEaxImm32 = 0xB8;
constexpr std::uint8_t kCallEax[] = {0xFF, 0xD0};
constexpr std::uint8_t kLeave = 0xC9;
constexpr std::uint8_t kRet = 0xC3;
constexpr std::uint8_t kRetImm16 = 0xC2;  // C2 iw: ret iw

// Appends bytes at `at` with no bound of its own; WriteEntry's caller supplies at least
// kMaxEntryBytes, and the longest entry uses 30.
class Emitter {
 public:
  explicit Emitter(std::uint8_t* at) : m_pAt(at), m_nSize(0) {}
  template <std::size_t N>
  void Bytes(const std::uint8_t (&bytes)[N]) {
    std::memcpy(m_pAt + m_nSize, bytes, N);
    m_nSize += N;
  }
  void Byte(std::uint8_t b) { m_pAt[m_nSize++] = b; }
  void Word32(std::uint32_t w) {
    std::memcpy(m_pAt + m_nSize, &w, sizeof w);
    m_nSize += sizeof w;
  }
  std::size_t Size() const { return m_nSize; }

 private:
  std::uint8_t* m_pAt;
  std::size_t m_nSize;
};

// Entries carry 32-bit immediates, so pointers are cut to 32 bits.
std::uint32_t AddressOf(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Pushes the kind's arguments, last first, so that ESP is 16-byte aligned at
// the call, as the C convention of this platform expects.
void EmitArguments(Emitter& e, EntryKind kind) {
  switch (kind) {
    case EntryKind::HashText:
    case EntryKind::LookupNative:
    case EntryKind::ThreadMethod:
      e.Bytes(kSubEsp);
      e.Byte(8);
      e.Byte(kind == EntryKind::HashText ? kPushEax : kind == EntryKind::LookupNative ? kPushEsi : kPushEcx);
      return;
    case EntryKind::TickThread:
      e.Bytes(kSubEsp);
      e.Byte(4);
      e.Bytes(kPushArg1);
      e.Byte(kPushEcx);
      return;
  }
}

}  // namespace

std::size_t WriteEntry(std::uint8_t* at, EntryKind kind, void* target, void* context) {
  Emitter e(at);
  e.Bytes(kPushEbp);
  e.Bytes(kMovEbpEsp);
  e.Bytes(kAndEsp16);
  EmitArguments(e, kind);
  e.Byte(kPushImm32);
  e.Word32(AddressOf(context));
  e.Byte(kMovEaxImm32);
  e.Word32(AddressOf(reinterpret_cast<const void*>(target)));
  e.Bytes(kCallEax);
  e.Byte(kLeave);
  // Sizes: TickThread is 1+2+3+8+5+5+2+1+3 = 30 bytes, the other kinds 25.
  if (kind == EntryKind::TickThread) {
    e.Byte(kRetImm16);  // removes the one stack argument
    e.Byte(4);
    e.Byte(0);
  } else {
    e.Byte(kRet);
  }
  return e.Size();
}

std::uint32_t RunThreadStep(void* thread, std::uint32_t value) {
  using RunFn = std::uint32_t(ORV_THISCALL*)(void*, std::uint32_t);
  constexpr int kRunSlot = 2;
  // The context lies right after the vtable pointer, at offset 4; a thread that is not running is
  // not stepped, and its state is returned instead.
  const std::uint32_t state = reinterpret_cast<GameTypes::scrThreadContext*>(static_cast<char*>(thread) + 4)->State;
  if (state != GameTypes::ThreadStateRunning) return state;
  void* const* vtable = *static_cast<void* const* const*>(thread);
  return reinterpret_cast<RunFn>(vtable[kRunSlot])(thread, value);
}

}  // namespace gamehost
