// A game mode: the folder MODES/NAME with its main.lua, run in a Sandbox of
// its own, and the handlers its scripts register for the server's events.
//
// The scripts' side:
//   local id = on(EVENT, function(...) ... end)
//       registers a handler for EVENT (letters, digits, '_' and '-', at most
//       kMaxEventNameLength characters); any number per event, called in the
//       order registered. Returns the handler's id.
//   off(id)
//       removes that handler; true when it was registered. A handler removed
//       while an event is being delivered is not called after its removal.
// The arguments each event passes are the server's to define; a handler's
// first return value comes back to the server in its CallResult.
//
// Errors: loading fails with one line naming the mode and the file (a missing
// main.lua, a syntax error, an error while main.lua runs). A handler's error
// is one line from Sandbox::call; the mode keeps its state and its handlers
// and goes on with the next event.
//
// Threading: a Mode belongs to one thread, the server's loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scripting/sandbox.h"

namespace orv::scripting {

constexpr std::size_t kMaxEventNameLength = 64;
constexpr const char* kMainFile = "main.lua";

class Mode;

// A loaded mode, or the one line that says why it did not load.
struct ModeLoad {
  std::unique_ptr<Mode> mode;
  std::string error;
};

class Mode {
 public:
  // Loads MODES/NAME/main.lua and runs it (within the sandbox's limits) so
  // that it registers its handlers. NAME is a folder name, no path.
  static ModeLoad load(const std::filesystem::path& modesFolder, const std::string& name,
                       SandboxOptions options = {});

  const std::string& name() const { return sandbox_.modeName(); }
  Sandbox& sandbox() { return sandbox_; }
  // Handlers registered now for `event`.
  std::size_t handlerCount(const std::string& event) const;
  // Events with at least one handler, sorted.
  std::vector<std::string> events() const;
  // Handler errors since the mode loaded, and the last one's line.
  std::uint64_t errorCount() const { return errorCount_; }
  const std::string& lastError() const { return lastError_; }

  // Calls every handler of `event` with `args`, each protected and within
  // the limits; one result per handler called, in order.
  template <typename... Args>
  std::vector<CallResult> emit(const std::string& event, Args&&... args) {
    std::vector<CallResult> results;
    const auto found = handlers_.find(event);
    if (found == handlers_.end()) return results;
    const std::vector<Handler> snapshot = found->second;
    for (const Handler& handler : snapshot) {
      if (!registered(event, handler.id)) continue;
      results.push_back(sandbox_.call(handler.name, handler.function, args...));
      if (!results.back().ok) noteError(results.back().error);
    }
    return results;
  }

 private:
  struct Handler {
    std::int64_t id = 0;
    std::string name;  // as errors name it: handler "chat" (main.lua:12)
    sol::protected_function function;
  };

  Mode(std::string name, std::filesystem::path folder, SandboxOptions options);
  void registerApi();
  std::int64_t on(const std::string& event, const sol::protected_function& function);
  bool off(std::int64_t id);
  bool registered(const std::string& event, std::int64_t id) const;
  void noteError(const std::string& line);

  Sandbox sandbox_;
  std::map<std::string, std::vector<Handler>> handlers_;
  std::int64_t nextId_ = 1;
  std::uint64_t errorCount_ = 0;
  std::string lastError_;
};

}  // namespace orv::scripting
