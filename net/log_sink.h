// Where the transport adapter's diagnostic lines go. A server or a console
// tool leaves the default, standard error; a module inside the game process,
// where nobody reads standard error, points the sink at its own log.
//
// Threading: SetLogSink is meant to run once, before any Peer exists; the sink
// is read atomically, so a late change is safe but may race a line in flight.
// The sink itself is called from any thread that uses a Peer, including the
// service threads, and must be thread-safe.
#pragma once

namespace orv::net {

// Receives one finished diagnostic line, without a line end.
using LogSink = void (*)(const char* line);

// Null restores the default (standard error, one line each).
void SetLogSink(LogSink sink);

// Formats one line (cut to kMaxLogLineChars) and hands it to the sink.
constexpr int kMaxLogLineChars = 511;
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orv::net
