/*
 * Opens a mode's folder, builds its Lua sandbox and lets the scripts register event handlers
 * through the globals `on` and `off`. `load` runs `open`, which checks the name and the folder
 * before constructing the Mode, then the optional prepare step, then main.lua, and discards the
 * Mode on any error. Handlers are owned per event in a map of vectors. `off` only marks a handler
 * while a delivery is running; `dropRemoved` erases it once the outermost delivery ends.
 * `BusyScope` adds call time to the mode's total, counting nested calls once.
 */
#include "scripting/mode.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace orv::scripting {
namespace {

// Takes 1 to kMaxEventNameLength ASCII letters, digits, '_' or '-': "chat-2" passes, "bad name"
// fails on its space, and a 65-character name fails on length.
bool validEventName(const std::string& event) {
  if (event.empty() || event.size() > kMaxEventNameLength) return false;
  return std::all_of(event.begin(), event.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// A mode is a folder directly inside the modes' folder.
bool validModeName(const std::string& name) {
  // Rejects separators, NUL, "." and "..", so `modesFolder / name` can only be a direct child;
  // "../game" is refused before the filesystem is touched.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

// Where a Lua function was written, as "main.lua:12".
std::string DefinedAt(const sol::protected_function& function) {
  lua_State* L = function.lua_state();
  // The '>' form of lua_getinfo pops the pushed function, so the stack ends as it began.
  function.push();
  lua_Debug info;
  lua_getinfo(L, ">S", &info);
  // A function with no positive definition line gets only its source name.
  if (info.linedefined <= 0) return info.short_src;
  return std::string(info.short_src) + ":" + std::to_string(info.linedefined);
}


// clock_ is declared before sandbox_, so it is copied from `options` before the sandbox's
// initializer moves `options` away.
Mode::Mode(std::string name, std::filesystem::path folder, SandboxOptions options)
    : clock_(options.clock), sandbox_(std::move(name), std::move(folder), std::move(options)) {
  registerApi();
}

Mode::BusyScope::BusyScope(Mode& mode) : mode_(mode) {
  // Only the outermost scope reads the clock; nested ones just count depth.
  if (mode_.busyDepth_++ == 0) start_ = mode_.clock_();
}

Mode::BusyScope::~BusyScope() {
  // With an outer call from 10 to 20 ms and an inner one from 12 to 15 ms, busy_ grows by 10 ms,
  // not 13.
  if (--mode_.busyDepth_ == 0) mode_.busy_ += mode_.clock_() - start_;
}

ModeLoad Mode::load(const std::filesystem::path& modesFolder, const std::string& name, SandboxOptions options,
                    const Prepare& prepare) {
  ModeLoad loaded = open(modesFolder, name, std::move(options));
  if (loaded.mode == nullptr) return loaded;
  // A non-empty answer from `prepare` skips main.lua entirely.
  loaded.error = prepare ? prepare(*loaded.mode) : std::string();
  if (loaded.error.empty()) loaded.error = loaded.mode->runMain();
  // So the result holds a mode only when its error is empty.
  if (!loaded.error.empty()) loaded.mode.reset();
  return loaded;
}

ModeLoad Mode::open(const std::filesystem::path& modesFolder, const std::string& name, SandboxOptions options) {
  ModeLoad loaded;
  if (!validModeName(name)) {
    loaded.error = "'" + name + "' is not a mode's folder name";
    return loaded;
  }
  const std::filesystem::path folder = modesFolder / name;
  std::error_code error;
  // The error_code form does not throw: an unreadable path reports false and gets the same "no
  // folder" line.
  if (!std::filesystem::is_directory(folder, error)) {
    loaded.error = name + ": no folder " + folder.string();
    return loaded;
  }
  // The constructor is private, so make_unique could not reach it.
  loaded.mode.reset(new Mode(name, folder, std::move(options)));
  return loaded;
}

std::string Mode::runMain() {
  const CallResult ran = sandbox_.runFile(kMainFile, kMainFile);
  return ran.ok ? std::string() : ran.error;
}

void Mode::registerApi() {
  sol::state_view lua = sandbox_.lua();
  // Exceptions thrown by `on` become Lua errors that name the script's line.
  lua.set_function("on", [this](const std::string& event, const sol::protected_function& function,
                                const sol::object& options) { return on(event, function, options); });
  lua.set_function("off", [this](std::int64_t id) { return off(id); });
}

std::int64_t Mode::on(const std::string& event, const sol::protected_function& function,
                      const sol::object& options) {
  if (!validEventName(event)) {
    throw std::invalid_argument("on: '" + event + "' is not an event name (letters, digits, _ and -, at most " +
                                std::to_string(kMaxEventNameLength) + ")");
  }
  // An empty knownEvents_ accepts any well-formed name; otherwise the message lists the allowed
  // names, e.g. "chat, leave".
  if (!knownEvents_.empty() && std::find(knownEvents_.begin(), knownEvents_.end(), event) == knownEvents_.end()) {
    std::string known;
    for (const std::string& name : knownEvents_) known += (known.empty() ? "" : ", ") + name;
    throw std::invalid_argument("on: there is no event '" + event + "' (the events are: " + known + ")");
  }
  auto handler = std::make_unique<Handler>();
  if (options.valid() && options.get_type() != sol::type::lua_nil) {
    if (options.get_type() != sol::type::table) throw std::invalid_argument("on: the options must be a table");
    for (const auto& [key, value] : options.as<sol::table>()) {
      // Any other key, including the integer keys of an array-style table, is refused.
      if (!key.is<std::string>() || key.as<std::string>() != "per_second") {
        throw std::invalid_argument("on: unknown option (the options are: per_second)");
      }
      // The negated comparison also rejects NaN.
      if (!value.is<double>() || !(value.as<double>() > 0)) {
        throw std::invalid_argument("on: per_second must be a number above 0");
      }
      handler->perSecond = value.as<double>();
    }
  }
  // Ids start at 1 and are never reused, so `off` with a stale id returns false.
  handler->id = nextId_++;
  handler->name = "handler \"" + event + "\" (" + DefinedAt(function) + ")";
  handler->function = function;
  const std::int64_t id = handler->id;
  // Growing the vector mid-delivery is harmless: forEachHandler indexes by position up to the
  // count it took at the start, and each Handler lives behind its own pointer.
  handlers_[event].push_back(std::move(handler));
  return id;
}

bool Mode::off(std::int64_t id) {
  for (auto& entry : handlers_) {
    for (auto& handler : entry.second) {
      // A second `off` of the same id during a delivery finds it marked and returns false.
      if (handler->id != id || handler->removed) continue;
      handler->removed = true;
      removedPending_ = true;
      // Erasing during a delivery would shift the list being indexed; DeliveryScope drops it
      // later.
      if (delivering_ == 0) dropRemoved();
      return true;
    }
  }
  return false;
}

void Mode::dropRemoved() {
  removedPending_ = false;
  for (auto entry = handlers_.begin(); entry != handlers_.end();) {
    auto& list = entry->second;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& h) { return h->removed; }), list.end());
    // Empty lists are erased too, so an event whose last handler went no longer appears in the
    // map.
    entry = list.empty() ? handlers_.erase(entry) : std::next(entry);
  }
}

std::size_t Mode::handlerCount(const std::string& event) const {
  const auto found = handlers_.find(event);
  if (found == handlers_.end()) return 0;
  // Handlers marked but not yet dropped are not counted, so the count falls at once even
  // mid-delivery.
  return static_cast<std::size_t>(
      std::count_if(found->second.begin(), found->second.end(), [](const auto& h) { return !h->removed; }));
}

std::vector<std::string> Mode::events() const {
  std::vector<std::string> names;
  for (const auto& entry : handlers_) {
    // The map's key order makes the result sorted; events whose handlers are all marked removed
    // are left out.
    if (handlerCount(entry.first) > 0) names.push_back(entry.first);
  }
  return names;
}

void Mode::noteError(const std::string& line) {
  ++errorCount_;
  lastError_ = line;
}

}  // namespace orv::scripting
