// Wait, TerminateThisScript and model hashes for code that does not hold the
// thread object: they act on the thread the game is running right now.
// Only meaningful on the game's main thread.
#pragma once

#include <cstdint>

#include "vantor/api.h"

namespace Scripting {
enum eModel : std::uint32_t {};
}

class VANTOR_API ScriptingHelpers {
 public:
  ScriptingHelpers() = delete;
  // Has no state of its own to copy; there only because plug-ins may import it.
  ScriptingHelpers& operator=(const ScriptingHelpers& other);
  static void Wait(std::uint32_t milliseconds);
  static void TerminateThisScript();
  static Scripting::eModel GetModelHash(const char* name);
};
