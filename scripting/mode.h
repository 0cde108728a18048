// A game mode: the folder MODES/NAME with its main.lua, run in a Sandbox of
// its own, and the handlers its scripts register for the server's events.
//
// The scripts' side:
//   local id = on(EVENT, function(...) ... end)
//       registers a handler for EVENT (letters, digits, '_' and '-', at most
//       kMaxEventNameLength characters); any number per event, called in the
//       order registered. Returns the handler's id.
//   local id = on(EVENT, function(...) ... end, {per_second = N})
//       the same, with options for the owner to apply: `per_second` (a
//       number > 0) is kept as Handler::perSecond; any other key is an error.
//   off(id)
//       removes that handler; true when it was registered. A handler removed
//       while an event is being delivered is not called after its removal; one
//       added meanwhile waits for the next event.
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
#include <functional>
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

// Where a Lua function was written, as "main.lua:12".
std::string DefinedAt(const sol::protected_function& function);

// A loaded mode, or the one line that says why it did not load.
struct ModeLoad {
  std::unique_ptr<Mode> mode;
  std::string error;
};

class Mode {
 public:
  // Adds the owner's globals to a fresh state before main.lua runs; a
  // non-empty answer is the one line that says why the mode cannot load.
  using Prepare = std::function<std::string(Mode&)>;

  // One registered handler, as the owner delivers to it.
  struct Handler {
    std::int64_t id = 0;
    std::string name;  // as errors name it: handler "chat" (main.lua:12)
    sol::protected_function function;
    double perSecond = 0;  // the `per_second` option; 0 when not given
    bool removed = false;  // off() during a delivery; dropped once it ends
  };

  // Loads MODES/NAME/main.lua and runs it (within the sandbox's limits) so
  // that it registers its handlers. NAME is a folder name, no path.
  // `prepare`, when given, runs first.
  static ModeLoad load(const std::filesystem::path& modesFolder, const std::string& name,
                       SandboxOptions options = {}, const Prepare& prepare = {});
  // The two halves of load, for an owner that keeps references into the
  // state and must drop them before a mode that failed is destroyed: open()
  // makes the state (errors as load's), runMain() runs main.lua (the error
  // line, empty on success).
  static ModeLoad open(const std::filesystem::path& modesFolder, const std::string& name, SandboxOptions options = {});
  std::string runMain();

  const std::string& name() const { return sandbox_.modeName(); }
  Sandbox& sandbox() { return sandbox_; }
  // From now on on() refuses an event that is not in `events` (by default it
  // takes any well-formed name: the owner defines the events).
  void limitEvents(std::vector<std::string> events) { knownEvents_ = std::move(events); }
  // Handlers registered now for `event`.
  std::size_t handlerCount(const std::string& event) const;
  // Events with at least one handler, sorted.
  std::vector<std::string> events() const;
  // Handler errors since the mode loaded, and the last one's line.
  std::uint64_t errorCount() const { return errorCount_; }
  const std::string& lastError() const { return lastError_; }
  // Time spent in handlers (and other calls made through call()) since the
  // mode loaded, on the sandbox's clock; a call made inside another counts once.
  std::chrono::nanoseconds busyTime() const { return busy_; }

  // Calls `deliver(const Handler&)` for every handler of `event`, in the
  // order registered, until it returns false. Cheap when nobody listens; no
  // handler list is copied.
  template <typename Deliver>
  void forEachHandler(const std::string& event, Deliver&& deliver) {
    const auto found = handlers_.find(event);
    if (found == handlers_.end()) return;
    DeliveryScope scope(*this);
    const std::vector<std::unique_ptr<Handler>>& list = found->second;
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count; ++i) {
      const Handler* handler = list[i].get();  // stays put while a delivery runs
      if (handler->removed) continue;
      if (!deliver(*handler)) return;
    }
  }

  // Calls `function` protected and within the limits, as `what`; its error
  // counts as a handler's.
  template <typename... Args>
  CallResult call(const std::string& what, const sol::protected_function& function, Args&&... args) {
    BusyScope busy(*this);
    CallResult result = sandbox_.call(what, function, std::forward<Args>(args)...);
    if (!result.ok) noteError(result.error);
    return result;
  }

  // Calls every handler of `event` with `args`, each protected and within
  // the limits; one result per handler called, in order.
  template <typename... Args>
  std::vector<CallResult> emit(const std::string& event, Args&&... args) {
    std::vector<CallResult> results;
    forEachHandler(event, [&](const Handler& handler) {
      results.push_back(call(handler.name, handler.function, args...));
      return true;
    });
    return results;
  }

 private:
  // Keeps removed handlers in place until the outermost delivery ends.
  class DeliveryScope {
   public:
    explicit DeliveryScope(Mode& mode) : mode_(mode) { ++mode_.delivering_; }
    ~DeliveryScope() {
      if (--mode_.delivering_ == 0 && mode_.removedPending_) mode_.dropRemoved();
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

   private:
    Mode& mode_;
  };
  // Adds the outermost call's time to busy_.
  class BusyScope {
   public:
    explicit BusyScope(Mode& mode);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    Mode& mode_;
    std::chrono::nanoseconds start_{0};
  };

  Mode(std::string name, std::filesystem::path folder, SandboxOptions options);
  void registerApi();
  std::int64_t on(const std::string& event, const sol::protected_function& function,
                  const sol::object& options);
  bool off(std::int64_t id);
  void dropRemoved();
  void noteError(const std::string& line);

  Clock clock_;
  Sandbox sandbox_;
  // Handlers stay where they are while a delivery runs: on() may grow a list.
  std::map<std::string, std::vector<std::unique_ptr<Handler>>> handlers_;
  std::vector<std::string> knownEvents_;  // empty: any well-formed name
  std::int64_t nextId_ = 1;
  int delivering_ = 0;
  bool removedPending_ = false;
  int busyDepth_ = 0;
  std::chrono::nanoseconds busy_{0};
  std::uint64_t errorCount_ = 0;
  std::string lastError_;
};

}  // namespace orv::scripting
