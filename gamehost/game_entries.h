// The game's routines with register conventions, as small pieces of machine
// code written into the image region. Each entry aligns the stack, hands its
// register (and stack) arguments plus a fixed context word to a C++ target in
// the C convention, and returns the target's result in EAX. Like the game's
// routines, the entries change only EAX, ECX, EDX and the flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gamehost {

enum class EntryKind {
  HashText,      // text address in EAX -> hash in EAX; target(context, text)
  LookupNative,  // hash in ESI -> native entry in EAX; target(context, hash)
  TickThread,    // thiscall: ECX thread, one stack argument, callee pops 4; target(context, thread, value)
  ThreadMethod,  // thiscall: ECX thread, no arguments; target(context, thread)
};

// Longest entry WriteEntry produces.
constexpr std::size_t kMaxEntryBytes = 32;

// Writes the entry of `kind` at `at` (writable memory of at least
// kMaxEntryBytes); `target` must be a function returning std::uint32_t that
// takes the context and then the 32-bit arguments shown with `kind` (two for
// TickThread, one otherwise). Returns the number of bytes written. The caller
// makes the memory executable afterwards.
std::size_t WriteEntry(std::uint8_t* at, EntryKind kind, void* target, void* context);

// The game's thread tick routine: runs the thread's own step, slot 2 (Run),
// through its raw virtual table as the game does, but only while the thread's
// state is running; returns Run's result, or the state it found.
std::uint32_t RunThreadStep(void* thread, std::uint32_t value);

}  // namespace gamehost
