// What the players of a scripted game must have seen, checked against their
// stand-in records and bot transcripts. Shared by tools/play.sh --check on
// Linux and smoke/windows-smoke.cmd on Windows, so both judge a game alike.
//
// An expectations file holds one check a line, "SUBJECT CHECK [TEXT]" (UTF-8;
// '#' starts a comment line):
//   SUBJECT chat TEXT       some frame's chat box holds the line TEXT
//   SUBJECT listed NAME     some frame's "Now at screen:" list names NAME
//   SUBJECT walked UNITS    some other character walked at least UNITS world
//                           units (steps too short to be a teleport)
//   SUBJECT ducked          some other character was seen ducking
//   SUBJECT jumped          some other character was seen in the air
//   SUBJECT gone            another character was seen, and the last frame
//                           holds none (a player who quit is gone)
//   SUBJECT line TEXT       a transcript (a bot's output) holds the line TEXT
// SUBJECT names an input given on the command line as SUBJECT=FILE.
//
// Threading: pure functions. Failures: a line that is no check is refused
// with its number and reason; an unreadable record line is skipped and
// counted, never fatal.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "viewer/frame_record.h"

namespace orv::smoke {

enum class CheckKind { Chat, Listed, Walked, Ducked, Jumped, Gone, Line };

struct Check {
  std::string subject;
  CheckKind kind = CheckKind::Chat;
  std::string text;    // Chat, Listed, Line: UTF-8
  double units = 0;    // Walked
  std::string source;  // the line as written, for reports
};

// Parses a whole expectations file. False, with *error naming the line, when
// some line is no check.
bool ParseExpectations(const std::string& text, std::vector<Check>* checks, std::string* error);

// Where another character was last seen and how far it has walked so far.
struct Track {
  double x = 0, y = 0, z = 0;
  double walked = 0;  // world units
};

// What one player saw over a whole game, reduced to what the checks ask.
struct SeenInGame {
  std::map<int, Track> tracks;         // by character handle: every other character ever seen
  std::vector<std::string> chatLines;  // UTF-8, each distinct line once
  std::vector<std::string> listed;     // UTF-8 names, each once
  double longestWalk = 0;              // world units, the most any other character walked
  bool othersDucked = false, othersJumped = false;
  bool othersAtEnd = false;            // another character in the last frame
  int badLines = 0;                    // record lines that were no frame
};

// Folds one frame into *seen; frames must come in record order.
void AddFrame(const viewer::FrameRecord& frame, SeenInGame* seen);
// Reads a record (one frame a line) into a summary.
SeenInGame SummariseRecord(const std::string& recordText);

// True when the check holds for a record's summary (Chat .. Gone) or a
// transcript (Line); *why says what was seen instead when it does not.
bool Holds(const Check& check, const SeenInGame& seen, std::string* why);
bool HoldsForTranscript(const Check& check, const std::string& transcript, std::string* why);

}  // namespace orv::smoke
