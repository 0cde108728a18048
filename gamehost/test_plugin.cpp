// A plug-in as a client would be: one fiber thread whose body logs a step and
// waits, registered from the plug-in's own entry, which runs after the layer's.
// Each step it also uses the game as a client does: it draws a line with the
// local character's position, and shows "F1" when F1 was pressed since the
// last look.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/module_entry.h"
#include "platform/platform.h"
#include "vantor/game.h"
#include "vantor/log.h"
#include "vantor/native_call.h"
#include "vantor/native_fiber_thread.h"
#include "vantor/vantor_manager.h"

namespace {

constexpr std::uint32_t kStepWaitMs = 50;
constexpr char kThreadName[] = "LifeTestThread";
constexpr int kVkF1 = 0x70;
constexpr std::uint32_t kShownMs = 1000;

std::uint32_t Word(float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

template <typename T>
std::uint32_t Word(T* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Calls a game native by name with the game's call record; slot 0 afterwards, 0 when
// the game lacks it.
std::uint32_t CallNative(const char* name, std::initializer_list<std::uint32_t> args) {
  NativeCall call;
  for (std::uint32_t word : args) call.Int(word);
  return call.Invoke(name);
}

void ShowLocalPosition(int step) {
  const std::uint32_t index = CallNative("CONVERT_INT_TO_PLAYERINDEX", {CallNative("GET_PLAYER_ID", {})});
  std::int32_t character = 0;
  CallNative("GET_PLAYER_CHAR", {index, Word(&character)});
  float x = 0, y = 0, z = 0;
  CallNative("GET_CHAR_COORDINATES", {static_cast<std::uint32_t>(character), Word(&x), Word(&y), Word(&z)});
  char text[64];
  std::snprintf(text, sizeof text, "step %d at %.1f %.1f", step, x, y);
  CallNative("SET_TEXT_COLOUR", {255, 255, 0, 255});
  CallNative("DISPLAY_TEXT_WITH_LITERAL_STRING", {Word(0.1f), Word(0.2f), Word("STRING"), Word(text)});
}

class LifeTestThread : public NativeFiberThread {
 protected:
  void ScriptBody() override {
    int step = 0;
    while (IsThreadAlive()) {
      Log::Info("[%s] body step %d", GetName(), step);
      ShowLocalPosition(step++);
      if (orv::platform::AsyncKeyState(kVkF1) & orv::platform::kKeyPressedSinceLastQuery)
        CallNative("PRINT_STRING_WITH_LITERAL_STRING_NOW", {Word("STRING"), Word("F1"), kShownMs, 0});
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
