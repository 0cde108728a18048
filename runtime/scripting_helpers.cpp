#include "vantor/scripting_helpers.h"

#include <cstdint>

#include "vantor/game.h"
#include "vantor/native_fiber_thread.h"
#include "platform/platform.h"

namespace {

// The game's active-thread variable may name one of the game's own objects,
// and a plug-in's thread may come from another compiler, so nothing is read
// from the object itself. It counts as a fiber thread only when it is the
// very object whose fiber step the layer is running right now, and no plain
// thread's step has been started inside that one.
NativeFiberThread* ActiveFiberThread(NativeFiberThread* running, NativeThread* runningStep) {
  IGame* game = Game::GetInstance();
  if (game == nullptr || running == nullptr) return nullptr;
  if (runningStep != running) return nullptr;
  if (game->GetActiveThread() != static_cast<GameTypes::scrThread*>(running)) return nullptr;
  return running;
}

}  // namespace

ScriptingHelpers& ScriptingHelpers::operator=(const ScriptingHelpers&) { return *this; }

void ScriptingHelpers::Wait(std::uint32_t milliseconds) {
  NativeFiberThread* thread = ActiveFiberThread(NativeFiberThread::s_pRunningFiberStep, NativeThread::s_pRunningStep);
  if (thread != nullptr) thread->Wait(milliseconds);
}

void ScriptingHelpers::TerminateThisScript() {
  NativeFiberThread* thread = ActiveFiberThread(NativeFiberThread::s_pRunningFiberStep, NativeThread::s_pRunningStep);
  if (thread != nullptr) thread->TerminateThisScript();
}

Scripting::eModel ScriptingHelpers::GetModelHash(const char* name) {
  IGame* game = Game::GetInstance();
  if (game == nullptr || name == nullptr) return Scripting::eModel{};
  return static_cast<Scripting::eModel>(game->HashString(name));
}

bool ScriptingHelpers::WasKeyPressed(int virtualKey) {
  return (orv::platform::AsyncKeyState(virtualKey) & orv::platform::kKeyPressedSinceLastQuery) != 0;
}
