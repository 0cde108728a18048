// Our dinput8.dll: the game loads it from its own folder in place of the
// system's DirectInput, and it hands every call on to the system's real
// dinput8.dll, after loading Vantor.dll, the client plug-in and whatever
// loader.ini names (platform/plugin_loader.h says which and in what order).
//
// When the loading happens: not in DllMain. DllMain runs under the loader
// lock, and loading other libraries there (whose own entries start threads
// and wait for them, or load further libraries) can deadlock or run them
// before the process is ready. A thread started from DllMain would not run
// until the lock is released, but then races the game's start at a moment
// nobody controls. Instead the files are loaded on the first call of the
// entry points the game uses to create DirectInput (DirectInput8Create, or
// DllGetClassObject through COM): that call comes from the game's own thread,
// outside the loader lock, early in the game's start and before its first
// frame. It happens once, under a critical section: a caller on another
// thread waits until the files are loaded. The critical section lets its own
// thread in again, so a loaded file whose start calls DirectInput8Create is
// forwarded rather than deadlocked. The real DLL is loaded at the first call
// of any export, for the same reason. Only functions that Windows XP already
// has are used: a missing import would stop the game from starting at all.
#include <windows.h>

#include <string>

#include "platform/plugin_loader.h"

namespace {

constexpr char kRealDllName[] = "dinput8.dll";
// What a forwarded call answers when the real DLL is not there: E_FAIL,
// which is also DirectInput's DIERR_GENERIC.
constexpr HRESULT kNoRealDll = E_FAIL;

// Guards the four below; set up in DllMain, before any export can be called.
CRITICAL_SECTION g_lock;
bool g_realTried = false;
bool g_pluginsTried = false;
void* g_real = nullptr;
std::string g_folder;  // the loader's folder; empty when unknown

// Used under g_lock only.
orv::platform::LoaderLog& Log() {
  static orv::platform::LoaderLog log(
      g_folder.empty() ? std::string() : orv::platform::PathInFolder(g_folder, orv::platform::kLoaderLogName));
  return log;
}

// Holds g_lock for its scope.
class Locked {
 public:
  Locked() { EnterCriticalSection(&g_lock); }
  ~Locked() { LeaveCriticalSection(&g_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// The system folder's dinput8.dll, never the game folder's: that is this one.
void LoadRealDll() {
  std::string path;
  const orv::platform::LibraryLoad load = orv::platform::LoadSystemLibraryToKeep(kRealDllName, &g_real, &path);
  if (load.failure == orv::platform::LoadFailure::kNone) {
    Log().Line("the system's dinput8.dll: loaded (" + path + ")");
  } else {
    Log().Line("the system's dinput8.dll: not loaded: " + orv::platform::DescribeLoadFailure(load) + " (" + path +
               "); DirectInput calls fail");
  }
}

void* RealDll() {
  Locked locked;
  if (!g_realTried) {
    g_realTried = true;
    LoadRealDll();
  }
  return g_real;
}

void LoadPluginsOnce() {
  Locked locked;
  if (g_pluginsTried) return;  // loaded, or being loaded by this very thread
  g_pluginsTried = true;
  RealDll();  // its line comes first in the log
  if (g_folder.empty()) {
    Log().Line("the loader's folder is unknown; nothing loaded, the game starts without multiplayer");
    return;
  }
  orv::platform::RunPluginLoader(g_folder, &Log());
}

// The real DLL's function `name` as type T; null when it or the DLL is absent.
template <typename T>
T RealFunction(const char* name) {
  void* real = RealDll();
  return real == nullptr ? nullptr : reinterpret_cast<T>(orv::platform::FunctionOf(real, name));
}

}  // namespace

// Nothing here loads a library: see the top of this file.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    InitializeCriticalSection(&g_lock);
    g_folder = orv::platform::FolderOfThisModule();
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded while the process goes on; at its end other threads may have
    // died holding the lock, and the system frees everything anyway.
    DeleteCriticalSection(&g_lock);
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DirectInput8Create(HINSTANCE instance, DWORD version, REFIID interfaceId, void** out,
                                             IUnknown* outer) {
  LoadPluginsOnce();
  using Create = HRESULT(WINAPI*)(HINSTANCE, DWORD, REFIID, void**, IUnknown*);
  const Create create = RealFunction<Create>("DirectInput8Create");
  if (create == nullptr) {
    if (out != nullptr) *out = nullptr;
    return kNoRealDll;
  }
  return create(instance, version, interfaceId, out, outer);
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID interfaceId, LPVOID* out) {
  LoadPluginsOnce();
  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, LPVOID*);
  const GetClassObject get = RealFunction<GetClassObject>("DllGetClassObject");
  if (get == nullptr) {
    if (out != nullptr) *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return get(classId, interfaceId, out);
}

// Asked by COM whether this DLL may go: not without the real one's answer.
STDAPI DllCanUnloadNow() {
  using CanUnloadNow = HRESULT(WINAPI*)();
  const CanUnloadNow canUnload = RealFunction<CanUnloadNow>("DllCanUnloadNow");
  return canUnload == nullptr ? S_FALSE : canUnload();
}

STDAPI DllRegisterServer() {
  using Register = HRESULT(WINAPI*)();
  const Register reg = RealFunction<Register>("DllRegisterServer");
  return reg == nullptr ? kNoRealDll : reg();
}

STDAPI DllUnregisterServer() {
  using Unregister = HRESULT(WINAPI*)();
  const Unregister unreg = RealFunction<Unregister>("DllUnregisterServer");
  return unreg == nullptr ? kNoRealDll : unreg();
}
