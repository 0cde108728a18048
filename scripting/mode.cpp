#include "scripting/mode.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace orv::scripting {
namespace {

bool validEventName(const std::string& event) {
  if (event.empty() || event.size() > kMaxEventNameLength) return false;
  return std::all_of(event.begin(), event.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// A mode is a folder directly inside the modes' folder.
bool validModeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Where a Lua function was written, as "main.lua:12".
std::string definedAt(const sol::protected_function& function) {
  lua_State* L = function.lua_state();
  function.push();
  lua_Debug info;
  lua_getinfo(L, ">S", &info);
  if (info.linedefined <= 0) return info.short_src;
  return std::string(info.short_src) + ":" + std::to_string(info.linedefined);
}

}  // namespace

Mode::Mode(std::string name, std::filesystem::path folder, SandboxOptions options)
    : sandbox_(std::move(name), std::move(folder), std::move(options)) {
  registerApi();
}

ModeLoad Mode::load(const std::filesystem::path& modesFolder, const std::string& name, SandboxOptions options) {
  ModeLoad loaded;
  if (!validModeName(name)) {
    loaded.error = "'" + name + "' is not a mode's folder name";
    return loaded;
  }
  const std::filesystem::path folder = modesFolder / name;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    loaded.error = name + ": no folder " + folder.string();
    return loaded;
  }
  std::unique_ptr<Mode> mode(new Mode(name, folder, std::move(options)));
  const CallResult ran = mode->sandbox_.runFile(kMainFile, kMainFile);
  if (!ran.ok) {
    loaded.error = ran.error;
    return loaded;
  }
  loaded.mode = std::move(mode);
  return loaded;
}

void Mode::registerApi() {
  sol::state_view lua = sandbox_.lua();
  lua.set_function("on", [this](const std::string& event, const sol::protected_function& function) {
    return on(event, function);
  });
  lua.set_function("off", [this](std::int64_t id) { return off(id); });
}

std::int64_t Mode::on(const std::string& event, const sol::protected_function& function) {
  if (!validEventName(event)) {
    throw std::invalid_argument("on: '" + event + "' is not an event name (letters, digits, _ and -, at most " +
                                std::to_string(kMaxEventNameLength) + ")");
  }
  Handler handler;
  handler.id = nextId_++;
  handler.name = "handler \"" + event + "\" (" + definedAt(function) + ")";
  handler.function = function;
  handlers_[event].push_back(std::move(handler));
  return handlers_[event].back().id;
}

bool Mode::off(std::int64_t id) {
  for (auto entry = handlers_.begin(); entry != handlers_.end(); ++entry) {
    auto& list = entry->second;
    const auto found = std::find_if(list.begin(), list.end(), [id](const Handler& h) { return h.id == id; });
    if (found == list.end()) continue;
    list.erase(found);
    if (list.empty()) handlers_.erase(entry);
    return true;
  }
  return false;
}

bool Mode::registered(const std::string& event, std::int64_t id) const {
  const auto found = handlers_.find(event);
  if (found == handlers_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [id](const Handler& h) { return h.id == id; });
}

std::size_t Mode::handlerCount(const std::string& event) const {
  const auto found = handlers_.find(event);
  return found == handlers_.end() ? 0 : found->second.size();
}

std::vector<std::string> Mode::events() const {
  std::vector<std::string> names;
  for (const auto& entry : handlers_) names.push_back(entry.first);
  return names;
}

void Mode::noteError(const std::string& line) {
  ++errorCount_;
  lastError_ = line;
}

}  // namespace orv::scripting
