// orvctl: the operator console's commands, one per call, for a running
// orvaned that has no console of its own (a service). Each command is one
// request to the server's admin API on its status port (GET /api/players,
// POST /api/kick with {"id": 3, "reason": "..."}, ...), authorised by the
// admin token of the server's configuration file; what the console would
// have printed comes back as lines, which orvctl prints.
//
// The token is read from the configuration file only (never an option: a
// command line is visible to every user of the machine) and is never
// printed, also not in an error.
//
// Threading: RunOrvctl blocks on its one request; calls are independent.
#pragma once

#include <ostream>

namespace orv::server {

inline constexpr int kOrvctlDone = 0;     // the server did it
inline constexpr int kOrvctlRefused = 1;  // the server said no, or could not be reached
// Bad use (an unknown command, a missing argument, an unreadable
// configuration) is cli::kExitBadArguments, 2, as for every program.

// The default configuration file, the packaged server's.
inline constexpr char kOrvctlDefaultConfig[] = "/etc/orvaned/orvaned.toml";

// Runs orvctl's command line: `orvctl [--config FILE] [--host H] [--port P]
// COMMAND [ARGS]`. The server's lines go to `out`, one a line; what went
// wrong to `err` as "orvctl: ...". Returns the exit status.
int RunOrvctl(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace orv::server
