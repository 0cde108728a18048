// A plug-in as a client would be: one fiber thread whose body logs a step and
// waits, registered from the plug-in's own entry, which runs after the layer's.
#include <cstdint>

#include "platform/module_entry.h"
#include "vantor/log.h"
#include "vantor/native_fiber_thread.h"
#include "vantor/vantor_manager.h"

namespace {

constexpr std::uint32_t kStepWaitMs = 50;
constexpr char kThreadName[] = "LifeTestThread";

class LifeTestThread : public NativeFiberThread {
 protected:
  void ScriptBody() override {
    int step = 0;
    while (IsThreadAlive()) {
      Log::Info("[%s] body step %d", GetName(), step++);
      Wait(kStepWaitMs);
    }
  }
};

LifeTestThread g_Thread;

}  // namespace

extern "C" bool orv_module_attach() {
  g_Thread.SetName(kThreadName);
  VantorManager::RegisterThread(&g_Thread);
  return true;
}

extern "C" void orv_module_detach() {}
