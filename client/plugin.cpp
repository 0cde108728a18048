// The plug-in's global records, its one script thread "ORVANE-MP" and its load
// and unload hooks.
//
// Unload: the network is stopped where the script body ends (the thread's end
// of life, on the game's main thread, where joining is safe). Should the body
// never get there (the game's process ends, or the plug-in is unloaded,
// without the game ending its scripts), the module's detach says goodbye to
// the server and stops the network without waiting unboundedly: on the game's
// platform detach runs under the loader lock, where no thread can finish,
// and at the process's end every other thread is gone already (see
// Session::StopForUnload).
#include "client/client_loop.h"
#include "client/config.h"
#include "client/native_world.h"
#include "client/session.h"
#include "net/log_sink.h"
#include "platform/module_entry.h"
#include "platform/platform.h"
#include "vantor/log.h"
#include "vantor/native_fiber_thread.h"
#include "vantor/vantor_manager.h"

namespace orv::client {
namespace {

constexpr char kThreadName[] = "ORVANE-MP";

ClientState g_State;
EventQueue g_Events;
RemotePlayers g_Players;
ChatHistory g_Chat;
Session g_Session(g_State, g_Events, g_Players, g_Chat);

void AdapterLineToLog(const char* line) { Log::Info("%s", line); }

class CustomFiberThread : public NativeFiberThread {
 public:
  CustomFiberThread() { SetName(kThreadName); }

  // When the game ends its scripts (the player quits, a new game loads) it
  // kills this thread, and the layer abandons the body where it waits: the
  // loop's own end, which says goodbye to the server and undoes what the
  // server's game mode did to the screen, never runs. Do both here, on the
  // game's main thread, before the thread goes; after a body that ended by
  // itself there is nothing left to stop or undo.
  void ORV_THISCALL Kill() override {
    if (g_Session.Started()) g_Session.Finish();
    NativeWorld world;
    g_State.screenShown.End(world);
    NativeFiberThread::Kill();
  }

 protected:
  void ScriptBody() override {
    NativeWorld world;
    ClientLoop loop(g_State, g_Events, g_Players, g_Chat, g_Session, world);
    loop.Begin(kConfigFileName);
    LoopInput input;
    input.keys = GameKeys();
    while (IsThreadAlive()) {
      ReadGameInput(&input);
      loop.Step(platform::MonotonicMicros(), input);
      Wait(kLoopWaitMs);
    }
    loop.End();
  }
};

CustomFiberThread g_Thread;

}  // namespace
}  // namespace orv::client

extern "C" bool orv_module_attach() {
  orv::net::SetLogSink(&orv::client::AdapterLineToLog);
  VantorManager::RegisterThread(&orv::client::g_Thread);
  return true;
}

extern "C" void orv_module_detach() {
  orv::client::g_Session.StopForUnload(orv_module_other_threads_ended());
  orv::net::SetLogSink(nullptr);
}
