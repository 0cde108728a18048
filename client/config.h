// The "mp.ini" reader. The file gives three settings, "Port=NUMBER",
// "ServerIP=HOST" and "PlayerName=NAME", as its users write them: in any
// order, with spaces or tabs around the key and the "=", blank lines and
// lines beginning with ';' between them, lines ending in CR LF, and a UTF-8
// byte-order mark before the first. Keys are case-sensitive. The host and the
// name are the first word of their value (a space ends the name), cut to
// their field; the port is read as scanf's "%d" reads it.
//
// Reading stops after the third line that is neither blank nor a comment,
// whether it was right or wrong, and a line longer than kConfigLineChars is
// read in parts, each part taking a line's turn. So the three lines
// "Port=...", "ServerIP=...", "PlayerName=...", in that order, are read
// exactly as three reads of those formats in turn read them.
//
// Failures: every line that is wrong is named with its number and what is
// wrong with it (not KEY=VALUE, an unknown or repeated key, a port that is
// not a number from 1 to 65535, an empty value, a host or a name longer than
// its field or of more than one word, a line too long, a line after the
// third setting). A line that gives no value keeps its field as it was; one
// whose value is cut or is more than a word still gives what is read, as
// above; of a repeated key the first line counts. A setting the file lacks
// keeps its field. A missing or unreadable file keeps every field.
// Threading: the script thread, before any network thread exists.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "client/client_state.h"

namespace orv::client {

constexpr char kConfigFileName[] = "mp.ini";
constexpr int kConfigLineChars = 127;
constexpr int kConfigSettings = 3;

// One thing wrong in the file: the line it is on (1 for the first), or 0 for
// the file as a whole, and what is wrong, as a phrase.
struct ConfigProblem {
  int line = 0;
  std::string what;
};

struct ConfigReading {
  int settings = 0;  // the lines that took a setting's turn, 0 to kConfigSettings
  std::vector<ConfigProblem> problems;  // in the order of the file
};

// Reads an open file into *config.
ConfigReading ReadConfigLines(std::FILE* file, ClientConfig* config);

enum class ConfigResult { Read, Faulty, Unreadable };

struct ConfigReport {
  ConfigResult result = ConfigResult::Read;
  // The line shown on screen: the first problem; empty for Read.
  std::string shown;
};

// Opens `path` (relative to the current directory) and reads it; logs each
// problem as one WARN line naming the file and the line, then the host and
// the name as INFO lines.
ConfigReport ReadConfigFile(const char* path, ClientConfig* config);

// Whether the configuration names a server to join: a port from 1 to 65535
// and a host.
bool NamesAServer(const ClientConfig& config);

}  // namespace orv::client
