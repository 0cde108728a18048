// One game mode's Lua state, closed off from the machine it runs on.
//
// Scripts are chosen by the server's owner but are often written by strangers
// and handle text from every player, so a mode's state gets only what a game
// needs:
//   - the base functions without dofile and loadfile; `load` compiles text
//     only (a binary chunk can break the interpreter's memory safety);
//   - string (without string.dump), table, math, utf8, coroutine;
//   - os.time, os.clock and os.date, nothing else of os;
//   - `require(name)` of the mode's own `.lua` files: the name is words of
//     letters, digits and '_' joined by '.', each '.' a subfolder
//     (`require("lib.util")` reads lib/util.lua); nothing else is accepted,
//     so no name reaches outside the mode's folder;
//   - `print(...)` hands one line (values joined by tabs) to the console sink;
//   - `setmetatable` refuses a metatable with __gc: Lua runs finalizers with
//     hooks off, where the time limit cannot stop them.
// No io, debug, package or os.execute/remove/rename/exit/getenv exist at all.
//
// Limits: every allocation goes through a budget (default 64 MB); one past it
// fails and Lua raises "not enough memory", which the call wrapper reports
// naming the limit. Every call into the state has a time limit (default
// 50 ms) checked every kInstructionsPerClockCheck instructions against a clock
// the owner passes in, so tests step time; past it the running code gets an
// error naming the handler, raised again at the next instruction should the
// script catch it. Code running inside one C library function (a long pattern
// match, say) is not interrupted until it returns to Lua.
//
// Threading: a Sandbox belongs to one thread, the server's loop.
#pragma once

#include <sol/sol.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace orv::scripting {

constexpr std::size_t kDefaultMemoryLimitBytes = std::size_t{64} << 20;
constexpr std::chrono::milliseconds kDefaultCallTimeLimit{50};
// Instructions run between two readings of the clock: a few microseconds of
// Lua, so a call overruns its limit by that much at most, and the clock's cost
// stays far below one percent.
constexpr int kInstructionsPerClockCheck = 1000;

// A monotonic time in nanoseconds from any fixed origin.
using Clock = std::function<std::chrono::nanoseconds()>;

// The steady clock of the machine, the clock of a running server.
std::chrono::nanoseconds steadyNow();

struct SandboxOptions {
  std::size_t memoryLimitBytes = kDefaultMemoryLimitBytes;
  std::chrono::nanoseconds callTimeLimit = kDefaultCallTimeLimit;
  Clock clock = steadyNow;
  // Receives the lines scripts print, untagged (the owner adds the mode's
  // name); they go nowhere when this is empty.
  std::function<void(const std::string&)> console;
};

// What one protected call gave: on success the first value the function
// returned (nil when none); on failure one line for the console.
struct CallResult {
  bool ok = false;
  sol::object value;
  std::string error;
};

// Formats a byte count as the limits are written: "64 MB", "512 KB", "100 bytes".
std::string describeBytes(std::size_t bytes);

class Sandbox {
 public:
  // A fresh state for the mode `modeName` whose files are in `folder`.
  Sandbox(std::string modeName, std::filesystem::path folder, SandboxOptions options = {});
  // Values taken from the state (CallResult::value, functions) must be gone first.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The state, to register functions and read globals through.
  sol::state_view lua() { return sol::state_view(state_.lua_state()); }
  const std::string& modeName() const { return modeName_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Bytes the state holds now.
  std::size_t memoryInUse() const { return budget_.used; }

  // Compiles and runs the mode's file `relativeFile` (as "main.lua") within
  // the limits, as the call named `what`. Errors come back as one line naming
  // the mode and the file.
  CallResult runFile(const std::string& relativeFile, const std::string& what);

  // Calls `fn` with `args` protected and within the limits. `what` names the
  // call in errors (the handler). A failure is one line:
  //   MODE: FILE:LINE: MESSAGE (in WHAT; traceback: FRAME; FRAME ...)
  template <typename... Args>
  CallResult call(const std::string& what, const sol::protected_function& fn, Args&&... args) {
    CallScope scope(*this, what);
    sol::protected_function guarded = fn;
    guarded.set_error_handler(messageHandler_);
    sol::protected_function_result result = guarded(std::forward<Args>(args)...);
    if (result.valid()) {
      CallResult done;
      done.ok = true;
      done.value = result.return_count() > 0 ? sol::object(result[0]) : sol::object(sol::lua_nil);
      return done;
    }
    // The message handler leaves a string, Lua's own memory error is one too.
    const char* message = lua_tostring(result.lua_state(), result.stack_index());
    return failure(what, message != nullptr ? message : "(error without a message)");
  }

  // Internal to the state's C functions: the running call's bookkeeping.
  struct Budget {
    std::size_t limit = 0;
    std::size_t used = 0;
    bool refused = false;  // an allocation was refused since the call began
    // The running call: its name, when it must end, how deep calls nest.
    std::string what;
    std::chrono::nanoseconds deadline{0};
    int depth = 0;
    bool expired = false;
    Clock clock;
    // The message handler's findings about the last error.
    std::string where;
    std::string traceback;
    std::chrono::nanoseconds callLimit{0};
    std::string callLimitText;  // as the error names it
  };

 private:
  // Opens a call: starts the clock for the outermost one.
  class CallScope {
   public:
    CallScope(Sandbox& box, const std::string& what);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    Sandbox& box_;
  };

  void openSafeLibraries();
  CallResult failure(const std::string& what, std::string message);

  std::string modeName_;
  std::filesystem::path folder_;
  SandboxOptions options_;
  Budget budget_;  // before state_: the allocator needs it until the state is closed
  sol::state state_;
  sol::reference messageHandler_;
};

}  // namespace orv::scripting
