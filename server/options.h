// The command line of orvaned. Every setting is one row of ServerOptionTable:
// "--NAME VALUE" (or "--NAME=VALUE") on the command line, a flag for the rows
// without a value, and the key NAME in a --config file. With no arguments the
// server runs with its built-in settings.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "server/server.h"

namespace orv::server {

// What kind of value an option takes.
enum class OptionKind { Number, Text, Flag };

// One setting of the server, as an option.
struct ServerOption {
  const char* name;       // "port": "--port" on the command line
  OptionKind kind;
  const char* valueName;  // in the help: "N", "ADDRESS"; "" for a flag
  const char* help;       // one line for --help
  // Applies a value written as text ("7777"; "true" or "false" for a flag) to
  // *settings; an empty string when it is good, else what is wrong
  // ("expected ...").
  std::string (*apply)(const std::string& value, ServerSettings* settings);
};

// Every option of the server, in the order --help lists them.
const std::vector<ServerOption>& ServerOptionTable();

// True for an option whose value is a secret (the panel's tokens): no error
// text, echo or dump may quote its value.
bool IsSecretOption(const std::string& name);

struct ParsedOptions {
  cli::Outcome outcome = cli::Outcome::Run;
  ServerSettings settings;  // Run: what to start with
  std::string error;        // Error: one line saying what is wrong, no line end
  std::string configFile;   // --config: the file read before the command line; empty: none
  bool checkOnly = false;   // --check-config: the settings are good; nothing more to do
  bool fileFault = false;   // Error: the configuration file's, said in one line
};

// Reads the command line; with --config, reads that file first (see
// config_file.h) and the command line over it, so an option given on the
// command line wins. A bad file is an Error naming the file, line and key.
ParsedOptions ParseOptions(int argc, const char* const* argv);

// The text --help prints.
std::string UsageText();

}  // namespace orv::server
