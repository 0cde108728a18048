// Stop requests on Windows: the console's Ctrl+C, Ctrl+Break, close, log-off
// and shut-down events. The console runs its handler on a thread of its own,
// which only sets a manual-reset event; the program's loop asks for it, as the
// POSIX backend asks for pending signals.
#include <windows.h>

#include <atomic>

#include "platform/stop_signals.h"

namespace orv::platform {
namespace {

HANDLE g_stopEvent = nullptr;
std::atomic<bool> g_stopped{false};

BOOL WINAPI OnConsoleEvent(DWORD) {
  g_stopped = true;
  if (g_stopEvent != nullptr) SetEvent(g_stopEvent);
  // Handled: the process is not ended at once, the loop ends it. For the close
  // event Windows ends the process anyway once the handler returns.
  return TRUE;
}

}  // namespace

void BlockStopSignals() {
  if (g_stopEvent == nullptr) g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool WaitForStop(int timeoutMs) {
  if (g_stopped.load()) return true;
  if (timeoutMs < 0) timeoutMs = 0;
  if (g_stopEvent == nullptr) {
    Sleep(static_cast<DWORD>(timeoutMs));
  } else {
    WaitForSingleObject(g_stopEvent, static_cast<DWORD>(timeoutMs));
  }
  return g_stopped.load();
}

bool StopRequested() { return WaitForStop(0); }

void BlockReloadSignal() {}

bool ReloadRequested() { return false; }

}  // namespace orv::platform
