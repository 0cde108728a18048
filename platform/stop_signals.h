// How the command-line programs (orvaned, orvbot) learn that they are asked
// to stop or to reload. One backend per system, the same functions in each:
// stop_signals_posix.cpp takes SIGINT and SIGTERM (stop) and SIGHUP (reload)
// as pending signals instead of through a handler: the program blocks them in
// every thread and asks, from its own loop, whether one came. No handler ever
// interrupts a thread, which keeps the programs sound under a user-mode
// emulator that does not restore a 32-bit thread's state after a handler.
// stop_signals_win32.cpp takes the console's Ctrl+C, Ctrl+Break and close
// events.
//
// Threading: BlockStopSignals must run in the main thread before any other
// thread starts (threads inherit the mask). StopRequested / WaitForStop may be
// called from any thread; the first call that sees a stop consumes it, and
// every later call still reports it.
#pragma once

namespace orv::platform {

void BlockStopSignals();
// True once SIGINT or SIGTERM has arrived. Never blocks.
bool StopRequested();
// Waits up to timeoutMs for a stop; true when one has arrived.
bool WaitForStop(int timeoutMs);

// Reload requests (SIGHUP), taken the same way; only orvaned asks for them,
// so for other programs a hang-up still ends them. Windows has no such
// signal: there ReloadRequested is always false.
void BlockReloadSignal();
// True once for each SIGHUP that arrived since the last call. Never blocks.
bool ReloadRequested();

}  // namespace orv::platform
