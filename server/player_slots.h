// The server's table of player slots. A slot's index is the player id that
// messages carry; a slot is "in use" while its holder is in the game.
//
// Ownership: the table owns its slots. Threading: not thread-safe; the server's
// main thread alone uses it.
#pragma once

#include <cstdint>
#include <vector>

#include "net/transport.h"
#include "protocol/messages.h"

namespace orv::server {

constexpr int kMaxPlayers = 32;          // slots when nothing else is asked for
constexpr int kMostPlayers = 200;        // the most slots a server may have: the client's table holds ids 0 to 199
constexpr std::int32_t kSlotTaken = 5;   // what "connect" writes into inUse

struct PlayerSlot {
  std::int32_t inUse = 0;                     // 0: free; above 0: in use
  net::Address address;                       // the holder's transport address (kept when freed); none for a bot
  bool bot = false;                           // a server-controlled character: no connection, never sent to
  char name[protocol::kNameFieldSize] = {};   // NUL-terminated; kept when freed until overwritten
};
static_assert(sizeof(PlayerSlot::name) == 32, "a name field holds 31 characters and a NUL");

class SlotTable {
 public:
  // count is clamped to [1, kMostPlayers]. All slots start free and empty.
  explicit SlotTable(int count);

  int size() const { return static_cast<int>(slots_.size()); }
  PlayerSlot& operator[](int id) { return slots_[static_cast<std::size_t>(id)]; }
  const PlayerSlot& operator[](int id) const { return slots_[static_cast<std::size_t>(id)]; }
  bool InUse(int id) const { return slots_[static_cast<std::size_t>(id)].inUse > 0; }

  // The slot in use whose holder has this address, or -1. A freed slot and a
  // bot's never match: a packet is only ever attributed to a present player.
  int FindInUse(const net::Address& address) const;
  // The lowest free slot, or -1 when every slot is in use.
  int LowestFree() const;

 private:
  std::vector<PlayerSlot> slots_;
};

}  // namespace orv::server
