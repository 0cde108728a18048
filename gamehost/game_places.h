// Where each game version keeps the things the layer binds to, as addresses in
// the game's image at its preferred load address 0x400000. The stand-in reads
// the layer's own version rows (runtime/game_version_rows.h) and adds only the
// signature words it writes, so it lays out exactly what the layer looks for,
// and a version added there (a row and its enum value) is one the stand-in
// can play: the image region grows with the rows.
//
// Plain constant data: safe to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "gamehost/game_host.h"
#include "runtime/game_version_rows.h"

namespace gamehost {

constexpr std::uint32_t kPreferredBase = 0x400000;
// Ordinary code bytes that match no signature.
constexpr std::uint32_t kPlainCodeWord = 0x8B55FF8B;

// A signature place the chosen version fills, and the word it writes there.
struct SignatureWord {
  std::uint32_t place;
  std::uint32_t value;
};

using vantor::GameVersionRow;
using vantor::kGameVersionCount;
using vantor::kGameVersionRows;

// The highest place any row names.
constexpr std::uint32_t HighestPlace() {
  std::uint32_t highest = kPreferredBase;
  for (const GameVersionRow& r : kGameVersionRows) {
    for (std::uint32_t place : {r.signaturePlace, r.activeThread, r.findNative, r.threadTable, r.threadIdCounter,
                                r.threadCount, r.tickThread, r.threadMethod, r.globalsPointer, r.hashString}) {
      highest = place > highest ? place : highest;
    }
  }
  return highest;
}
constexpr std::uint32_t kPlaceSlackBytes = 0x10000;    // room behind the highest place for its record or routine
constexpr std::uint32_t kRegionGranuleBytes = 0x100000;  // the region is a whole number of MiB
// Reserved (not committed) for the image region: reaches past the highest
// place of every version, so a new row needs no change here.
constexpr std::uint32_t kImageRegionBytes =
    (HighestPlace() - kPreferredBase + kPlaceSlackBytes + kRegionGranuleBytes - 1) / kRegionGranuleBytes *
    kRegionGranuleBytes;

// A version as the stand-in lays it out: the layer's own row for every place
// and value, and the two signature words written into the image.
struct VersionPlaces {
  const GameVersionRow* row;  // never null: one of kGameVersionRows
  SignatureWord signature;    // the word the layer tests to recognise the version
  SignatureWord decoy;        // another word at another signature place
};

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

template <std::size_t... I>
constexpr auto MakeVersionPlaces(std::index_sequence<I...>) {
  struct Table {
    VersionPlaces places[sizeof...(I)];
  };
  return Table{{VersionPlaces{&kGameVersionRows[I], {kGameVersionRows[I].signaturePlace, kGameVersionRows[I].signatureValue},
                              DecoyFor(I)}...}};
}

// One entry per row, in the rows' order.
inline constexpr auto kVersionPlaces = MakeVersionPlaces(std::make_index_sequence<kGameVersionCount>{});

// An unknown build: the last version's places, but plain code at its own
// and at the decoy's signature place.
inline constexpr VersionPlaces kPlacesUnknown = {
    &kGameVersionRows[kGameVersionCount - 1],
    {kGameVersionRows[kGameVersionCount - 1].signaturePlace, kPlainCodeWord},
    {DecoyFor(kGameVersionCount - 1).place, kPlainCodeWord}};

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
    const GameVersionRow& r = *p.row;
    for (std::uint32_t place : {p.signature.place, p.decoy.place, r.activeThread, r.findNative, r.threadTable,
                                r.threadIdCounter, r.threadCount, r.tickThread, r.threadMethod, r.globalsPointer,
                                r.hashString}) {
      if (!InsideRegion(place)) return false;
    }
  }
  return true;
}
static_assert(EveryPlaceInsideRegion(), "the image region must hold every place");

// The thread-id counter of this version answers with its new value.
constexpr bool HandsOutNewValue(const VersionPlaces& p) {
  return p.row->threadIdResult == vantor::ThreadIdResult::kNewValue;
}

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
