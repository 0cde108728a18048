// orvloadercheck.exe, the Windows smoke check's look at our dinput8.dll: in a
// folder of its own with no Vantor.dll and a loader.ini naming a path, the
// loader must export the five functions, hand DirectInput8Create on to
// Windows' own DLL (a working DirectInput comes back) and say in
// orvloader.log that it found Windows' DLL, that Vantor.dll is missing, that
// the game goes on without multiplayer and that the path was refused.
// Prints "pass: ..." or "FAIL: ..." a check; exit code 1 when one failed.
// Usage: orvloadercheck.exe PATH\dinput8.dll WORK-FOLDER
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>

#include <dinput.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kExports[] = {"DirectInput8Create", "DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                    "DllUnregisterServer"};
constexpr char kRefusedIni[] = "..\\outside.asi\r\n";
// What orvloader.log must hold, each somewhere in it.
constexpr const char* kLogHolds[] = {
    "the system's dinput8.dll: loaded",
    "Vantor.dll: not loaded: missing",
    "orvclient.asi: not loaded: it needs Vantor.dll",
    "the game starts without multiplayer",
    "loader.ini line 1: \"..\\outside.asi\" refused",
};

int g_failed = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "pass" : "FAIL", what.c_str());
  if (!ok) ++g_failed;
}

bool WriteFileText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
  CloseHandle(file);
  return ok && written == text.size();
}

std::string ReadFileText(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

void CheckDirectInput(HMODULE loader) {
  using Create = HRESULT(WINAPI*)(HINSTANCE, DWORD, REFIID, void**, IUnknown*);
  const Create create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(loader, "DirectInput8Create")));
  if (create == nullptr) return;  // said by the exports' check
  void* input = nullptr;
  const HRESULT result = create(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8W, &input, nullptr);
  Check(SUCCEEDED(result) && input != nullptr, "DirectInput8Create through the loader gives a DirectInput (result " +
                                                   std::to_string(static_cast<long>(result)) + ")");
  if (input != nullptr) static_cast<IUnknown*>(input)->Release();
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count != 3) {
    std::printf("usage: orvloadercheck.exe PATH\\dinput8.dll WORK-FOLDER\n");
    return 2;
  }
  const std::wstring folder = args[2];
  const std::wstring copy = folder + L"\\dinput8.dll";
  CreateDirectoryW(folder.c_str(), nullptr);
  if (!CopyFileW(args[1], copy.c_str(), FALSE) || !WriteFileText(folder + L"\\loader.ini", kRefusedIni)) {
    Check(false, "the loader and its loader.ini laid out in the work folder");
    return 1;
  }
  // By its full path: the game's folder, not the system's.
  HMODULE loader = LoadLibraryW(copy.c_str());
  Check(loader != nullptr, "our dinput8.dll loads (error " + std::to_string(GetLastError()) + ")");
  if (loader == nullptr) return 1;
  for (const char* name : kExports) {
    Check(GetProcAddress(loader, name) != nullptr, std::string("it exports ") + name);
  }
  CheckDirectInput(loader);
  const std::string log = ReadFileText(folder + L"\\orvloader.log");
  for (const char* line : kLogHolds) {
    Check(log.find(line) != std::string::npos, std::string("orvloader.log says ") + line);
  }
  if (g_failed > 0) std::printf("orvloader.log:\n%s", log.c_str());
  return g_failed > 0 ? 1 : 0;
}
