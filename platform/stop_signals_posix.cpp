/*
 * Takes stop and reload requests as pending signals: the Block calls add them to the calling
 * thread's mask, and each query removes one with sigtimedwait, so no handler ever runs. A stop is
 * latched in g_stopped because sigtimedwait consumes the signal it returns.
 */
#include "platform/stop_signals.h"

#include <signal.h>
#include <time.h>

#include <atomic>

namespace orv::platform {
namespace {

constexpr long kNanosecondsPerMs = 1000000;
constexpr int kMsPerSecond = 1000;

// Remembers a taken stop, since the pending signal is gone once sigtimedwait returns it.
std::atomic<bool> g_stopped{false};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WaitForStop(int timeoutMs) {
  if (g_stopped.load()) return true;
  if (timeoutMs < 0) timeoutMs = 0;
  const sigset_t set = StopSignals();
  // 1500 ms becomes {1 s, 500000000 ns}.
  const timespec wait{timeoutMs / kMsPerSecond, (timeoutMs % kMsPerSecond) * kNanosecondsPerMs};
  if (sigtimedwait(&set, nullptr, &wait) > 0) g_stopped = true;
  return g_stopped.load();
}

bool StopRequested() { return WaitForStop(0); }

void BlockReloadSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool ReloadRequested() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  const timespec none{0, 0};
  return sigtimedwait(&set, nullptr, &none) == SIGHUP;
}

}  // namespace orv::platform
