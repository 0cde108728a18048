// The command line of orvbot. Every option has a default, so a bare "orvbot"
// joins a server on this machine's port 7777.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command_line.h"

namespace orv::bot {

struct Point {
  float x = 0, y = 0, z = 0;
};

struct BotOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 7777;
  std::string name = "orvbot";  // one word, 1 to 31 characters
  int moves = 0;                // "move" messages to send along the path
  double rate = 10;             // moves per second
  Point from;                   // the path's first point
  Point to{10, 0, 0};           // the path's last point
  int lingerMs = 500;           // after the last line: time left for replies to arrive
  std::string say;              // a chat line sent once joined; empty: none
  bool stay = false;            // walk the path back and forth until the server ends the game
};

struct ParsedBotOptions {
  cli::Outcome outcome = cli::Outcome::Run;
  BotOptions options;
  std::string error;  // Error: one line, no line end
};

ParsedBotOptions ParseBotOptions(int argc, const char* const* argv);

// The text --help prints.
std::string BotUsageText();

// The k-th of `count` points spread evenly from `from` to `to` (both included).
Point PointOnPath(const Point& from, const Point& to, int k, int count);

}  // namespace orv::bot
