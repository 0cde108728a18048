/*
 * Keeps, for each area id, its shape and the set of players inside, and turns position updates
 * into enter and exit records appended to the caller's vector. Moved, Left and Settle all go
 * through Check, which compares Covers (the geometry now) with the stored set and records only a
 * difference, so a repeated position adds nothing. An area of kind around takes its center from
 * the followed player: Moved recenters it and rechecks every position, Settle recenters or
 * uncenters it from the positions map, and Left deletes it. Ids come from a counter that only
 * grows.
 */
#include "scripting/areas.h"

#include <algorithm>
#include <utility>

namespace orv::scripting {

const char* AreaKindName(AreaKind kind) {
  switch (kind) {
    case AreaKind::kSphere: return "sphere";
    case AreaKind::kBox: return "box";
    case AreaKind::kAround: return "around";
  }
  // Reached only by a value cast outside the enumerators.
  return "?";
}

AreaShape SphereShape(Point center, float radius) {
  AreaShape shape;
  shape.kind = AreaKind::kSphere;
  shape.center = center;
  shape.radius = radius;
  return shape;
}

AreaShape BoxShape(Point a, Point b) {
  AreaShape shape;
  shape.kind = AreaKind::kBox;
  // Sorting each axis lets Covers compare against low and high directly; (5,5,5) and (-5,-5,-5)
  // give low (-5,-5,-5) and high (5,5,5).
  shape.low = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
  shape.high = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
  return shape;
}

AreaShape AroundShape(int followed, float radius) {
  AreaShape shape;
  shape.kind = AreaKind::kAround;
  shape.followed = followed;
  shape.radius = radius;
  return shape;
}

std::int64_t AreaSet::Add(AreaShape shape) {
  // Post-increment, so the first id is 1.
  const std::int64_t id = nextId_++;
  // operator[] creates the Area with an empty inside set.
  areas_[id].shape = shape;
  return id;
}

bool AreaSet::Remove(std::int64_t id, std::vector<AreaChange>& changes) {
  const auto found = areas_.find(id);
  if (found == areas_.end()) return false;
  // The exits are recorded before erase, because the inside set goes with the entry.
  for (int player : found->second.inside) changes.push_back({id, player, false});
  areas_.erase(found);
  return true;
}

const AreaShape* AreaSet::Shape(std::int64_t id) const {
  const auto found = areas_.find(id);
  return found == areas_.end() ? nullptr : &found->second.shape;
}

bool AreaSet::Covers(const AreaShape& shape, int player, Point at) {
  if (shape.kind == AreaKind::kBox) {
    // The bounds are inclusive, so a point on a face is inside.
    return at.x >= shape.low.x && at.x <= shape.high.x && at.y >= shape.low.y && at.y <= shape.high.y &&
           at.z >= shape.low.z && at.z <= shape.high.z;
  }
  // An around area never covers its followed player and covers nobody until it has a center;
  // otherwise it shares the sphere test below.
  if (shape.kind == AreaKind::kAround && (player == shape.followed || !shape.centered)) return false;
  const float dx = at.x - shape.center.x, dy = at.y - shape.center.y, dz = at.z - shape.center.z;
  // Squared distances avoid a square root; a radius of 0 covers only the center itself.
  return dx * dx + dy * dy + dz * dz <= shape.radius * shape.radius;
}

void AreaSet::Check(std::int64_t id, Area& area, int player, Point at, std::vector<AreaChange>& changes) {
  // Here `now` is membership, not time.
  const bool now = Covers(area.shape, player, at);
  const bool before = area.inside.count(player) != 0;
  if (now == before) return;
  if (now) {
    area.inside.insert(player);
  } else {
    area.inside.erase(player);
  }
  changes.push_back({id, player, now});
}

void AreaSet::Moved(int player, Point at, const Positions& positions, std::vector<AreaChange>& changes) {
  for (auto& [id, area] : areas_) {
    // The center moves, so any other player's membership may change; `positions` must already hold
    // the new place. The followed player is checked too, but Covers excludes it.
    if (area.shape.kind == AreaKind::kAround && area.shape.followed == player) {
      area.shape.center = at;
      area.shape.centered = true;
      for (const auto& [other, where] : positions) Check(id, area, other, where, changes);
    } else {
      // Only the mover's membership can change in an area that does not follow it.
      Check(id, area, player, at, changes);
    }
  }
}

void AreaSet::Left(int player, std::vector<AreaChange>& changes) {
  // An explicit iterator, because erase invalidates the entry and returns the next one.
  for (auto entry = areas_.begin(); entry != areas_.end();) {
    Area& area = entry->second;
    if (area.shape.kind == AreaKind::kAround && area.shape.followed == player) {
      // The followed player is never in this set, so it gets no exit here.
      for (int inside : area.inside) changes.push_back({entry->first, inside, false});
      entry = areas_.erase(entry);
      continue;
    }
    // erase returns the number removed; an exit is recorded only for a real member.
    if (area.inside.erase(player) != 0) changes.push_back({entry->first, player, false});
    ++entry;
  }
}

void AreaSet::Settle(const Positions& positions, std::vector<AreaChange>& changes) {
  for (auto& [id, area] : areas_) {
    if (area.shape.kind == AreaKind::kAround) {
      const auto followed = positions.find(area.shape.followed);
      // Without a position the area covers nobody, so Check below turns any members out.
      area.shape.centered = followed != positions.end();
      if (area.shape.centered) area.shape.center = followed->second;
    }
    for (const auto& [player, where] : positions) Check(id, area, player, where, changes);
  }
}

bool AreaSet::Covers(std::int64_t id, int player, Point at) const {
  const AreaShape* shape = Shape(id);
  return shape != nullptr && Covers(*shape, player, at);
}

bool AreaSet::Inside(std::int64_t id, int player) const {
  const auto found = areas_.find(id);
  return found != areas_.end() && found->second.inside.count(player) != 0;
}

std::vector<int> AreaSet::Members(std::int64_t id) const {
  const auto found = areas_.find(id);
  if (found == areas_.end()) return {};
  // The set is ordered, so ids come out ascending.
  return std::vector<int>(found->second.inside.begin(), found->second.inside.end());
}

std::vector<std::int64_t> AreaSet::Ids() const {
  std::vector<std::int64_t> ids;
  for (const auto& entry : areas_) ids.push_back(entry.first);
  return ids;
}

}  // namespace orv::scripting
