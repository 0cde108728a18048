/*
 * Matches names in the client's player-list HUD to the remote characters currently on screen.
 * ReadPlayerList finds the heading text and collects the rows that follow it in one evenly spaced
 * column, stopping at a "+N more" row. PlayerNames::Advance must be called once per frame in
 * record order; its handle-to-name map carries over between frames. A name is added only when the
 * list is complete, its count equals the on-screen remote characters, and exactly one of them is
 * still unnamed. When the clock goes backwards the map is cleared.
 */
#include "viewer/player_names.h"

#include <algorithm>
#include <cmath>

namespace orv::viewer {
namespace {

// Positions and scales are compared within a tolerance, so small float noise doesn't break a
// column.
bool Same(double a, double b) { return std::fabs(a - b) <= kListRowTolerance; }

// The client's row for the players it has no room for: "+N more".
bool IsMoreRow(const std::string& bytes) {
  constexpr char kMoreEnd[] = " more";
  constexpr std::size_t kEndSize = sizeof kMoreEnd - 1;
  // The shortest such row is seven bytes, "+1 more", so anything shorter is refused before the
  // suffix is compared.
  if (bytes.size() < kEndSize + 2 || bytes[0] != '+') return false;  // a sign and a digit at least
  const std::size_t end = bytes.size() - kEndSize;
  if (bytes.compare(end, std::string::npos, kMoreEnd) != 0) return false;
  // Every byte between the sign and " more" must be a decimal digit.
  return std::all_of(bytes.begin() + 1, bytes.begin() + static_cast<long>(end),
                     [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool IsRemote(const FrameRecord& f, const Character& c) {
  // When player.character is 0, no character is the player's own, so every non-local character
  // counts.
  return !c.local && (f.player.character == 0 || c.handle != f.player.character);
}

}  // namespace

PlayerList ReadPlayerList(const FrameRecord& frame) {
  PlayerList list;
  const auto& texts = frame.texts;
  const auto heading = std::find_if(texts.begin(), texts.end(),
                                    [](const HudText& t) { return t.bytes == kPlayerListHeading; });
  if (heading == texts.end()) return list;
  list.drawn = true;
  list.complete = true;
  const HudText* first = nullptr;
  double step = 0;
  for (auto row = heading + 1; row != texts.end(); ++row) {
    if (first == nullptr) {
      // The first row must lie right of and below the heading. Otherwise the list is drawn with no
      // names.
      if (row->x <= heading->x || row->y <= heading->y) break;
      first = &*row;
      step = row->y - heading->y;
    } else if (!Same(row->x, first->x) || !Same(row->sx, first->sx) || !Same(row->sy, first->sy) ||
               !Same(row->y, first->y + step * static_cast<double>(list.names.size()))) {
      break;
    }
    // A "+N more" row marks the list incomplete, which stops Advance from naming anyone this
    // frame.
    if (IsMoreRow(row->bytes)) {
      list.complete = false;
      break;
    }
    list.names.push_back(row->bytes);
  }
  return list;
}

void PlayerNames::Advance(const FrameRecord& frame) {
  // A clock going backwards means the record restarted, and old handles may now belong to other
  // characters.
  if (frame.clock < m_nLastClock) m_Names.clear();  // the record starts again: new characters
  m_nLastClock = frame.clock;
  const PlayerList list = ReadPlayerList(frame);
  std::vector<int> onScreen;
  for (const Character& c : frame.chars) {
    if (IsRemote(frame, c) && c.onScreen) onScreen.push_back(c.handle);
  }
  // An incomplete list or a count mismatch leaves the map unchanged.
  if (!list.complete || list.names.size() != onScreen.size()) return;
  // Each known name that the list still has is taken off it; one it lacks is stale.
  std::vector<std::string> unclaimed = list.names;
  std::vector<int> unnamed;
  for (int handle : onScreen) {
    const auto known = m_Names.find(handle);
    const auto listed = known == m_Names.end() ? unclaimed.end()
                                               : std::find(unclaimed.begin(), unclaimed.end(), known->second);
    if (listed != unclaimed.end()) {
      unclaimed.erase(listed);
      continue;
    }
    if (known != m_Names.end()) m_Names.erase(known);
    unnamed.push_back(handle);
  }
  // Since the counts matched, one unnamed handle leaves exactly one unclaimed name, so front() is
  // valid.
  if (unnamed.size() == 1) m_Names[unnamed.front()] = unclaimed.front();
}

}  // namespace orv::viewer
