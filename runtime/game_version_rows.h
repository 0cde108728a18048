// The supported game versions as data: one row per version with every place
// the layer binds to and every value that tells the versions apart. The layer
// binds and detects from these rows; the game stand-in lays out its image from
// the same rows. A new version is one row here plus its Game::eVersion value.
//
// Places are game addresses: the executable as if loaded at its preferred
// address 0x400000. Plain constant data: safe to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vantor/game.h"

namespace vantor {

// How a version's thread-id counter answers when it hands out an id.
enum class ThreadIdResult : std::uint8_t {
  kNewValue,  // the counter after the increment
  kOldValue,  // the counter before the increment
};

// One version. Built field by field so that every value stands beside its
// name: a row reads like the table it was copied from.
struct GameVersionRow {
  Game::eVersion version = Game::VersionAutoDetect;
  const char* name = "";              // as the game's own version string, "1.0.1"
  std::uint32_t signaturePlace = 0;   // 4-byte word in the game's code
  std::uint32_t signatureValue = 0;   // that word in this version
  std::uint32_t activeThread = 0;     // variable: the script thread being run
  std::uint32_t findNative = 0;       // routine: hash in ESI -> entry in EAX
  std::uint32_t threadTable = 0;      // record GameThreadTable
  std::uint32_t threadIdCounter = 0;  // variable: last thread id handed out
  std::uint32_t threadCount = 0;      // variable: the second counter, 8 bytes below
  std::uint32_t tickThread = 0;       // routine: thiscall (thread, value), callee pops 4
  std::uint32_t threadMethod = 0;     // routine: thiscall (thread)
  std::uint32_t globalsPointer = 0;   // variable: address of the script globals block
  std::uint32_t hashString = 0;       // routine: text in EAX -> hash in EAX
  ThreadIdResult threadIdResult = ThreadIdResult::kOldValue;

  constexpr GameVersionRow Version(Game::eVersion v, const char* text) const {
    GameVersionRow r = *this; r.version = v; r.name = text; return r;
  }
  constexpr GameVersionRow Signature(std::uint32_t place, std::uint32_t value) const {
    GameVersionRow r = *this; r.signaturePlace = place; r.signatureValue = value; return r;
  }
  constexpr GameVersionRow ActiveThread(std::uint32_t a) const { GameVersionRow r = *this; r.activeThread = a; return r; }
  constexpr GameVersionRow FindNative(std::uint32_t a) const { GameVersionRow r = *this; r.findNative = a; return r; }
  constexpr GameVersionRow ThreadTable(std::uint32_t a) const { GameVersionRow r = *this; r.threadTable = a; return r; }
  constexpr GameVersionRow ThreadIdCounter(std::uint32_t a) const {
    GameVersionRow r = *this; r.threadIdCounter = a; return r;
  }
  constexpr GameVersionRow ThreadCount(std::uint32_t a) const { GameVersionRow r = *this; r.threadCount = a; return r; }
  constexpr GameVersionRow TickThread(std::uint32_t a) const { GameVersionRow r = *this; r.tickThread = a; return r; }
  constexpr GameVersionRow ThreadMethod(std::uint32_t a) const { GameVersionRow r = *this; r.threadMethod = a; return r; }
  constexpr GameVersionRow GlobalsPointer(std::uint32_t a) const {
    GameVersionRow r = *this; r.globalsPointer = a; return r;
  }
  constexpr GameVersionRow HashString(std::uint32_t a) const { GameVersionRow r = *this; r.hashString = a; return r; }
  constexpr GameVersionRow NewThreadIdAnswers(ThreadIdResult how) const {
    GameVersionRow r = *this; r.threadIdResult = how; return r;
  }
};

// In detection order: a version is recognised by the first row whose
// signature word stands at its place, so a row whose place is shared must
// come after every row whose own place would tell it apart.
inline constexpr GameVersionRow kGameVersionRows[] = {
    GameVersionRow{}
        .Version(Game::Version101, "1.0.1")
        .Signature(0x0048AB80, 0x5334EC83)  // bytes 83 EC 34 53
        .ActiveThread(0x015B5AA0)
        .FindNative(0x00616D40)
        .ThreadTable(0x017304B8)
        .ThreadIdCounter(0x015B5A9C)
        .ThreadCount(0x015B5A94)
        .TickThread(0x00A23220)
        .ThreadMethod(0x00A232A0)
        .GlobalsPointer(0x015B5A88)
        .HashString(0x00616E10)
        .NewThreadIdAnswers(ThreadIdResult::kNewValue),
    GameVersionRow{}
        .Version(Game::Version102, "1.0.2")
        .Signature(0x0048A790, 0x5334EC83)  // bytes 83 EC 34 53
        .ActiveThread(0x015AD8CC)
        .FindNative(0x006165F0)
        .ThreadTable(0x01728318)
        .ThreadIdCounter(0x015AD8C8)
        .ThreadCount(0x015AD8C0)
        .TickThread(0x00A205B0)
        .ThreadMethod(0x00A20630)
        .GlobalsPointer(0x015AD8B4)
        .HashString(0x006166C0)
        .NewThreadIdAnswers(ThreadIdResult::kOldValue),
    GameVersionRow{}
        .Version(Game::Version103, "1.0.3")
        .Signature(0x0048A790, 0x0FF35824)  // bytes 24 58 F3 0F
        .ActiveThread(0x01620520)
        .FindNative(0x00619FA0)
        .ThreadTable(0x0179B030)
        .ThreadIdCounter(0x0162051C)
        .ThreadCount(0x01620514)
        .TickThread(0x00A2BCD0)
        .ThreadMethod(0x00A2BD50)
        .GlobalsPointer(0x01620508)
        .HashString(0x0061A070)
        .NewThreadIdAnswers(ThreadIdResult::kOldValue),
    GameVersionRow{}
        .Version(Game::Version104, "1.0.4")
        .Signature(0x0048A790, 0x908B018B)  // bytes 8B 01 8B 90
        .ActiveThread(0x016257C0)
        .FindNative(0x0061A100)
        .ThreadTable(0x017A02B8)
        .ThreadIdCounter(0x016257BC)
        .ThreadCount(0x016257B4)
        .TickThread(0x00A2C4C0)
        .ThreadMethod(0x00A2C540)
        .GlobalsPointer(0x016257A8)
        .HashString(0x0061A1D0)
        .NewThreadIdAnswers(ThreadIdResult::kOldValue),
};

inline constexpr std::size_t kGameVersionCount = sizeof kGameVersionRows / sizeof kGameVersionRows[0];

// The row of a version; null for a value no row carries (VersionAutoDetect).
constexpr const GameVersionRow* RowOf(Game::eVersion version) {
  for (const GameVersionRow& row : kGameVersionRows) {
    if (row.version == version) return &row;
  }
  return nullptr;
}

namespace version_rows_checks {

constexpr std::uint32_t kSecondCounterOffset = 8;  // bytes below the thread-id counter

// Every row names a version of its own, and the game keeps its second
// counter where the layer looks for it.
constexpr bool RowsAreSound() {
  for (std::size_t i = 0; i < kGameVersionCount; ++i) {
    const GameVersionRow& row = kGameVersionRows[i];
    if (row.version == Game::VersionAutoDetect || RowOf(row.version) != &row) return false;
    if (row.threadIdCounter - row.threadCount != kSecondCounterOffset) return false;
  }
  return true;
}
static_assert(RowsAreSound(), "each version one row, its second counter 8 bytes below the thread-id counter");

}  // namespace version_rows_checks

}  // namespace vantor
