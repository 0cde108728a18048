/*
 * Builds the slot table and scans its slots by ascending id: one scan finds a present, non-bot
 * player by address, the other finds the lowest free slot.
 */
#include "server/player_slots.h"

#include <algorithm>

namespace orv::server {

SlotTable::SlotTable(int count)
    : slots_(static_cast<std::size_t>(std::clamp(count, 1, kMostPlayers))) {}

int SlotTable::FindInUse(const net::Address& address) const {
  for (int id = 0; id < size(); ++id) {
    if (InUse(id) && !(*this)[id].bot && (*this)[id].address == address) return id;
  }
  return -1;
}

int SlotTable::LowestFree() const {
  for (int id = 0; id < size(); ++id) {
    if ((*this)[id].inUse == 0) return id;
  }
  return -1;
}

}  // namespace orv::server
