// Reads one player's record (one frame per line, in the order played) and
// keeps the frames a picture is wanted of, with the on-screen message each
// of them shows: a message stays up from the frame that started it for its
// milliseconds of game clock, and a newer one replaces it at once.
//
// Threading: pure functions over the caller's stream. Memory: only the chosen
// frames and the latest one are kept, so long records stream through.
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

struct FrameChoice {
  std::set<long> numbers;
  bool last = false;  // the record's last frame as well
};

struct ViewFrame {
  FrameRecord record;
  std::optional<std::string> shownPrint;  // the message's bytes, when one is up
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
