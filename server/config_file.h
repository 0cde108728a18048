// The server's configuration file, in TOML: each key is the name of one of
// the server's options without its "--" (port = 7777, name = "Friday
// night"), with a value of the option's kind: an integer for a number, a
// string for a text, true or false for a flag. Keys stand at the top level;
// nothing else is allowed, so a mistyped key is caught rather than ignored.
//
// Before the TOML parser sees it, the text must keep the bounds of
// config_bounds.h (size, line length, dotted key parts, nesting), so no file
// can exhaust the parser's stack.
//
// Threading: pure functions (they read the file).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/options.h"
#include "server/server.h"

namespace orv::server {

// Applies the file at `path` over *settings. False, with *error set to one
// line naming the file, the line and the key ("FILE:LINE: KEY: what is
// wrong"; "FILE: why" when the file cannot be read at all), on an unknown
// key, a value of the wrong kind, a value out of range, a file that is not
// TOML or cannot be read. *settings may then be partly applied.
// The file must be a regular file ("FILE: is a directory, not a
// configuration file" otherwise), and is read only so far as the size bound.
bool LoadConfigFile(const std::string& path, ServerSettings* settings, std::string* error);

// Applies `text`, the contents of the file `path`, as LoadConfigFile does;
// `path` only names the file in *error. Any text ends in true, or in false
// with *error one line without a line end.
bool ApplyConfigText(const std::string& text, const std::string& path, ServerSettings* settings,
                     std::string* error);

// The values of the keys in `wanted` (each with the kind of value it takes)
// that the file at `path` holds, into *values as the command line would give
// them (7777 as "7777"); keys it lacks are left out. Other keys are not
// judged: that is the server's part, and a tool that reads the server's
// file (orvctl) must not refuse what a newer server knows. The file is read
// and parsed as LoadConfigFile reads it, within the same bounds, and false
// comes with *error as LoadConfigFile words it, also for a wanted key with
// a value of the wrong kind.
bool ReadConfigValues(const std::string& path, const std::vector<std::pair<std::string, OptionKind>>& wanted,
                      std::map<std::string, std::string>* values, std::string* error);

}  // namespace orv::server
