// Areas of a game mode (spheres, boxes, spheres around a player) and who is
// inside each, kept in C++ so that every position the server takes is checked
// without running a script; scripts hear only the changes (enter / exit).
//
// Membership changes only when a position is taken (or an area or a player
// goes): an area starts empty, and Settle() fills it from the newest
// positions, so those already standing inside one enter it too.
// A player is never inside an area that follows it.
//
// Cost: a position is checked against every area of the mode, and a followed
// player's position checks every other player against its areas; fine for
// tens of areas and hundreds of players.
//
// Threading: the server's loop thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace orv::scripting {

struct Point {
  float x = 0, y = 0, z = 0;
};

enum class AreaKind { kSphere, kBox, kAround };
// "sphere", "box", "around".
const char* AreaKindName(AreaKind kind);

struct AreaShape {
  AreaKind kind = AreaKind::kSphere;
  Point center;           // sphere; around: the followed player's newest position
  float radius = 0;       // sphere, around
  Point low, high;        // box, each coordinate low <= high
  int followed = -1;      // around: the player it follows
  bool centered = false;  // around: the followed player has a position
};

AreaShape SphereShape(Point center, float radius);
// A box from two opposite corners, in any order.
AreaShape BoxShape(Point a, Point b);
AreaShape AroundShape(int followed, float radius);

// Newest positions of the players that have one, by id.
using Positions = std::map<int, Point>;

// One change of membership.
struct AreaChange {
  std::int64_t area = 0;
  int player = -1;
  bool entered = false;  // false: came outside
};

class AreaSet {
 public:
  // A new area (empty until Settle or a position); its id (from 1, never reused).
  std::int64_t Add(AreaShape shape);
  // Removes it: an exit for every player inside. False for an unknown id.
  bool Remove(std::int64_t id, std::vector<AreaChange>& changes);
  bool Exists(std::int64_t id) const { return areas_.count(id) != 0; }
  const AreaShape* Shape(std::int64_t id) const;

  // `player` is now at `at` (`positions` already holds it).
  void Moved(int player, Point at, const Positions& positions, std::vector<AreaChange>& changes);
  // `player` left: an exit from every area it was in, and the areas that
  // followed it are removed (exits for those inside them).
  void Left(int player, std::vector<AreaChange>& changes);
  // Checks every player against every area (after areas were added).
  void Settle(const Positions& positions, std::vector<AreaChange>& changes);

  // Geometry now, whatever the membership says.
  bool Covers(std::int64_t id, int player, Point at) const;
  // Membership as the enter / exit events left it.
  bool Inside(std::int64_t id, int player) const;
  // Players inside, by id.
  std::vector<int> Members(std::int64_t id) const;
  std::vector<std::int64_t> Ids() const;

 private:
  struct Area {
    AreaShape shape;
    std::set<int> inside;
  };
  static bool Covers(const AreaShape& shape, int player, Point at);
  static void Check(std::int64_t id, Area& area, int player, Point at, std::vector<AreaChange>& changes);

  std::map<std::int64_t, Area> areas_;
  std::int64_t nextId_ = 1;
};

}  // namespace orv::scripting
