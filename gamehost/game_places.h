// Where each game version keeps the things the layer binds to, as addresses in
// the game's image at its preferred load address 0x400000. The stand-in lays
// out exactly these places in its image region.
#pragma once

#include <cstdint>

#include "gamehost/game_host.h"

namespace gamehost {

constexpr std::uint32_t kPreferredBase = 0x400000;
// Reserved (not committed) for the image region: reaches past the highest
// place of every version (the 1.0.4 thread table record at 0x017A02B8).
constexpr std::uint32_t kImageRegionBytes = 0x1400000;

// A signature place the chosen version fills, and the word it writes there.
struct SignatureWord {
  std::uint32_t place;
  std::uint32_t value;
};

struct VersionPlaces {
  SignatureWord signature;      // the word the layer tests to recognise the version
  SignatureWord decoy;          // another word at the other signature place
  std::uint32_t activeThread;   // variable: the script thread being run
  std::uint32_t findNative;     // routine: hash in ESI -> entry in EAX
  std::uint32_t threadTable;    // record: GameThreadTable
  std::uint32_t threadIdCounter;  // variable
  std::uint32_t secondCounter;    // variable, 8 bytes below the thread-id counter
  std::uint32_t tickThread;     // routine: thiscall (thread, value), callee pops 4
  std::uint32_t threadMethod;   // routine: thiscall (thread)
  std::uint32_t globalsPointer; // variable: address of the script globals block
  std::uint32_t hashString;     // routine: text in EAX -> hash in EAX
};

constexpr std::uint32_t kSignaturePlaceA = 0x0048AB80;  // tested first (1.0.1)
constexpr std::uint32_t kSignaturePlaceB = 0x0048A790;  // 1.0.2 to 1.0.4
constexpr std::uint32_t kSignature101 = 0x5334EC83;
constexpr std::uint32_t kSignature102 = 0x5334EC83;
constexpr std::uint32_t kSignature103 = 0x0FF35824;
constexpr std::uint32_t kSignature104 = 0x908B018B;
// Ordinary code bytes that match no signature.
constexpr std::uint32_t kPlainCodeWord = 0x8B55FF8B;

// 1.0.1 also carries, at the second place, a word that would read as 1.0.3:
// the first place must win. Later versions carry plain code at the first place.
constexpr VersionPlaces kPlaces101 = {
    {kSignaturePlaceA, kSignature101}, {kSignaturePlaceB, kSignature103},
    0x015B5AA0, 0x00616D40, 0x017304B8, 0x015B5A9C, 0x015B5A94,
    0x00A23220, 0x00A232A0, 0x015B5A88, 0x00616E10};
constexpr VersionPlaces kPlaces102 = {
    {kSignaturePlaceB, kSignature102}, {kSignaturePlaceA, kPlainCodeWord},
    0x015AD8CC, 0x006165F0, 0x01728318, 0x015AD8C8, 0x015AD8C0,
    0x00A205B0, 0x00A20630, 0x015AD8B4, 0x006166C0};
constexpr VersionPlaces kPlaces103 = {
    {kSignaturePlaceB, kSignature103}, {kSignaturePlaceA, kPlainCodeWord},
    0x01620520, 0x00619FA0, 0x0179B030, 0x0162051C, 0x01620514,
    0x00A2BCD0, 0x00A2BD50, 0x01620508, 0x0061A070};
constexpr VersionPlaces kPlaces104 = {
    {kSignaturePlaceB, kSignature104}, {kSignaturePlaceA, kPlainCodeWord},
    0x016257C0, 0x0061A100, 0x017A02B8, 0x016257BC, 0x016257B4,
    0x00A2C4C0, 0x00A2C540, 0x016257A8, 0x0061A1D0};
// An unknown build: 1.0.4's places, but plain code at both signature places.
constexpr VersionPlaces kPlacesUnknown = {
    {kSignaturePlaceB, kPlainCodeWord}, {kSignaturePlaceA, kPlainCodeWord},
    0x016257C0, 0x0061A100, 0x017A02B8, 0x016257BC, 0x016257B4,
    0x00A2C4C0, 0x00A2C540, 0x016257A8, 0x0061A1D0};

constexpr bool SecondCounterBelow(const VersionPlaces& p) { return p.secondCounter + 8 == p.threadIdCounter; }
static_assert(SecondCounterBelow(kPlaces101) && SecondCounterBelow(kPlaces102) &&
              SecondCounterBelow(kPlaces103) && SecondCounterBelow(kPlaces104), "game layout");
constexpr bool InsideRegion(std::uint32_t place) {
  return place >= kPreferredBase && place + 8 <= kPreferredBase + kImageRegionBytes;
}
static_assert(InsideRegion(kPlaces101.threadTable) && InsideRegion(kPlaces102.threadTable) &&
              InsideRegion(kPlaces103.threadTable) && InsideRegion(kPlaces104.threadTable),
              "the image region must hold every place");

inline const VersionPlaces& PlacesOf(GameVersion version) {
  switch (version) {
    case GameVersion::V101: return kPlaces101;
    case GameVersion::V102: return kPlaces102;
    case GameVersion::V103: return kPlaces103;
    case GameVersion::V104: return kPlaces104;
    case GameVersion::Unknown: break;
  }
  return kPlacesUnknown;
}

}  // namespace gamehost
