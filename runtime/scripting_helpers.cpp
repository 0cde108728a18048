#include "vantor/scripting_helpers.h"

#include "vantor/game.h"
#include "vantor/native_fiber_thread.h"

namespace {

// The game's active-thread variable may name one of the game's own objects,
// whose virtual table carries no type information of the layer's, so a
// dynamic_cast on it could read anything. It is trusted only when it names
// the very object whose step the layer is running (NativeThread keeps that
// pointer around every step it runs); only then is the run-time type asked.
NativeFiberThread* ActiveFiberThread(NativeThread* runningStep) {
  IGame* game = Game::GetInstance();
  if (game == nullptr || runningStep == nullptr) return nullptr;
  GameTypes::scrThread* active = game->GetActiveThread();
  if (active != static_cast<GameTypes::scrThread*>(runningStep)) return nullptr;
  return dynamic_cast<NativeFiberThread*>(runningStep);
}

}  // namespace

void ScriptingHelpers::Wait(std::uint32_t milliseconds) {
  NativeFiberThread* thread = ActiveFiberThread(NativeThread::s_pRunningStep);
  if (thread != nullptr) thread->Wait(milliseconds);
}

void ScriptingHelpers::TerminateThisScript() {
  NativeFiberThread* thread = ActiveFiberThread(NativeThread::s_pRunningStep);
  if (thread != nullptr) thread->TerminateThisScript();
}

Scripting::eModel ScriptingHelpers::GetModelHash(const char* name) {
  IGame* game = Game::GetInstance();
  if (game == nullptr || name == nullptr) return Scripting::eModel{};
  return static_cast<Scripting::eModel>(game->HashString(name));
}
