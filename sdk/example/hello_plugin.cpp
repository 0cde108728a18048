// An example plug-in for Vantor, the script-runtime layer: one script thread
// that waits until the player's character exists, then in every frame draws
// a line of text, greets the player when F5 is pressed and ends its script
// when F6 is pressed. It builds with Microsoft's compiler, mingw's g++ or
// clang for Windows, and with g++ or clang as a Linux plug-in for the layer's
// stand-in game (see docs/plugins.md beside the kit's include folder).
//
// It needs nothing but the kit's headers and import library: no Windows
// header, not even the C library's (the layer formats the log lines).
#include <stdint.h>

#include "vantor/log.h"
#include "vantor/native_call.h"
#include "vantor/native_fiber_thread.h"
#include "vantor/scripting_helpers.h"
#include "vantor/vantor_manager.h"

namespace {

constexpr char kThreadName[] = "HelloThread";  // at most 23 characters
constexpr int kGreetKey = 0x74;                // F5 (Windows virtual-key code)
constexpr int kEndKey = 0x75;                  // F6
constexpr uint32_t kNextFrameMs = 0;           // Wait(0) resumes in the next frame
constexpr uint32_t kCharacterPollMs = 250;     // how often to look for the character
constexpr uint32_t kGreetingShownMs = 2000;    // how long the game shows the greeting

// Where the line is drawn: fractions of the screen's width and height.
constexpr float kTextX = 0.05f;
constexpr float kTextY = 0.9f;
constexpr int kTextRed = 80, kTextGreen = 200, kTextBlue = 255, kTextAlpha = 255;

constexpr char kLine[] = "Vantor example plug-in: F5 greets, F6 ends it";
constexpr char kGreeting[] = "Hello from the Vantor example plug-in";
constexpr char kLiteralTextKey[] = "STRING";  // the game's text key for literal text

// The player's character, or 0 while the player has none. Each native is
// one NativeCall: arguments in the native's order, then Invoke by name.
int32_t PlayerCharacter() {
  const uint32_t playerId = NativeCall().Invoke("GET_PLAYER_ID");
  const uint32_t playerIndex = NativeCall().Int(playerId).Invoke("CONVERT_INT_TO_PLAYERINDEX");
  int32_t character = 0;  // the native writes the handle here
  NativeCall().Int(playerIndex).Pointer(&character).Invoke("GET_PLAYER_CHAR");
  if (character == 0) return 0;
  const bool exists = NativeCall::AsBool(NativeCall().Int(static_cast<uint32_t>(character)).Invoke("DOES_CHAR_EXIST"));
  return exists ? character : 0;
}

// Text drawn by a script lasts one frame: it is drawn again in every frame.
void DrawLine() {
  NativeCall().Int(kTextRed).Int(kTextGreen).Int(kTextBlue).Int(kTextAlpha).Invoke("SET_TEXT_COLOUR");
  NativeCall().Float(kTextX).Float(kTextY).Pointer(kLiteralTextKey).Pointer(kLine).Invoke(
      "DISPLAY_TEXT_WITH_LITERAL_STRING");
}

void ShowGreeting() {
  NativeCall().Pointer(kLiteralTextKey).Pointer(kGreeting).Int(kGreetingShownMs).Int(1).Invoke(
      "PRINT_STRING_WITH_LITERAL_STRING_NOW");
}

// The script thread. Its body runs on a fiber of its own, on the game's main
// thread, one step per frame: everything between two Waits happens within a
// frame, so it must be quick, and Wait is the only way to let the game go on.
class HelloThread : public NativeFiberThread {
 protected:
  void ScriptBody() override {
    Log::Info("[%s] waiting for the player's character", GetName());
    while (PlayerCharacter() == 0) Wait(kCharacterPollMs);
    Log::Info("[%s] the player's character is there", GetName());

    unsigned greetings = 0;
    // IsThreadAlive turns false when the game ends all scripts; the layer
    // then no longer resumes this body at all, so the test is a courtesy.
    while (IsThreadAlive()) {
      if (ScriptingHelpers::WasKeyPressed(kEndKey)) break;
      if (ScriptingHelpers::WasKeyPressed(kGreetKey)) {
        ShowGreeting();
        Log::Info("[%s] greeting number %u", GetName(), ++greetings);
      }
      DrawLine();
      Wait(kNextFrameMs);
    }
    // Returning ends the script: the layer takes the thread out of the game.
    Log::Info("[%s] ending after %u greetings", GetName(), greetings);
  }
};

// The plug-in's only script thread. It must outlive its registration: a
// static object lives until the plug-in is unloaded, and its destructor takes
// a still-running thread out of the game first.
HelloThread g_Thread;

// Registers the thread while the plug-in is loaded (the layer, which the
// plug-in imports, is loaded and initialised before it). Defined after
// g_Thread, so it is constructed after it and destroyed before it.
struct Registration {
  Registration() {
    g_Thread.SetName(kThreadName);
    VantorManager::RegisterThread(&g_Thread);
    Log::Info("[%s] registered", kThreadName);
  }
};
Registration g_Registration;

}  // namespace
