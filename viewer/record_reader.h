// Reads one player's record (one frame per line, in the order played) and
// keeps the frames a picture is wanted of, with what one frame alone cannot
// show: the on-screen message it shows (a message stays up from the frame
// that started it for its milliseconds of game clock, and a newer one
// replaces it at once), each character's path over the last seconds, and the
// characters deleted since the previous chosen frame with where they stood,
// and the players' names the client's list tied to characters so far (see
// player_names.h).
//
// Threading: pure functions over the caller's stream. Memory: only the chosen
// frames, the latest one and the last seconds of positions are kept, so long
// records stream through.
// Failures: a line that is no frame is skipped with a warning naming its line
// number (a record still being written may end in half a line); so is a frame
// number seen a second time (the first one stays). A record with no frame at all
// is an error.
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "viewer/frame_record.h"

namespace orv::viewer {

inline constexpr std::size_t kMaxWarningsKept = 20;  // further ones are only counted
inline constexpr long kTrailMs = 3000;               // game clock a path reaches back
// A clock that stands still (or a record of thousands of frames a second)
// must not make a path hold the whole record: it reaches back this many
// frames at most.
inline constexpr std::size_t kMaxTrailFrames = 1000;
// A step this long between two frames is a teleport (the client teleports a
// character more than 10 units from its target), not a walk: the path starts
// again where the character landed.
inline constexpr double kTrailBreakUnits = 10.0;

struct FrameChoice {
  std::set<long> numbers;
  bool last = false;  // the record's last frame as well
};

struct TrailPoint {
  double x = 0, y = 0;  // world units
  long ageMs = 0;       // game clock before the frame's own
};

// A character that stood in the world since the previous chosen frame (or
// the record's start) and is gone in this one.
struct GoneCharacter {
  int handle = 0;
  bool local = false;
  double x = 0, y = 0;  // where it stood last, world units
  long lastFrame = 0;   // the last frame it was in
};

struct ViewFrame {
  FrameRecord record;
  std::optional<std::string> shownPrint;  // the message's bytes, when one is up
  // Per character handle, oldest first, the frame's own position last; only
  // points that moved, so a character standing still has one point.
  std::map<int, std::vector<TrailPoint>> trails;
  std::vector<GoneCharacter> gone;  // by handle
  std::map<int, std::string> names;  // per character handle, the player's name (the game's bytes)
};

struct RecordFrames {
  std::map<long, ViewFrame> chosen;  // by frame number; a number absent from the record is absent here
  std::optional<ViewFrame> last;     // the last frame, when asked for
  std::vector<std::string> warnings;
  std::size_t warningsNotKept = 0;
};

// False, with *error, when the stream holds no frame at all.
bool ReadRecordFrames(std::istream& in, const FrameChoice& choice, RecordFrames* out, std::string* error);

}  // namespace orv::viewer
