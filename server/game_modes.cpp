/*
 * Maps each leave reason to the word game-mode scripts read, with "left" as the fallback.
 */
#include "server/game_modes.h"

namespace orv::server {

const char* LeaveReasonName(LeaveReason why) {
  switch (why) {
    case LeaveReason::kLeft: return "left";
    case LeaveReason::kLost: return "lost";
    case LeaveReason::kKicked: return "kicked";
    case LeaveReason::kBanned: return "banned";
    case LeaveReason::kShutdown: return "shutdown";
  }
  // Reached only by a value outside the five enumerators, which then reads as an ordinary leave.
  return "left";
}

}  // namespace orv::server
