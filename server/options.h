// The command line of orvaned: "--port N", "--bind ADDRESS", "--max-players
// N", "--chat-limit B/R" (or "off"), each also as "--option=V", and the flags
// "--timestamps", "--wait-for-port" and "--help". With no arguments the server
// runs with its built-in settings.
//
// Threading: pure functions.
#pragma once

#include <string>

#include "server/server.h"

namespace orv::server {

enum class OptionsOutcome { Run, Help, Error };

struct ParsedOptions {
  OptionsOutcome outcome = OptionsOutcome::Run;
  ServerSettings settings;  // Run: what to start with
  std::string error;        // Error: one line saying what is wrong, no line end
};

ParsedOptions ParseOptions(int argc, const char* const* argv);

// The usage text for --help and after an error.
const char* UsageText();

}  // namespace orv::server
