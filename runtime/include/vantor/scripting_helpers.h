// Wait, TerminateThisScript and model hashes for code that does not hold the
// thread object: they act on the thread the game is running right now.
// Only meaningful on the game's main thread. Also the keyboard, as the game's
// main thread sees it.
#pragma once

#include <stdint.h>

#include "vantor/api.h"

namespace Scripting {
enum eModel : uint32_t {};
}

class VANTOR_API ScriptingHelpers {
 public:
  ScriptingHelpers() = delete;
  // Has no state of its own to copy; there only because plug-ins may import it.
  ScriptingHelpers& operator=(const ScriptingHelpers& other);
  static void Wait(uint32_t milliseconds);
  static void TerminateThisScript();
  static Scripting::eModel GetModelHash(const char* name);
  // True when the key (a Windows virtual-key code, 0 to 255; others give
  // false) went down since the last time any module of the process asked
  // about that key: asking consumes the press, so each press is seen once.
  // Ask from the game's main thread, once a frame or so.
  static bool WasKeyPressed(int virtualKey);
};
