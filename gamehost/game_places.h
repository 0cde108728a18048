// Where each game version keeps the things the layer binds to, as addresses in
// the game's image at its preferred load address 0x400000. The places come
// from the layer's own version rows, so the stand-in lays out exactly what
// the layer looks for, and a version added there is one the stand-in can play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "gamehost/game_host.h"
#include "runtime/game_version_rows.h"

namespace gamehost {

constexpr std::uint32_t kPreferredBase = 0x400000;
// Reserved (not committed) for the image region: reaches past the highest
// place of every version (the 1.0.4 thread table record at 0x017A02B8).
constexpr std::uint32_t kImageRegionBytes = 0x1400000;
// Ordinary code bytes that match no signature.
constexpr std::uint32_t kPlainCodeWord = 0x8B55FF8B;

// A signature place the chosen version fills, and the word it writes there.
struct SignatureWord {
  std::uint32_t place;
  std::uint32_t value;
};

struct VersionPlaces {
  SignatureWord signature;      // the word the layer tests to recognise the version
  SignatureWord decoy;          // another word at another signature place
  std::uint32_t activeThread;   // variable: the script thread being run
  std::uint32_t findNative;     // routine: hash in ESI -> entry in EAX
  std::uint32_t threadTable;    // record: GameThreadTable
  std::uint32_t threadIdCounter;  // variable
  std::uint32_t secondCounter;    // variable, 8 bytes below the thread-id counter
  std::uint32_t tickThread;     // routine: thiscall (thread, value), callee pops 4
  std::uint32_t threadMethod;   // routine: thiscall (thread)
  std::uint32_t globalsPointer; // variable: address of the script globals block
  std::uint32_t hashString;     // routine: text in EAX -> hash in EAX
  bool handsOutNewValue;        // the thread-id counter answers with its new value
};

using vantor::GameVersionRow;
using vantor::kGameVersionCount;
using vantor::kGameVersionRows;

constexpr GameVersion VersionOf(const GameVersionRow& row) { return static_cast<GameVersion>(row.version); }

// The decoy tests the detection order: a version that is tested before a
// later one at another place carries, at that place, the later version's word
// (when it differs from its own), so its own place must win. A version with
// no such later one carries plain code at another signature place.
constexpr SignatureWord DecoyFor(std::size_t index) {
  const GameVersionRow& own = kGameVersionRows[index];
  for (std::size_t i = index + 1; i < kGameVersionCount; ++i) {
    const GameVersionRow& later = kGameVersionRows[i];
    if (later.signaturePlace != own.signaturePlace && later.signatureValue != own.signatureValue) {
      return {later.signaturePlace, later.signatureValue};
    }
  }
  for (const GameVersionRow& other : kGameVersionRows) {
    if (other.signaturePlace != own.signaturePlace) return {other.signaturePlace, kPlainCodeWord};
  }
  return {own.signaturePlace, own.signatureValue};
}

constexpr VersionPlaces PlacesFromRow(const GameVersionRow& r, SignatureWord signature, SignatureWord decoy) {
  return {signature,        decoy,         r.activeThread,   r.findNative,
          r.threadTable,    r.threadIdCounter, r.threadCount, r.tickThread,
          r.threadMethod,   r.globalsPointer,  r.hashString,
          r.threadIdResult == vantor::ThreadIdResult::kNewValue};
}

template <std::size_t... I>
constexpr auto MakeVersionPlaces(std::index_sequence<I...>) {
  struct Table {
    VersionPlaces places[sizeof...(I)];
  };
  return Table{{PlacesFromRow(kGameVersionRows[I], {kGameVersionRows[I].signaturePlace, kGameVersionRows[I].signatureValue},
                              DecoyFor(I))...}};
}

// One entry per row, in the rows' order.
inline constexpr auto kVersionPlaces = MakeVersionPlaces(std::make_index_sequence<kGameVersionCount>{});

// An unknown build: the last version's places, but plain code at its own
// and at the decoy's signature place.
inline constexpr VersionPlaces kPlacesUnknown =
    PlacesFromRow(kGameVersionRows[kGameVersionCount - 1],
                  {kGameVersionRows[kGameVersionCount - 1].signaturePlace, kPlainCodeWord},
                  {DecoyFor(kGameVersionCount - 1).place, kPlainCodeWord});

// The versions' signature words, named for the tests that lay them out by hand.
constexpr std::uint32_t kSignaturePlaceA = vantor::RowOf(Game::Version101)->signaturePlace;  // tested first
constexpr std::uint32_t kSignaturePlaceB = vantor::RowOf(Game::Version102)->signaturePlace;  // 1.0.2 to 1.0.4
constexpr std::uint32_t kSignature101 = vantor::RowOf(Game::Version101)->signatureValue;
constexpr std::uint32_t kSignature102 = vantor::RowOf(Game::Version102)->signatureValue;
constexpr std::uint32_t kSignature103 = vantor::RowOf(Game::Version103)->signatureValue;
constexpr std::uint32_t kSignature104 = vantor::RowOf(Game::Version104)->signatureValue;

constexpr bool InsideRegion(std::uint32_t place) {
  return place >= kPreferredBase && place + 8 <= kPreferredBase + kImageRegionBytes;
}
constexpr bool EveryPlaceInsideRegion() {
  for (const VersionPlaces& p : kVersionPlaces.places) {
    for (std::uint32_t place : {p.signature.place, p.decoy.place, p.activeThread, p.findNative, p.threadTable,
                                p.threadIdCounter, p.secondCounter, p.tickThread, p.threadMethod, p.globalsPointer,
                                p.hashString}) {
      if (!InsideRegion(place)) return false;
    }
  }
  return true;
}
static_assert(EveryPlaceInsideRegion(), "the image region must hold every place");

// The places of a version that has a row; Unknown (or any value without a
// row) lays out kPlacesUnknown.
inline const VersionPlaces& PlacesOf(GameVersion version) {
  for (std::size_t i = 0; i < kGameVersionCount; ++i) {
    if (VersionOf(kGameVersionRows[i]) == version) return kVersionPlaces.places[i];
  }
  return kPlacesUnknown;
}

// The version's name as the stand-in's command line spells it ("1.0.4"),
// "unknown" for one without a row.
inline const char* VersionName(GameVersion version) {
  for (const GameVersionRow& row : kGameVersionRows) {
    if (VersionOf(row) == version) return row.name;
  }
  return "unknown";
}

}  // namespace gamehost
