// A small plug-in as someone else would write it for the layer with
// Microsoft's compiler: the client's script thread, a logger of its own, and a
// use of every exported member, so that linking it proves each one is there.
// Built twice: from the classes' descriptions alone (winabi/vantor_abi.h) and
// from the layer's own headers (ORV_WINABI_FROM_HEADERS).
// Built without the C run time (own entry point, own operator delete); it is
// linked and inspected, never run.
#if defined(ORV_WINABI_FROM_HEADERS)
// The same plug-in built from the layer's own headers, as a plug-in writer
// would build it.
#include "vantor/game.h"
#include "vantor/log.h"
#include "vantor/native_call.h"
#include "vantor/native_fiber_thread.h"
#include "vantor/scripting_helpers.h"
#include "vantor/vantor_manager.h"
#else
#include "winabi/vantor_abi.h"
#endif

// What the compiler asks of the C run time for deleting destructors and for
// the destruction of global objects; nothing runs here, so nothing is freed.
void operator delete(void*) noexcept {}
void operator delete(void*, unsigned) noexcept {}
extern "C" int atexit(void (*)(void)) { return 0; }

// The client's thread: ScriptBody is its own, every other slot the layer's.
class CustomFiberThread : public NativeFiberThread {
 public:
  CustomFiberThread() { SetName(const_cast<char*>("ORVANE-MP")); }

 protected:
  void ScriptBody() override {
    typedef void (*NativeHandler)(void* context);
    while (IsThreadAlive()) {
      NativeHandler handler = reinterpret_cast<NativeHandler>(Game::GetNativeAddress("GET_PLAYER_ID"));
      if (handler == 0) Log::Info("[%s] the game has no %s", m_szName, "GET_PLAYER_ID");
      if (GetContext()->State == GameTypes::ThreadStateKilled) TerminateThisScript();
      Wait(10);
    }
  }
};

// A logger that writes nowhere but counts; the chain calls its levels through
// the table the layer expects.
class CountingLogger : public GenericLogger {
 public:
  unsigned lines = 0;

 private:
  void Log(const char*, const char*) override { ++lines; }
};

// Overrides nothing: its table is the layer's GenericLogger table.
class PassingLogger : public GenericLogger {};

// A plain thread and the game's own record types, built on by a plug-in.
class PlainThread : public NativeThread {
 public:
  void RunTick() override { InitializeHook(0, -1, 0); }
};

class MirrorThread : public GameTypes::GtaThread {
 public:
  GameTypes::eThreadState Reset(unsigned, void*, unsigned) override { return GameTypes::ThreadStateRunning; }
  GameTypes::eThreadState Run(unsigned) override { return GameTypes::ThreadStateRunning; }
  GameTypes::eThreadState Tick(unsigned) override { return GameTypes::ThreadStateRunning; }
  void Kill() override {}
};

class MirrorBase : public GameTypes::scrThread {
 public:
  GameTypes::eThreadState Reset(unsigned, void*, unsigned) override { return GameTypes::ThreadStateRunning; }
  GameTypes::eThreadState Run(unsigned) override { return GameTypes::ThreadStateRunning; }
  GameTypes::eThreadState Tick(unsigned) override { return GameTypes::ThreadStateRunning; }
  void Kill() override {}
};

CustomFiberThread g_thread;
CountingLogger g_logger;

namespace {

// Copies and assignments of every class reach the layer's copy members.
template <class T>
void CopyAndAssign(T& object) {
  T copy(object);
  object = copy;
}

void UseEveryExport() {
  CopyAndAssign(g_thread);
  CopyAndAssign(g_logger);
  PlainThread plain;
  CopyAndAssign(plain);
  MirrorThread mirror;
  CopyAndAssign(mirror);
  MirrorBase base;
  CopyAndAssign(base);
  PassingLogger passing;
  passing.SetNext(g_logger.GetNext());
  Log::AddLogger(&passing);
  Log::Debug("%u", Game::m_nBaseAddress);
  Log::Warn("%d", static_cast<int>(Game::m_Version));
  Log::Error("%p", static_cast<void*>(Game::m_pInstance));
  Log::Fatal("%p", static_cast<void*>(Log::m_pLogger));
  Log::Info("%d %u %p %p", static_cast<int>(Game::GetVersion()), Game::GetBase(),
            static_cast<void*>(Game::GetInstance()), Game::GetGlobalAddress(0));
  ScriptingHelpers::Wait(0);
  if (ScriptingHelpers::WasKeyPressed(0x70)) Log::Info("F1");
  Log::Info("%s %d %d", g_thread.GetName(), static_cast<int>(g_thread.IsHooked()),
            static_cast<int>(VantorManager::IsInitialized()));
  ScriptingHelpers::TerminateThisScript();
  Log::Info("%u", static_cast<unsigned>(ScriptingHelpers::GetModelHash("M_Y_MULTIPLAYER")));
  ScriptingHelpers& (ScriptingHelpers::*assignHelpers)(const ScriptingHelpers&) = &ScriptingHelpers::operator=;
  VantorManager& (VantorManager::*assignManager)(const VantorManager&) = &VantorManager::operator=;
  Log::Info("%p %p", *reinterpret_cast<void**>(&assignHelpers), *reinterpret_cast<void**>(&assignManager));
  if (Game::GetInstance() == 0) {
    Game::Initialize(Game::VersionAutoDetect);
    VantorManager::Initialize();
    VantorManager::Shutdown();
  }
}

}  // namespace

// The DLL entry: registers the thread at attach, as the client does.
extern "C" int __stdcall PluginEntry(void*, unsigned long reason, void*) {
  const unsigned long kProcessAttach = 1;
  if (reason == kProcessAttach) {
    Log::AddLogger(&g_logger);
    VantorManager::RegisterThread(&g_thread);
  } else if (reason == 0xFFFFFFFFul) {
    UseEveryExport();
  }
  return 1;
}
